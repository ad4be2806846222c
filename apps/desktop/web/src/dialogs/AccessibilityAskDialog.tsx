// Asks once for the accessibility permission that shortcuts need, over the
// pages: only when it is missing and the user was never asked before, and
// it goes away by itself once the permission is no longer missing.

import { useEffect, useRef, useState } from "react";
import { texts } from "../shared";
import { useAccessibilityActions, useAccessibilityWatch } from "../parts/accessibility";
import { StaleNote } from "../parts/AccessibilityHelp";
import { BUTTON, Modal, PRIMARY } from "./ui";

const t = texts.accessibility.ask;

// Whether to show is decided once per page load, not per mount: a later
// change of the asked flag, or the pages coming back after the walkthrough,
// never brings the question back.
let decided = false;

export interface AccessibilityAskProps {
  // The first-run setup is completed and the asked flag is known.
  ready: boolean;
  asked: boolean;
  onShown(): void;
}

// The permission is read only from the moment the question may be asked
// until it is settled: not shown, or shown and closed.
export function AccessibilityAskDialog({ ready, asked, onShown }: AccessibilityAskProps) {
  const [settled, setSettled] = useState(decided);
  if (!ready || settled) return null;
  return <Ask asked={asked} onShown={onShown} onSettled={() => setSettled(true)} />;
}

function Ask({ asked, onShown, onSettled }: { asked: boolean; onShown(): void; onSettled(): void }) {
  const watch = useAccessibilityWatch(false);
  const actions = useAccessibilityActions(watch);
  const [open, setOpen] = useState(false);
  const [allowed, setAllowed] = useState(false);

  useEffect(() => {
    if (watch.state === null) return;
    if (open) {
      if (watch.state !== "missing") setOpen(false);
      return;
    }
    if (decided) return;
    decided = true;
    if (!asked && watch.state === "missing") {
      setOpen(true);
      onShown();
    } else {
      onSettled();
    }
  }, [asked, watch.state, open]);

  const close = () => setOpen(false);
  // Settled once closed, after the dialog has given focus back.
  const wasOpen = useRef(false);
  useEffect(() => {
    if (open) wasOpen.current = true;
    else if (wasOpen.current) onSettled();
  }, [open]);

  const allow = () => {
    setAllowed(true);
    void actions.allowAndOpen();
  };
  return (
    <Modal
      name="accessibility-ask"
      open={open}
      onClose={close}
      title={t.title}
      description={<span>{t.body}</span>}
      buttons={
        <>
          <button type="button" className={allowed ? PRIMARY : BUTTON} onClick={close}>
            {allowed ? t.close : t.notNow}
          </button>
          {allowed ? null : (
            <button type="button" className={PRIMARY} disabled={actions.busy} onClick={allow}>
              {t.allow}
            </button>
          )}
        </>
      }
    >
      <p className="m-0 text-sm">{allowed ? t.afterAllow : t.later}</p>
      {watch.stale ? <StaleNote busy={actions.busy} onReset={() => void actions.reset()} /> : null}
    </Modal>
  );
}
