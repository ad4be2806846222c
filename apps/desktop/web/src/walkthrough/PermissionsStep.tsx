// Asking for the accessibility permission inside the walkthrough: where it
// stands, how to give it, and the allow button while it is missing.

import { texts } from "../shared";
import type { AccessibilityActions, AccessibilityWatch } from "../parts/accessibility";
import { StaleNote } from "../parts/AccessibilityHelp";
import { PRIMARY } from "../dialogs/ui";
import { StatusLine } from "./ui";

const t = texts.onboarding.permissions;

export function PermissionsStep({ watch, actions }: { watch: AccessibilityWatch; actions: AccessibilityActions }) {
  if (watch.state === null) {
    return <div aria-hidden data-placeholder="" className="h-5 w-56 animate-pulse rounded bg-muted" />;
  }
  const missing = watch.state === "missing";
  return (
    <>
      <StatusLine tone={missing ? "alert" : "ok"}>{missing ? t.off : t.on}</StatusLine>
      <ol className="m-0 flex list-decimal flex-col gap-1 pl-5 text-sm">
        {t.steps.map((step) => (
          <li key={step}>{step}</li>
        ))}
      </ol>
      {missing ? (
        <>
          <div>
            <button type="button" className={PRIMARY} disabled={actions.busy} onClick={() => void actions.allowAndOpen()}>
              {t.allow}
            </button>
          </div>
          {watch.stale ? <StaleNote busy={actions.busy} onReset={() => void actions.reset()} /> : null}
          <p className="m-0 text-sm text-muted-foreground">{t.without}</p>
        </>
      ) : null}
    </>
  );
}
