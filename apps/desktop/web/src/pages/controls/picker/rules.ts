// The binding picker's decisions, apart from how it looks: which choices it
// offers a target, where it starts, when a choice is complete, and what it
// sends.

import type { ActionCatalogEntry, ActionSpec, MacroSpec, ProfileConfig, RotateSpec, StepSpec } from "../../../contract";
import { LIMITS } from "../../../contract";
import { CATALOG_SCOPES, type Token } from "../../../contract/tokens";
import { texts } from "../../../shared";
import { catalogIdOf, type BindingSpec } from "./specs";

// The control tokens the edit commands take, and the macro editor's step.
export type ControlToken =
  | "rotate"
  | "heldRotate"
  | "press"
  | "hold"
  | "button1Press"
  | "button2Press"
  | "button3Press"
  | "button1Hold"
  | "button2Hold"
  | "button3Hold";

export interface PickerTarget {
  // The profile edited; none for a macro step.
  profile: ProfileConfig | null;
  control: ControlToken | "step";
  // The row's name, or "Add step".
  name: string;
  spec: BindingSpec | null;
  label: string | null;
}

export function stepTarget(): PickerTarget {
  return { profile: null, control: "step", name: texts.controls.picker.addStep, spec: null, label: null };
}

// A catalog id, or one of the two choices the catalog does not hold.
export const NOT_SET = "notSet";
export const WAIT = "wait";
export type Choice = string;

export type Scope = Token<typeof CATALOG_SCOPES>;
export type Params = ActionCatalogEntry["params"];

export interface Fields {
  app: string;
  keys: string;
  cw: string;
  ccw: string;
  target: string;
  macroId: string;
  wait: string;
  label: string;
}

export interface EntryGroup {
  scope: Scope;
  entries: ActionCatalogEntry[];
}

const isKnob = (target: PickerTarget) => target.control === "rotate" || target.control === "heldRotate";

// The catalog entries a target may take, grouped by scope in the fixed
// order, empty groups left out.
export function offeredGroups(catalog: readonly ActionCatalogEntry[], target: PickerTarget): EntryGroup[] {
  const offered = catalog.filter((entry) => {
    if (entry.slot !== (isKnob(target) ? "rotate" : "discrete")) return false;
    if (target.control === "step" && entry.id === "macro") return false;
    if (target.control === "heldRotate" && entry.id !== "knobShortcuts") return false;
    return true;
  });
  return CATALOG_SCOPES.map((scope) => ({ scope, entries: offered.filter((entry) => entry.scope === scope) })).filter(
    (group) => group.entries.length > 0,
  );
}

export function offersNotSet(target: PickerTarget): boolean {
  return target.control !== "rotate" && target.control !== "step";
}

export function initialChoice(target: PickerTarget): Choice {
  if (target.spec) return catalogIdOf(target.spec);
  return target.control === "heldRotate" ? "knobShortcuts" : NOT_SET;
}

export function initialFields(target: PickerTarget): Fields {
  const spec = target.spec;
  const specApp = spec && "app" in spec ? spec.app : null;
  let label = "";
  if (spec?.kind === "shortcuts") label = spec.label;
  else if (target.label !== null) label = target.label;
  else if (spec?.kind === "appVolume") label = spec.label ?? "";
  else if (target.control === "heldRotate") label = texts.controls.gestures.heldRotate.name;
  return {
    app: specApp ?? target.profile?.apps[0] ?? "",
    keys: spec?.kind === "shortcut" ? spec.keys : "",
    cw: spec?.kind === "shortcuts" ? spec.cw : "",
    ccw: spec?.kind === "shortcuts" ? spec.ccw : "",
    target: spec?.kind === "launch" ? spec.target : "",
    macroId: spec?.kind === "macro" ? spec.id : "",
    wait: "500",
    label,
  };
}

export function entryFor(choice: Choice, catalog: readonly ActionCatalogEntry[]): ActionCatalogEntry | undefined {
  if (choice === NOT_SET || choice === WAIT) return undefined;
  return catalog.find((entry) => entry.id === choice);
}

export function paramsOf(choice: Choice, catalog: readonly ActionCatalogEntry[]): Params {
  return entryFor(choice, catalog)?.params ?? "none";
}

export function showsLabel(target: PickerTarget, choice: Choice, params: Params): boolean {
  if (target.control === "step" || target.control === "heldRotate") return false;
  if (choice === NOT_SET || choice === "systemVolume") return false;
  return target.control !== "rotate" || params === "app" || params === "shortcutPair";
}

const LABEL_MAX = 32;
const FADE_AFTER = 10;

const isLatin1Shown = (code: number) => (code >= 32 && code <= 126) || (code >= 160 && code <= 255);

