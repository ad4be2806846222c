// The firmware card: what the core would flash, how a job goes, and the
// BOOT-button restore. The core does the work; the panel starts it and
// follows it by reading the firmware status 750 ms after each read ends,
// for as long as it is shown. The Device page shows it whole; the
// walkthrough shows its restore-only form, which stays hidden until there
// is something to restore.

import { useEffect, useRef, useState } from "react";
import { Check, Circle, LoaderCircle, TriangleAlert } from "lucide-react";
import { flashFirmware, getFirmwareStatus, restoreFirmware, type FirmwareStatus } from "../../../contract";
import { formatText, texts } from "../../../shared";
import { cn } from "../../../lib/utils";
import { useFirmwareOffer, useUpdateStatus } from "../../../main/records";
import { ConfirmDialog } from "../../../main/ui/ConfirmDialog";
import { errorText } from "../../../parts/capabilities";
import { usePoll } from "../../../parts/poll";
import { BUTTON, Card } from "../../../main/ui/surfaces";
import {
  STEPS,
  advice as adviceOf,
  carriesFirmware,
  derive,
  failureText,
  restoreOffered,
  restoreOnlyVisible,
  steps,
  type Choice,
  type PanelFacts,
  type StepState,
} from "./rules";
import { requestUpdateDialog } from "./updateDialog";

export const FIRMWARE_POLL_MS = 750;

export interface FirmwarePanelProps {
  connected: boolean;
  incompatible: boolean;
  restoreOnly?: boolean;
  // Told whether the installation carries firmware for the device, on the
  // first read and whenever that changes (false until the first read).
  onCarried?: (carried: boolean) => void;
}

const t = texts.firmwareUpdate;

function StepList({ states }: { states: StepState[] }) {
  return (
    <ol className="m-0 grid list-none grid-cols-2 gap-2 p-0 sm:grid-cols-4" data-steps="">
      {STEPS.map((step, index) => {
        const state = states[index];
        return (
          <li
            key={step}
            data-step-state={state}
            aria-current={state === "current" ? "step" : undefined}
            className={cn(
              "flex items-center gap-1.5 rounded-md border px-2 py-1 text-xs",
              state === "done" && "border-success/40 text-success",
              state === "current" && "border-primary text-foreground motion-safe:animate-pulse",
              state === "pending" && "border-border text-muted-foreground",
            )}
          >
            {state === "done" ? <Check className="size-3.5" aria-hidden /> : <Circle className="size-3.5" aria-hidden />}
            {t.steps[step]}
          </li>
        );
      })}
    </ol>
  );
}

function RestoreSteps({ target }: { target: string | null }) {
  return (
    <div className="flex flex-col gap-2 text-sm">
      {target !== null ? <p className="m-0 font-medium wrap-anywhere">{formatText(texts.recovery.target, { target })}</p> : null}
      <ol className="m-0 flex list-decimal flex-col gap-1 pl-5">
        {texts.recovery.steps.map((step) => (
          <li key={step}>{step}</li>
        ))}
      </ol>
    </div>
  );
}

