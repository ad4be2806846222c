// What a bound action is called on the page: its catalog id, its name and
// the one-line summary a binding row shows.

import type { ActionCatalogEntry, ActionSpec, MacroSpec, RotateSpec } from "../../../contract";
import { ROTATE_KINDS } from "../../../contract/tokens";
import { texts } from "../../../shared";

// A knob binding or a slot action; the two kinds' words never overlap.
export type BindingSpec = ActionSpec | RotateSpec;

export function isRotateSpec(spec: BindingSpec): spec is RotateSpec {
  return (ROTATE_KINDS as readonly string[]).includes(spec.kind);
}

// The catalog lists a knob shortcut pair as "knobShortcuts"; everything
// else under its own kind.
export function catalogIdOf(spec: BindingSpec): string {
  return spec.kind === "shortcuts" ? "knobShortcuts" : spec.kind;
}

export function entryName(id: string): string {
  return (texts.controls.picker.entries as Record<string, string>)[id] ?? id;
}

export function catalogEntryOf(spec: BindingSpec, catalog: readonly ActionCatalogEntry[]): ActionCatalogEntry | undefined {
  const id = catalogIdOf(spec);
  return catalog.find((entry) => entry.id === id);
}

export function bindingSummary(spec: BindingSpec | null, macros: readonly MacroSpec[]): string {
  if (spec === null) return texts.controls.notSet;
  const name = entryName(catalogIdOf(spec));
  switch (spec.kind) {
    case "shortcut":
      return `${name}: ${spec.keys}`;
    case "launch":
      return `${name}: ${spec.target}`;
    case "appMute":
    case "appVolume":
      return `${name}: ${spec.app}`;
    case "shortcuts":
      return `${name}: ${spec.cw} / ${spec.ccw}`;
    case "macro":
      return `${name}: ${macros.find((macro) => macro.id === spec.id)?.name ?? spec.id}`;
    default:
      return name;
  }
}

// Whether running the action lands in the app in front, so a test first
// gives the user time to bring that app forward: keyboard actions (by the
// catalog, or a shortcut when the catalog does not list it), knob shortcut
// pairs, and macros with such a step.
export function needsAppInFront(
  spec: BindingSpec,
  catalog: readonly ActionCatalogEntry[],
  macros: readonly MacroSpec[],
): boolean {
  const actionNeeds = (action: ActionSpec): boolean => {
    const entry = catalogEntryOf(action, catalog);
    return entry ? entry.scope === "keyboard" : action.kind === "shortcut";
  };
  if (isRotateSpec(spec)) return spec.kind === "shortcuts";
  if (spec.kind === "macro") {
    const macro = macros.find((held) => held.id === spec.id);
    return macro?.steps.some((step) => step.kind === "action" && actionNeeds(step.action)) ?? false;
  }
  return actionNeeds(spec);
}