// A label the device can show: at most 32 code points, each printable
// Latin-1.
export function labelError(text: string): string | null {
  const points = [...text];
  if (points.length > LABEL_MAX) return texts.controls.picker.labelTooLong;
  if (points.some((point) => !isLatin1Shown(point.codePointAt(0) ?? 0))) return texts.controls.picker.labelLatin1;
  return null;
}

export function labelHint(text: string): string {
  return labelError(text) ?? ([...text].length > FADE_AFTER ? texts.controls.picker.labelFade : texts.controls.picker.labelOptional);
}

// A whole number of milliseconds within the step limits, as typed.
export function waitValue(text: string): number | null {
  const trimmed = text.trim();
  if (!/^[0-9]+$/.test(trimmed)) return null;
  const ms = Number(trimmed);
  return ms >= LIMITS.delayMin && ms <= LIMITS.delayMax ? ms : null;
}

const filled = (text: string) => text.trim() !== "";

// Whether the choice and its fields make a binding or step that can be sent.
export function complete(
  target: PickerTarget,
  choice: Choice,
  fields: Fields,
  catalog: readonly ActionCatalogEntry[],
  macros: readonly MacroSpec[],
): boolean {
  if (choice === WAIT) return target.control === "step" && waitValue(fields.wait) !== null;
  if (choice === NOT_SET) return target.control !== "step" && offersNotSet(target);
  const entry = entryFor(choice, catalog);
  if (!entry || entry.availability !== "available") return false;
  const params = entry.params;
  if (showsLabel(target, choice, params) && labelError(fields.label) !== null) return false;
  switch (params) {
    case "app":
      return filled(fields.app);
    case "shortcut":
      return filled(fields.keys);
    case "shortcutPair":
      return filled(fields.cw) && filled(fields.ccw) && filled(fields.label);
    case "target":
      return filled(fields.target);
    case "macro":
      return macros.some((macro) => macro.id === fields.macroId);
    case "none":
      return true;
  }
}

// The action of a discrete choice; none for "Not set" or a choice that is
// not an action.
export function buildAction(choice: Choice, fields: Fields): ActionSpec | null {
  switch (choice) {
    case "appMute":
      return { kind: "appMute", app: fields.app };
    case "shortcut":
      return { kind: "shortcut", keys: fields.keys };
    case "launch":
      return { kind: "launch", target: fields.target };
    case "macro":
      return { kind: "macro", id: fields.macroId };
    case "playPause":
    case "previousTrack":
    case "nextTrack":
    case "systemMute":
    case "micMute":
      return { kind: choice };
    default:
      return null;
  }
}

// The knob binding of a choice. The held-rotate row has no label field and
// keeps the label it started with.
export function buildRotate(target: PickerTarget, choice: Choice, fields: Fields): RotateSpec | null {
  const label = fields.label.trim();
  switch (choice) {
    case NOT_SET:
      return null;
    case "appVolume":
      return label === "" ? { kind: "appVolume", app: fields.app } : { kind: "appVolume", app: fields.app, label };
    case "knobShortcuts":
      return {
        kind: "shortcuts",
        cw: fields.cw,
        ccw: fields.ccw,
        label: target.control === "heldRotate" ? initialFields(target).label : label,
      };
    default:
      return { kind: "systemVolume" };
  }
}

export type SaveRequest =
  | { command: "set_rotate" | "set_held_rotate"; rotate: RotateSpec | null }
  | { command: "set_binding"; control: ControlToken; slot: { action: ActionSpec | null; label: string | null } };

// What saving a row sends. A label the sheet does not show is not sent.
export function saveRequest(target: PickerTarget, choice: Choice, fields: Fields, catalog: readonly ActionCatalogEntry[]): SaveRequest {
  if (target.control === "rotate" || target.control === "heldRotate") {
    return { command: target.control === "rotate" ? "set_rotate" : "set_held_rotate", rotate: buildRotate(target, choice, fields) };
  }
  if (target.control === "step") throw new Error("a step is picked, not saved");
  const label = showsLabel(target, choice, paramsOf(choice, catalog)) ? fields.label.trim() : "";
  return {
    command: "set_binding",
    control: target.control,
    slot: { action: buildAction(choice, fields), label: label === "" ? null : label },
  };
}

// The step a macro gets from a complete step choice.
export function buildStep(choice: Choice, fields: Fields): StepSpec | null {
  if (choice === WAIT) {
    const ms = waitValue(fields.wait);
    return ms === null ? null : { kind: "delay", ms };
  }
  const action = buildAction(choice, fields);
  return action ? { kind: "action", action } : null;
}
