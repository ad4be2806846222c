// Checks of the settings record: profiles with their bindings, macros, the
// display and mascot settings, and the stored action, rotation, step and
// macro shapes inside them.

import { flag, invalid, object, text, token, tokenOrNull, unexpected } from "./check";
import {
  ACTION_KINDS,
  BUILT_IN_PROFILE_IDS,
  CONFIG_NOTICES,
  DISPLAY_MODES,
  INTENSITIES,
  LIMITS,
  ROTATE_KINDS,
  STEP_KINDS,
  type Token,
} from "./tokens";

const CUSTOM_PROFILE_ID = /^custom-[0-9]{1,4}$/;

// A built-in profile's id, or "custom-" with one to four digits.
export function profileId(value: unknown): string {
  if (typeof value === "string" && (CUSTOM_PROFILE_ID.test(value) || (BUILT_IN_PROFILE_IDS as readonly string[]).includes(value))) {
    return value;
  }
  unexpected("profile");
}

export type ActionSpec =
  | { kind: "shortcut"; keys: string }
  | { kind: "launch"; target: string }
  | { kind: "appMute"; app: string }
  | { kind: "macro"; id: string }
  | { kind: "playPause" | "previousTrack" | "nextTrack" | "systemMute" | "micMute" };

export function actionSpec(value: unknown): ActionSpec {
  const record = object(value, "action");
  const kind = token(ACTION_KINDS, record.kind, "action kind");
  switch (kind) {
    case "shortcut":
      return { kind, keys: text(record.keys, "shortcut") };
    case "launch":
      return { kind, target: text(record.target, "launch target") };
    case "appMute":
      return { kind, app: text(record.app, "app", 128) };
    case "macro":
      return { kind, id: text(record.id, "macro id", 64) };
    default:
      return { kind };
  }
}

export type RotateSpec =
  | { kind: "systemVolume" }
  | { kind: "shortcuts"; cw: string; ccw: string; label: string }
  | { kind: "appVolume"; app: string; label?: string };

export function rotateSpec(value: unknown): RotateSpec {
  const record = object(value, "rotate");
  const kind = token(ROTATE_KINDS, record.kind, "rotate kind");
  switch (kind) {
    case "appVolume": {
      const app = text(record.app, "app", 128);
      return typeof record.label === "string" ? { kind, app, label: text(record.label, "label") } : { kind, app };
    }
    case "shortcuts":
      return { kind, cw: text(record.cw, "shortcut"), ccw: text(record.ccw, "shortcut"), label: text(record.label, "label") };
    default:
      return { kind };
  }
}

export type StepSpec = { kind: "delay"; ms: number } | { kind: "action"; action: ActionSpec };

export function stepSpec(value: unknown): StepSpec {
  const record = object(value, "step");
  const kind = token(STEP_KINDS, record.kind, "step kind");
  if (kind === "delay") {
    const ms = record.ms;
    if (typeof ms !== "number" || !Number.isInteger(ms) || ms < LIMITS.delayMin || ms > LIMITS.delayMax) invalid("delay");
    return { kind, ms };
  }
  const action = actionSpec(record.action);
  if (action.kind === "macro") invalid("step");
  return { kind, action };
}

export interface MacroSpec {
  id: string;
  name: string;
  steps: StepSpec[];
}

export function macroSpec(value: unknown): MacroSpec {
  const record = object(value, "macro");
  if (!Array.isArray(record.steps) || record.steps.length > LIMITS.steps) invalid("steps");
  return {
    id: text(record.id, "macro id", 64),
    name: text(record.name, "macro name"),
    steps: record.steps.map(stepSpec),
  };
}

export interface Slot {
  action: ActionSpec | null;
  label: string | null;
  deviceLabel: string;
  overridden: boolean;
}

export function slot(value: unknown): Slot {
  const record = object(value, "slot");
  if (typeof record.overridden !== "boolean") invalid("overridden");
  return {
    action: record.action === null || record.action === undefined ? null : actionSpec(record.action),
    label: record.label === null || record.label === undefined ? null : text(record.label, "label"),
    deviceLabel: text(record.deviceLabel, "device label"),
    overridden: record.overridden,
  };
}

