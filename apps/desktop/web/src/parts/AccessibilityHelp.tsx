// The warning shown where something needs the accessibility permission that
// is not given: how to allow it, and what to do when macOS still shows it off.

import { TriangleAlert } from "lucide-react";
import { texts } from "../shared";
import { useAccessibilityActions, useAccessibilityWatch, type AccessibilityActions, type AccessibilityWatch } from "./accessibility";

const BUTTON =
  "rounded-md border border-border bg-background px-3 py-1.5 text-sm outline-none hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50";

// What to do when macOS still shows the permission off after the user
// allowed it: an older approval is in the way.
export function StaleNote({ busy, onReset }: { busy: boolean; onReset(): void }) {
  const t = texts.accessibility;
  return (
    <div data-stale-note="" className="flex flex-col gap-1 rounded-md border border-border p-3 text-sm">
      <p className="m-0 font-medium">{t.staleTitle}</p>
      <p className="m-0">{t.staleBody}</p>
      <div>
        <button type="button" className={BUTTON} disabled={busy} onClick={onReset}>
          {t.reset}
        </button>
      </div>
    </div>
  );
}

// What to do while the permission is missing: the two steps, and the reset
// once macOS seems to hold an older approval. Shared with the Settings
// page's accessibility card.
export function AccessibilitySteps({ watch, actions }: { watch: AccessibilityWatch; actions: AccessibilityActions }) {
  const t = texts.accessibility;
  return (
    <>
      <p className="m-0 text-muted-foreground">{t.help}</p>
      <div className="flex flex-wrap gap-2">
        <button type="button" className={BUTTON} disabled={actions.busy} onClick={() => void actions.allow()}>
          {t.allow}
        </button>
        <button type="button" className={BUTTON} onClick={() => void actions.openSettings()}>
          {t.openSettings}
        </button>
      </div>
      {watch.stale ? <StaleNote busy={actions.busy} onReset={() => void actions.reset()} /> : null}
    </>
  );
}

export function AccessibilityHelp({ title, body }: { title: string; body: string }) {
  const watch = useAccessibilityWatch(true);
  const actions = useAccessibilityActions(watch);
  if (watch.state !== "missing") return null;
  return (
    <div role="alert" className="flex gap-3 rounded-lg border border-warning/40 bg-warning/10 p-4 text-sm">
      <TriangleAlert className="mt-0.5 size-4 shrink-0 text-warning" aria-hidden />
      <div className="flex flex-col gap-2">
        <p className="m-0 font-medium">{title}</p>
        <p className="m-0">{body}</p>
        <AccessibilitySteps watch={watch} actions={actions} />
      </div>
    </div>
  );
}
