// Which steps the first-run walkthrough lists, when each may be left, and
// where the footer's buttons lead. Everything here is plain data so the
// rules can be checked without a page.

import type { AccessibilityState } from "../contract";
import type { Readiness } from "../parts/capabilities";
import type { PillState } from "../main/pill";

export const STEPS = ["welcome", "plug", "permissions", "tour", "customize", "done"] as const;
export type StepId = (typeof STEPS)[number];

export interface StepFacts {
  readiness: Readiness;
  access: AccessibilityState | null;
}

// The permission step is worth a place in the list only while there is
// something to allow; once it is current it keeps its place so the count
// does not move under the user until they leave it.
export function listedSteps(current: StepId, access: AccessibilityState | null): StepId[] {
  return STEPS.filter((step) => step !== "permissions" || current === "permissions" || access === "missing");
}

export function stepReady(step: StepId, facts: StepFacts): boolean {
  switch (step) {
    case "plug":
      return facts.readiness === "ready";
    case "permissions":
      return facts.access === "granted";
    default:
      return true;
  }
}

export function maySkip(step: StepId): boolean {
  return step === "plug" || step === "permissions";
}

// Steps the user went past without finishing them.
export function openSteps(listed: readonly StepId[], current: StepId, facts: StepFacts): StepId[] {
  const at = listed.indexOf(current);
  return listed.filter((step, index) => index < at && maySkip(step) && !stepReady(step, facts));
}

// The listed step `delta` places away, held to the ends of the list.
export function stepBy(listed: readonly StepId[], current: StepId, delta: number): StepId {
  const at = Math.max(0, listed.indexOf(current));
  return listed[Math.min(listed.length - 1, Math.max(0, at + delta))];
}

// The device keeps failing to come up: a restore is worth offering.
export function plugStuck(pill: PillState, retryCount: number): boolean {
  return pill === "incompatible" || ((pill === "connecting" || pill === "reconnecting") && retryCount >= 3);
}

export type PlugLine =
  | "ready"
  | "pending"
  | "unknown"
  | "attention"
  | "incompatible"
  | "incompatibleNoRestore"
  | "stuck"
  | "stuckNoRestore"
  | "looking";

// The first of these that holds is what the plug step says. A device that
// keeps failing is pointed at the BOOT-button restore only when the
// installation carries firmware to restore it with; otherwise the line says
// what the user can do instead.
export function plugLine(readiness: Readiness, pill: PillState, retryCount: number, canRestore: boolean): PlugLine {
  if (readiness === "ready" || readiness === "pending" || readiness === "unknown" || readiness === "attention") {
    return readiness;
  }
  if (pill === "incompatible") return canRestore ? "incompatible" : "incompatibleNoRestore";
  if (!plugStuck(pill, retryCount)) return "looking";
  return canRestore ? "stuck" : "stuckNoRestore";
}
