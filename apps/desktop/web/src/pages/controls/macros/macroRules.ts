// The rules of the macro list and editor that need no page: a step's text,
// the least certain step, a new macro's id and when a macro may be saved.

import type { ActionCatalogEntry, ActionSpec, MacroSpec, StepSpec } from "../../../contract";
import { formatText, texts } from "../../../shared";
import { labelError } from "../picker/rules";
import { entryName } from "../picker/specs";

function actionDetail(action: ActionSpec): string | null {
  switch (action.kind) {
    case "shortcut":
      return action.keys;
    case "launch":
      return action.target;
    case "appMute":
      return action.app;
    default:
      return null;
  }
}

export function stepText(step: StepSpec): string {
  if (step.kind === "delay") return formatText(texts.controls.macros.wait, { ms: step.ms });
  const detail = actionDetail(step.action);
  return detail === null ? entryName(step.action.kind) : `${entryName(step.action.kind)}: ${detail}`;
}

export type Certainty = "unverified" | "started" | "confirmed";
const ORDER: readonly Certainty[] = ["unverified", "started", "confirmed"];

// A macro is only as certain as its least certain action; an action the
// catalog does not know, or one that is itself a sum of steps, is counted
// as unverified. Null without any action step.
export function leastCertain(steps: readonly StepSpec[], catalog: readonly ActionCatalogEntry[]): Certainty | null {
  let least: Certainty | null = null;
  for (const step of steps) {
    if (step.kind !== "action") continue;
    const verification = catalog.find((entry) => entry.id === step.action.kind)?.verification;
    const certainty: Certainty = verification === "started" || verification === "confirmed" ? verification : "unverified";
    if (least === null || ORDER.indexOf(certainty) < ORDER.indexOf(least)) least = certainty;
  }
  return least;
}

// A new macro's id from its name: lower-case words joined by "-", at most
// 40 characters, "macro" when nothing is left, then "-2", "-3"... while the
// id is taken.
export function newMacroId(name: string, macros: readonly Pick<MacroSpec, "id">[]): string {
  const base =
    name
      .trim()
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "")
      .slice(0, 40) || "macro";
  const taken = new Set(macros.map((macro) => macro.id));
  if (!taken.has(base)) return base;
  for (let n = 2; ; n += 1) {
    const id = `${base}-${n}`;
    if (!taken.has(id)) return id;
  }
}

export function macroNameError(name: string): string | null {
  const trimmed = name.trim();
  return trimmed === "" ? null : labelError(trimmed);
}

export function canSaveMacro(name: string, steps: readonly StepSpec[]): boolean {
  const trimmed = name.trim();
  return trimmed !== "" && labelError(trimmed) === null && steps.some((step) => step.kind === "action");
}
