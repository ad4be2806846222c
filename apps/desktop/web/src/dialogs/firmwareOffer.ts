// When the firmware offer dialog opens, what it shows while it asks, and
// when it lets go. The keys of offers already shown live in a set the
// caller keeps for the life of the page.

import type { FirmwareOffer, FirmwareStatus, UpdateStatus } from "../contract";

export type Stage = "ask" | "running" | "done";

export interface OfferView {
  open: boolean;
  stage: Stage;
  shown: FirmwareOffer | null;
  startFailed: boolean;
}

export const CLOSED: OfferView = { open: false, stage: "ask", shown: null, startFailed: false };

export function offerable(offer: FirmwareOffer | null): offer is FirmwareOffer & { key: string } {
  return offer !== null && (offer.kind === "offerOptional" || offer.kind === "required") && offer.key !== null;
}

function asking(offer: FirmwareOffer): OfferView {
  return { open: true, stage: "ask", shown: offer, startFailed: false };
}

// A running update is never taken over by another offer.
function running(view: OfferView): boolean {
  return view.open && view.stage === "running";
}

// The dialog after the current offer or the update status changed. An
// offer waits while the update status is unknown or an app update is on
// offer: the app update comes first.
export function followOffer(
  view: OfferView,
  offer: FirmwareOffer | null,
  update: UpdateStatus | null,
  shownKeys: Set<string>,
): OfferView {
  let next = view;
  if (view.open && view.stage === "ask" && offer !== null) {
    if (offerable(offer)) {
      next = { ...view, shown: offer };
    } else {
      // An offer put off for an app update may come back later: it may open
      // again then.
      if (offer.kind === "deferredForAppUpdate" && view.shown?.key) shownKeys.delete(view.shown.key);
      next = { ...view, open: false };
    }
  }
  if (offerable(offer) && !shownKeys.has(offer.key) && update !== null && update.update === null && !running(next)) {
    shownKeys.add(offer.key);
    return asking(offer);
  }
  return next;
}

// The tray's item: the current offer, whether or not it was shown before.
export function showOffer(view: OfferView, offer: FirmwareOffer | null, shownKeys: Set<string>): OfferView {
  if (!offerable(offer) || running(view)) return view;
  shownKeys.add(offer.key);
  return asking(offer);
}

export function finished(status: FirmwareStatus | null): boolean {
  return status?.phase === "succeeded" || status?.phase === "failed";
}

// The bar's position for the phase last read; before the first answer the
// work is getting ready.
export function progressOf(status: FirmwareStatus | null): number {
  switch (status?.phase) {
    case "flashing":
      return 50;
    case "reconnecting":
      return 75;
    case "succeeded":
      return 100;
    default:
      return 25;
  }
}
