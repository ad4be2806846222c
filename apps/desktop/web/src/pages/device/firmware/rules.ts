// What the firmware panel shows and allows, from the last firmware status
// it read and the little it keeps itself. Pure, so every rule is checked
// without a page.

import type { FirmwareOffer, FirmwareStatus, RestoreChoice } from "../../../contract";
import { formatText, texts } from "../../../shared";

export type Phase = FirmwareStatus["phase"];
export type Failure = NonNullable<FirmwareStatus["failure"]>;
export type Advice = FirmwareStatus["advice"];

// A flash or restore the core is working on: the panel refuses to start
// another and the walkthrough keeps the panel in sight.
export const BUSY_PHASES: readonly Phase[] = ["preparing", "flashing", "reconnecting"];

// The restore choice the user picked, named by what the core identifies it
// with.
export type Choice = Pick<RestoreChoice, "id" | "board">;

export interface PanelFacts {
  status: FirmwareStatus | null;
  starting: boolean;
  connected: boolean;
  incompatible: boolean;
  readError: string | null;
  commandError: string | null;
  choice: Choice | null;
  restoreOpen: boolean;
  restoreOnly: boolean;
}

export interface Derived {
  busy: boolean;
  canFlash: boolean;
  canRestore: boolean;
  choiceValid: boolean;
  shownError: string | null;
  // Failed, with a missing failure read as the unknown one.
  failure: Failure | null;
}

export function derive(facts: PanelFacts): Derived {
  const { status, starting, connected, incompatible, readError, commandError, choice } = facts;
  const busy = starting || (status !== null && BUSY_PHASES.includes(status.phase));
  const usable = status !== null && status.available && !busy && readError === null;
  const failure = status?.phase === "failed" ? (status.failure ?? "unknown") : null;
  const choiceValid =
    choice === null ||
    (failure === "chooseProduct" &&
      status!.restoreChoices.some((entry) => entry.id === choice.id && entry.board === choice.board));
  return {
    busy,
    // An incompatible device may be flashed even when this build cannot name
    // the version it carries: the image is what brings the protocol back.
    canFlash: usable && (incompatible || (connected && status.bundledVersion !== null)),
    canRestore: usable,
    choiceValid,
    shownError: commandError ?? readError,
    failure,
  };
}

// A device newer than this app wins over what the status says once the
// offer tells the user to update the app instead.
export function advice(status: FirmwareStatus | null, offer: FirmwareOffer | null): Advice | null {
  if (status?.advice === "deviceNewer" || offer?.kind === "updateApp") return "deviceNewer";
  return status?.advice ?? null;
}

// The restore-only form (the walkthrough) stays out of the way unless there
// is something to restore or a job to follow.
export function restoreOnlyVisible(facts: PanelFacts, derived: Derived): boolean {
  return (
    facts.incompatible ||
    derived.busy ||
    facts.restoreOpen ||
    (!facts.connected && (derived.failure !== null || derived.shownError !== null))
  );
}

// Whether this installation has firmware it may write to the device, as the
// last status read says; unknown before the first read.
export function carriesFirmware(status: FirmwareStatus | null): boolean {
  return status?.available === true;
}

export function restoreOffered(facts: PanelFacts, derived: Derived): boolean {
  const { failure } = derived;
  // The walkthrough offers only a restore that can happen; it tells the user
  // what else to do (the Device page keeps the button, disabled, beside the
  // status that says why).
  if (facts.restoreOnly && !carriesFirmware(facts.status)) return false;
  if (facts.incompatible || failure === "noDownloadMode" || failure === "unknown") return true;
  if (!facts.restoreOnly) return false;
  return derived.busy || facts.commandError !== null || (failure !== null && failure !== "chooseProduct");
}

export const STEPS = ["prepare", "write", "reconnect", "done"] as const;
export type Step = (typeof STEPS)[number];
export type StepState = "done" | "current" | "pending";

const STEP_OF: Partial<Record<Phase, number>> = { preparing: 0, flashing: 1, reconnecting: 2, succeeded: 3 };

// The step list of a job under way or finished; none while idle.
export function steps(phase: Phase | undefined): StepState[] | null {
  if (phase === undefined || phase === "idle") return null;
  if (phase === "succeeded") return STEPS.map(() => "done");
  const current = STEP_OF[phase];
  return STEPS.map((_, index) =>
    current === undefined || index > current ? "pending" : index < current ? "done" : "current",
  );
}

// The sentence for a failed job. A wrong-product failure names both sides,
// with a dash for a side the core could not name.
export function failureText(failure: Failure | null, wrongProduct: FirmwareStatus["wrongProduct"]): string {
  const word = failure ?? "unknown";
  const text = texts.firmwareUpdate.failures[word];
  if (word !== "wrongProduct") return text;
  return formatText(text, {
    device: wrongProduct?.device || texts.unknown,
    image: wrongProduct?.image || texts.unknown,
  });
}
