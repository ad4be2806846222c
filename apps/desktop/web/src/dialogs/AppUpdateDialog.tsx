// The dialog of an application update: it opens by itself once per offered
// version, from the tray's item or a "View update" button whenever an update
// is there, and follows the download and install until the app restarts.

import { useEffect, useRef, useState } from "react";
import { installUpdate, onUpdaterShow, skipUpdateVersion, snoozeUpdate, type UpdateStatus } from "../contract";
import { formatText, texts } from "../shared";
import { onUpdateDialogRequest } from "../pages/device/firmware/updateDialog";
import { currentLine, downloadLine, downloadShare } from "./appUpdate";
import { useNativeEvent } from "../parts/nativeEvent";
import { BUTTON, ErrorAlert, Modal, NamedProgress, PRIMARY } from "./ui";

const t = texts.updates.dialog;

export function AppUpdateDialog({ status }: { status: UpdateStatus | null }) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const shownVersions = useRef(new Set<string>());
  const latest = useRef(status);
  latest.current = status;

  const version = status?.state === "available" ? (status.update?.version ?? null) : null;
  useEffect(() => {
    if (version === null || shownVersions.current.has(version)) return;
    shownVersions.current.add(version);
    setOpen(true);
  }, [version]);
  const present = status?.update != null;
  useEffect(() => {
    if (!present) setOpen(false);
  }, [present]);

  const show = () => {
    if (latest.current?.update != null) setOpen(true);
  };
  useEffect(() => onUpdateDialogRequest(show), []);
  useNativeEvent(onUpdaterShow, show);

  if (status === null || status.update === null) return null;
  const update = status.update;

  const run = async (command: () => Promise<unknown>, closeAfter: boolean) => {
    setBusy(true);
    setFailed(false);
    try {
      await command();
      if (closeAfter) setOpen(false);
    } catch {
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };

  const working = status.state === "downloading" || status.state === "readyToRestart";
  let buttons;
  if (status.state === "failed") {
    buttons = (
      <>
        <button type="button" className={BUTTON} disabled={busy} onClick={() => void run(snoozeUpdate, true)}>
          {t.later}
        </button>
        <button type="button" className={PRIMARY} disabled={busy} onClick={() => void run(installUpdate, false)}>
          {t.tryAgain}
        </button>
      </>
    );
  } else if (working) {
    buttons = (
      <button type="button" className={PRIMARY} disabled>
        {t.install}
      </button>
    );
  } else {
    buttons = (
      <>
        <button type="button" className={BUTTON} disabled={busy} onClick={() => void run(skipUpdateVersion, true)}>
          {t.skip}
        </button>
        <button type="button" className={BUTTON} disabled={busy} onClick={() => void run(snoozeUpdate, true)}>
          {t.later}
        </button>
        <button type="button" className={PRIMARY} disabled={busy} onClick={() => void run(installUpdate, false)}>
          {t.install}
        </button>
      </>
    );
  }

  return (
    <Modal
      name="app-update"
      open={open}
      onClose={() => setOpen(false)}
      closable={!working}
      title={formatText(t.title, { version: update.version })}
      description={<span>{currentLine(status)}</span>}
      buttons={buttons}
    >
      <section aria-labelledby="app-update-notes" className="flex flex-col gap-1">
        <h3 id="app-update-notes" className="m-0 text-sm font-semibold">
          {t.whatsNew}
        </h3>
        <div
          tabIndex={0}
          className="max-h-48 overflow-y-auto rounded-md border border-border p-3 text-sm whitespace-pre-wrap outline-none focus-visible:ring-2 focus-visible:ring-ring"
        >
          {update.notes.trim() === "" ? t.noNotes : update.notes}
        </div>
      </section>
      {status.state === "downloading" ? (
        <div className="flex flex-col gap-2">
          <NamedProgress label={t.downloading} value={downloadShare(status.progress)} />
          <p role="status" className="m-0 text-sm">
            {downloadLine(status.progress)}
          </p>
        </div>
      ) : null}
      {status.state === "readyToRestart" ? (
        <p role="status" className="m-0 text-sm">
          {t.installing}
        </p>
      ) : null}
      {status.state === "failed" || failed ? <ErrorAlert>{t.failed}</ErrorAlert> : null}
    </Modal>
  );
}