// The middle button's hold pins the profile and is sent as the bare "pin".
export interface Button {
  press: Slot;
  hold: Slot | "pin";
}

function button(value: unknown): Button {
  const record = object(value, "button");
  return { press: slot(record.press), hold: record.hold === "pin" ? "pin" : slot(record.hold) };
}

export interface ProfileConfig {
  id: string;
  name: string;
  custom: boolean;
  inPinCycle: boolean;
  apps: string[];
  rotate: { spec: RotateSpec; deviceLabel: string; overridden: boolean };
  heldRotate: RotateSpec | null;
  heldRotateOverridden: boolean;
  press: Slot;
  hold: Slot;
  buttons: [Button, Button, Button];
}

export function profileConfig(value: unknown): ProfileConfig {
  const record = object(value, "profile");
  const rotate = object(record.rotate, "rotate");
  let heldRotate: RotateSpec | null = null;
  if (record.heldRotate !== null && record.heldRotate !== undefined) {
    heldRotate = rotateSpec(record.heldRotate);
    if (heldRotate.kind !== "shortcuts") invalid("held rotate");
  }
  if (typeof rotate.overridden !== "boolean") invalid("overridden");
  if (!Array.isArray(record.apps)) invalid("apps");
  if (!Array.isArray(record.buttons) || record.buttons.length !== 3) invalid("buttons");
  return {
    id: profileId(record.id),
    name: text(record.name, "profile name"),
    custom: flag(record.custom, "custom"),
    inPinCycle: flag(record.inPinCycle, "inPinCycle"),
    apps: record.apps.map((app) => text(app, "app id", 128)),
    rotate: { spec: rotateSpec(rotate.spec), deviceLabel: text(rotate.deviceLabel, "device label"), overridden: rotate.overridden },
    heldRotate,
    heldRotateOverridden:
      record.heldRotateOverridden === undefined ? false : flag(record.heldRotateOverridden, "heldRotateOverridden"),
    press: slot(record.press),
    hold: slot(record.hold),
    buttons: record.buttons.map(button) as [Button, Button, Button],
  };
}

export type DisplayMode = Token<typeof DISPLAY_MODES>;

export interface Config {
  version: number;
  revision: number;
  notice: Token<typeof CONFIG_NOTICES> | null;
  profiles: ProfileConfig[];
  macros: MacroSpec[];
  display: { defaultView: DisplayMode; secondaryView: DisplayMode | "cycle"; brightness: number };
  buddy: { reactions: boolean; intensity: Token<typeof INTENSITIES> };
}

const SECONDARY_VIEWS = [...DISPLAY_MODES, "cycle"] as const;

export function brightness(value: unknown): number {
  if (typeof value !== "number" || !Number.isInteger(value) || value < 1 || value > 5) invalid("brightness");
  return value;
}

export function config(value: unknown): Config {
  const record = object(value, "config");
  const display = object(record.display, "display settings");
  const buddy = object(record.buddy, "buddy settings");
  const { version, revision } = record;
  if (typeof version !== "number" || !Number.isInteger(version)) invalid("config version");
  if (typeof revision !== "number" || !Number.isInteger(revision) || revision < 0) invalid("config revision");
  if (typeof buddy.reactions !== "boolean") invalid("reactions");
  if (!Array.isArray(record.profiles)) invalid("profiles");
  if (!Array.isArray(record.macros)) invalid("macros");
  return {
    version,
    revision,
    notice: tokenOrNull(CONFIG_NOTICES, record.notice, "config notice"),
    profiles: record.profiles.map(profileConfig),
    macros: record.macros.map(macroSpec),
    display: {
      defaultView: token(DISPLAY_MODES, display.defaultView, "display mode"),
      secondaryView: token(SECONDARY_VIEWS, display.secondaryView, "display mode"),
      brightness: brightness(display.brightness),
    },
    buddy: { reactions: buddy.reactions, intensity: token(INTENSITIES, buddy.intensity, "intensity") },
  };
}

