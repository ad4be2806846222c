// The Updates tab: this app's version and what the updater says of itself.
// The updater reports every change on its own event, so a check's failure
// needs no word here.

import { useState } from "react";
import { LoaderCircle } from "lucide-react";
import { checkForUpdates, setAutoUpdateCheck, type UpdateStatus } from "../../contract";
import { formatText, texts } from "../../shared";
import { useUpdateStatus } from "../../main/records";
import { requestUpdateDialog } from "../device/firmware/updateDialog";
import { BUTTON, Card, Placeholder } from "../../main/ui/surfaces";
import { SwitchRow } from "../../main/ui/controls";
import { CardHeading, ErrorAlert } from "./ui";

const t = texts.updates;

function reasonLine(status: UpdateStatus): string | null {
  if (status.state === "unsupported") return t.unsupported;
  if (status.state === "disabled") return t.disabled[status.reason ?? "devBuild"];
  return null;
}

function lastCheckedDate(text: string | null): Date | null {
  if (text === null) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

const LAST_CHECKED = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

function UpdateSection({ status }: { status: UpdateStatus }) {
  const [changing, setChanging] = useState(false);
  const [failed, setFailed] = useState(false);
  const off = status.state === "disabled" || status.state === "unsupported";
  const reason = reasonLine(status);
  const checked = lastCheckedDate(status.lastChecked);

  const changeAutoCheck = (enabled: boolean) => {
    setFailed(false);
    setChanging(true);
    setAutoUpdateCheck(enabled)
      .catch(() => setFailed(true))
      .finally(() => setChanging(false));
  };

  const checking = status.state === "checking";
  const line = checking ? t.checking : checked !== null && !off ? t.upToDate : null;
  return (
    <div className="flex flex-col gap-3" data-update-state={status.state}>
      {reason ? <p className="m-0 text-sm text-muted-foreground">{reason}</p> : null}
      <div className="flex items-center justify-between gap-4 text-sm">
        <span className="text-muted-foreground">{t.lastChecked}</span>
        <span data-last-checked="">{checked ? LAST_CHECKED.format(checked) : t.notYet}</span>
      </div>
      <SwitchRow
        label={t.autoCheck}
        hint={t.autoCheckHint}
        checked={status.autoCheck}
        disabled={changing || off}
        onChange={changeAutoCheck}
      />
      {failed ? <ErrorAlert>{t.autoCheckFailed}</ErrorAlert> : null}
      {status.update ? (
        <div className="flex flex-wrap items-center justify-between gap-3 text-sm">
          <span>{formatText(t.ready, { version: status.update.version })}</span>
          <button type="button" className={BUTTON} onClick={requestUpdateDialog}>
            {t.viewUpdate}
          </button>
        </div>
      ) : (
        <div className="flex flex-wrap items-center justify-between gap-3 text-sm">
          <span role="status">{line}</span>
          <button
            type="button"
            className={BUTTON}
            disabled={status.state !== "idle"}
            onClick={() => void checkForUpdates().catch(() => undefined)}
          >
            {checking ? <LoaderCircle className="size-4 animate-spin" aria-hidden /> : null}
            {t.checkNow}
          </button>
        </div>
      )}
    </div>
  );
}

export function UpdatesTab({ appInfo }: { appInfo: Record<string, unknown> | null }) {
  const status = useUpdateStatus();
  const version = typeof appInfo?.appVersion === "string" ? appInfo.appVersion : null;
  return (
    <Card>
      <CardHeading title={t.title} />
      <div className="flex items-center justify-between gap-4 text-sm">
        <span className="font-medium">{t.app}</span>
        {version !== null ? <span className="font-mono">{version}</span> : <Placeholder className="h-4 w-16" />}
      </div>
      {status ? <UpdateSection status={status} /> : null}
    </Card>
  );
}