export function FirmwarePanel({ connected, incompatible, restoreOnly = false, onCarried }: FirmwarePanelProps) {
  const offer = useFirmwareOffer();
  const update = useUpdateStatus();
  const [status, setStatus] = useState<FirmwareStatus | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [commandError, setCommandError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [restoreOpen, setRestoreOpen] = useState(false);
  const [choice, setChoice] = useState<Choice | null>(null);
  // One flash or restore at a time, whatever the buttons show meanwhile.
  const inFlight = useRef(false);
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  usePoll(
    getFirmwareStatus,
    (outcome) => {
      if ("value" in outcome) {
        setStatus(outcome.value);
        setReadError(null);
      } else {
        setReadError(errorText(outcome.error));
      }
    },
    FIRMWARE_POLL_MS,
    true,
  );

  const carried = carriesFirmware(status);
  useEffect(() => {
    onCarried?.(carried);
  }, [carried, onCarried]);

  const facts: PanelFacts = { status, starting, connected, incompatible, readError, commandError, choice, restoreOpen, restoreOnly };
  const derived = derive(facts);
  const { busy, canFlash, canRestore, choiceValid, shownError, failure } = derived;

  // A device that comes back connected ends any restore the user was
  // preparing; in the walkthrough it also ends the story of a refused one.
  const wasConnected = useRef(connected);
  useEffect(() => {
    if (connected && !wasConnected.current) {
      setRestoreOpen(false);
      setChoice(null);
      if (restoreOnly) setCommandError(null);
    }
    wasConnected.current = connected;
  }, [connected, restoreOnly]);

  // A choice the core no longer offers cannot be confirmed.
  useEffect(() => {
    if (!choiceValid) {
      setRestoreOpen(false);
      setChoice(null);
    }
  }, [choiceValid]);

  const run = async (command: () => Promise<unknown>) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setStarting(true);
    setCommandError(null);
    try {
      await command();
      const next = await getFirmwareStatus();
      if (shown.current) {
        setStatus(next);
        setReadError(null);
      }
    } catch (error) {
      if (shown.current) setCommandError(errorText(error) || t.startFailed);
    } finally {
      inFlight.current = false;
      if (shown.current) setStarting(false);
    }
  };

  const flash = () => {
    if (canFlash) void run(flashFirmware);
  };
  const restore = () => {
    if (!canRestore || !choiceValid) return;
    const chosen = choice;
    void run(() => restoreFirmware(chosen?.id ?? null, chosen?.board ?? null));
  };
  const openRestore = (next: Choice | null) => {
    setChoice(next);
    setRestoreOpen(true);
  };
  const closeRestore = (open: boolean) => {
    if (open) return;
    setRestoreOpen(false);
    setChoice(null);
  };

  if (restoreOnly && !restoreOnlyVisible(facts, derived)) return null;

  const stepStates = steps(status?.phase);
  const advice = adviceOf(status, offer);
  const adviceText = advice === null || advice === "unknown" ? null : t.advice[advice];
  const line = starting
    ? t.starting
    : failure !== null
      ? failureText(failure, status!.wrongProduct)
      : status === null
        ? t.checking
        : status.message;
  const chosen = choice && status ? status.restoreChoices.find((entry) => entry.id === choice.id && entry.board === choice.board) : undefined;

  return (
    <Card data-firmware-panel={restoreOnly ? "restoreOnly" : "full"}>
      <div>
        <h2 className="m-0 text-base font-semibold">{t.title}</h2>
        <p className="m-0 text-sm text-muted-foreground">{t.description}</p>
      </div>
      {stepStates ? <StepList states={stepStates} /> : null}
      <p role="status" data-firmware-line="" className={cn("m-0 text-sm wrap-anywhere", failure !== null && !starting && "text-destructive")}>
        {line}
      </p>
      <dl className="m-0 flex justify-between gap-4 text-sm">
        <dt className="text-muted-foreground">{t.bundled}</dt>
        <dd className="m-0 font-mono">{status?.bundledVersion ?? texts.unknownValue}</dd>
      </dl>
      {adviceText !== null ? (
        <p data-advice={advice} className={cn("m-0 text-sm", advice === "updateAvailable" && "font-semibold text-primary")}>
          {adviceText}
        </p>
      ) : null}
      {advice === "deviceNewer" && update?.update ? (
        <div>
          <button type="button" className={BUTTON} onClick={requestUpdateDialog}>
            {texts.updates.viewUpdate}
          </button>
        </div>
      ) : null}
      {!connected && !incompatible && !busy ? <p className="m-0 text-sm text-muted-foreground">{t.connectToFlash}</p> : null}
      {restoreOnly ? null : (
        <div>
          <button type="button" className={BUTTON} disabled={!canFlash} onClick={() => setConfirmOpen(true)}>
            {busy ? <LoaderCircle className="size-4 motion-safe:animate-spin" aria-hidden /> : null}
            {busy ? t.flashing : t.flash}
          </button>
        </div>
      )}
      <p className="m-0 text-xs text-muted-foreground">{t.caution}</p>
      {failure === "chooseProduct" ? (
        <div role="group" aria-label={t.failures.chooseProduct} className="flex flex-wrap gap-2">
          {status!.restoreChoices.map((entry) => (
            <button
              key={`${entry.id} ${entry.board}`}
              type="button"
              className={cn(BUTTON, "max-w-full text-left wrap-anywhere")}
              disabled={!canRestore}
              onClick={() => openRestore({ id: entry.id, board: entry.board })}
            >
              {formatText(t.choose, { product: entry.name, board: entry.boardName })}
            </button>
          ))}
        </div>
      ) : null}
      {restoreOffered(facts, derived) ? (
        <div className="flex flex-col gap-1" data-restore-offer="">
          <div>
            <button type="button" className={BUTTON} disabled={!canRestore} onClick={() => openRestore(null)}>
              {t.restore}
            </button>
          </div>
          <p className="m-0 text-xs text-muted-foreground">{t.restoreHint}</p>
        </div>
      ) : null}
      {shownError !== null ? (
        <div role="alert" className="flex items-start gap-2 rounded-md border border-destructive/40 p-3 text-sm text-destructive">
          <TriangleAlert className="mt-0.5 size-4 shrink-0" aria-hidden />
          <span className="min-w-0 wrap-anywhere">{shownError}</span>
        </div>
      ) : null}
      <ConfirmDialog
        open={confirmOpen}
        onOpenChange={setConfirmOpen}
        title={t.confirmTitle}
        description={t.caution}
        cancel={t.cancel}
        confirm={t.flashNow}
        onConfirm={flash}
      />
      <ConfirmDialog
        open={restoreOpen}
        onOpenChange={closeRestore}
        title={texts.recovery.title}
        description={texts.recovery.description}
        cancel={texts.recovery.cancel}
        confirm={texts.recovery.confirm}
        confirmDisabled={!canRestore || !choiceValid}
        onConfirm={restore}
      >
        <RestoreSteps target={chosen ? `${chosen.name} / ${chosen.boardName}` : null} />
      </ConfirmDialog>
    </Card>
  );
}
