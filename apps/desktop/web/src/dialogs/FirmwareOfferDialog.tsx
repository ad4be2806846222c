// The dialog that offers the firmware built into the app: it opens by
// itself once per offer, from the tray's item at any time, and follows the
// update it starts until the device is back or the update failed.

import { useEffect, useRef, useState } from "react";
import {
  acceptFirmwareOffer,
  dismissFirmwareOffer,
  getFirmwareStatus,
  onShowFirmwareOffer,
  type FirmwareOffer,
  type FirmwareStatus,
  type UpdateStatus,
} from "../contract";
import { formatText, texts } from "../shared";
import { usePoll } from "../parts/poll";
import { failureText } from "../pages/device/firmware/rules";
import { CLOSED, finished, followOffer, progressOf, showOffer, type OfferView } from "./firmwareOffer";
import { useNativeEvent } from "../parts/nativeEvent";
import { BUTTON, ErrorAlert, Modal, NamedProgress, PRIMARY, SuccessLine } from "./ui";

const t = texts.updates.firmwareOffer;

function versionLine(offer: FirmwareOffer): string | null {
  if (offer.to === null) return null;
  return offer.kind === "required"
    ? formatText(t.to, { to: offer.to })
    : formatText(t.fromTo, { from: offer.from ?? "", to: offer.to });
}

function runningLine(status: FirmwareStatus | null): string {
  if (status?.phase === "flashing") return t.flashing;
  if (status?.phase === "reconnecting") return t.reconnecting;
  return t.preparing;
}

export function FirmwareOfferDialog({ offer, update }: { offer: FirmwareOffer | null; update: UpdateStatus | null }) {
  const [view, setView] = useState<OfferView>(CLOSED);
  const [starting, setStarting] = useState(false);
  const [status, setStatus] = useState<FirmwareStatus | null>(null);
  const shownKeys = useRef(new Set<string>());
  // The view as last decided, so the decisions (which also note shown keys)
  // run once per change and never inside a state updater.
  const held = useRef(view);
  const change = (next: OfferView) => {
    if (next === held.current) return;
    held.current = next;
    setView(next);
  };

  // While a start is on its way the core may already withdraw the offer it
  // is acting on: the dialog waits for the answer before following offers.
  useEffect(() => {
    if (!starting) change(followOffer(held.current, offer, update, shownKeys.current));
  }, [offer, update, starting]);
  useNativeEvent(onShowFirmwareOffer, () => change(showOffer(held.current, offer, shownKeys.current)));

  usePoll(
    getFirmwareStatus,
    (outcome) => {
      if (!("value" in outcome)) return;
      setStatus(outcome.value);
      if (finished(outcome.value)) change({ ...held.current, stage: "done" });
    },
    750,
    view.stage === "running",
  );

  const close = () => change({ ...held.current, open: false });
  const start = async (command: () => Promise<unknown>, then: () => void) => {
    setStarting(true);
    change({ ...held.current, startFailed: false });
    try {
      await command();
      then();
    } catch {
      change({ ...held.current, startFailed: true });
    } finally {
      setStarting(false);
    }
  };
  const accept = () =>
    start(acceptFirmwareOffer, () => {
      setStatus(null);
      change({ ...held.current, stage: "running" });
    });
  const later = () => start(dismissFirmwareOffer, close);

  const shown = view.shown;
  if (shown === null) return null;
  const required = shown.kind === "required";
  const versions = versionLine(shown);
  const reason = required && shown.reason ? t[shown.reason] : null;

  let buttons;
  if (view.stage === "done") {
    buttons = (
      <button type="button" className={PRIMARY} onClick={close}>
        {t.close}
      </button>
    );
  } else if (view.stage === "running") {
    buttons = (
      <button type="button" className={PRIMARY} disabled>
        {t.updateNow}
      </button>
    );
  } else {
    buttons = (
      <>
        {required ? (
          <button type="button" className={BUTTON} disabled={starting} onClick={close}>
            {t.notNow}
          </button>
        ) : (
          <button type="button" className={BUTTON} disabled={starting} onClick={() => void later()}>
            {t.later}
          </button>
        )}
        <button type="button" className={PRIMARY} disabled={starting} onClick={() => void accept()}>
          {t.updateNow}
        </button>
      </>
    );
  }

  return (
    <Modal
      name="firmware-offer"
      open={view.open}
      onClose={close}
      closable={view.stage !== "running"}
      title={required ? t.requiredTitle : t.optionalTitle}
      description={
        <>
          {shown.product ? <span className="font-medium text-foreground wrap-anywhere">{shown.product}</span> : null}
          {versions ? <span>{versions}</span> : null}
          {reason ? <span>{reason}</span> : null}
          <span>{t.duration}</span>
        </>
      }
      buttons={buttons}
    >
      {view.stage === "running" ? (
        <div className="flex flex-col gap-2">
          <NamedProgress label={t.progress} value={progressOf(status)} />
          <p role="status" className="m-0 text-sm">
            {runningLine(status)}
          </p>
        </div>
      ) : null}
      {view.stage === "done" && status?.phase !== "failed" ? <SuccessLine>{t.done}</SuccessLine> : null}
      {view.stage === "done" && status?.phase === "failed" ? (
        <ErrorAlert>{failureText(status.failure, status.wrongProduct)}</ErrorAlert>
      ) : null}
      {view.startFailed ? <ErrorAlert>{t.startFailed}</ErrorAlert> : null}
    </Modal>
  );
}
