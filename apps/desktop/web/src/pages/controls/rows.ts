// The binding rows of a profile, built afresh from its record on every
// draw, and which profile the page edits.

import type { Config, DeskStatus, ProfileConfig, Slot } from "../../contract";
import type { GestureKey } from "../../parts/capabilities";
import type { DeviceControl } from "../../parts/DeviceVisual";
import { texts } from "../../shared";
import type { ControlToken } from "./picker/rules";
import type { BindingSpec } from "./picker/specs";

export interface BindingRow {
  key: GestureKey;
  // The token the edit commands take; none for a fixed row.
  control: ControlToken | null;
  spec: BindingSpec | null;
  // The user's own label of a slot.
  label: string | null;
  // What the device shows for it, where the core says.
  deviceLabel: string | null;
  overridden: boolean;
  // Shown instead of a summary on a fixed row.
  fixedText: string | null;
}

function slotRow(key: GestureKey, control: ControlToken, slot: Slot): BindingRow {
  return { key, control, spec: slot.action, label: slot.label, deviceLabel: slot.deviceLabel, overridden: slot.overridden, fixedText: null };
}

function fixedRow(key: GestureKey, fixedText: string): BindingRow {
  return { key, control: null, spec: null, label: null, deviceLabel: null, overridden: false, fixedText };
}

const BUTTONS = [1, 2, 3] as const;

export function bindingRows(profile: ProfileConfig): BindingRow[] {
  const presses = BUTTONS.map((n) => slotRow(`button${n}`, `button${n}Press`, profile.buttons[n - 1].press));
  const holds = BUTTONS.map((n) => {
    const hold = profile.buttons[n - 1].hold;
    return hold === "pin" ? fixedRow(`button${n}Hold`, texts.controls.pinProfile) : slotRow(`button${n}Hold`, `button${n}Hold`, hold);
  });
  return [
    {
      key: "rotate",
      control: "rotate",
      spec: profile.rotate.spec,
      label: null,
      deviceLabel: profile.rotate.deviceLabel,
      overridden: profile.rotate.overridden,
      fixedText: null,
    },
    {
      key: "heldRotate",
      control: "heldRotate",
      spec: profile.heldRotate,
      label: null,
      deviceLabel: null,
      overridden: profile.heldRotateOverridden,
      fixedText: null,
    },
    slotRow("press", "press", profile.press),
    fixedRow("doublePress", texts.controls.fixedDoublePress),
    slotRow("hold", "hold", profile.hold),
    ...presses,
    ...holds,
  ];
}

// The rows under each control tab, in row order.
export const CONTROL_ROWS: Record<DeviceControl, readonly GestureKey[]> = {
  knob: ["rotate", "heldRotate", "press", "doublePress", "hold"],
  button1: ["button1", "button1Hold"],
  button2: ["button2", "button2Hold"],
  button3: ["button3", "button3Hold"],
};

// The profile chosen for editing and the revision of the settings it was
// chosen from.
export interface Chosen {
  id: string;
  revision: number;
}

// Whether the choice was made from settings newer than those held: a profile
// just made is chosen from the command's answer, and the settings that hold it
// come after it as an event.
export function chosenAhead(config: Config | null, chosen: Chosen | null): boolean {
  return config !== null && chosen !== null && config.revision < chosen.revision;
}

// The chosen profile while the configuration still has it, else the one
// the desk is using, else General. None until the settings the choice was
// made from have come: another profile in its place would take the edits
// meant for it.
export function editedProfile(config: Config | null, chosen: Chosen | null, desk: DeskStatus | null): ProfileConfig | null {
  if (config === null || chosenAhead(config, chosen)) return null;
  const find = (id: string | null | undefined) => (id ? config.profiles.find((profile) => profile.id === id) : undefined);
  return find(chosen?.id) ?? find(desk?.profileId) ?? find("general") ?? null;
}
