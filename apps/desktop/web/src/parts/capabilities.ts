// What the connected device can do, as the pages ask it: each test reads
// the checked connection status (null before the first one).

import type { Capability, Config, ConnectionStatus } from "../contract";

export type Readiness = "offline" | "pending" | "unknown" | "ready" | "attention";
export type GestureKey =
  | "rotate"
  | "heldRotate"
  | "press"
  | "doublePress"
  | "hold"
  | "button1"
  | "button2"
  | "button3"
  | "button1Hold"
  | "button2Hold"
  | "button3Hold";

function identity(connection: ConnectionStatus | null) {
  const device = connection?.device;
  return device ? device.identity : null;
}

// Connected, with an identity the catalog knows, and the capability
// negotiated.
export function hasCapability(connection: ConnectionStatus | null, capability: Capability): boolean {
  return (
    connection?.connection === "connected" &&
    identity(connection)?.known === true &&
    connection.capabilities.includes(capability)
  );
}

// A known device that does something: an original firmware (which reports
// no capabilities at all), or one that negotiated more than its identity.
export function identityReady(connection: ConnectionStatus | null): boolean {
  const known = identity(connection);
  if (connection?.connection !== "connected" || known?.known !== true) return false;
  return known.source === "legacy" || connection.capabilities.some((capability) => capability !== "productIdentityV1");
}

export function deviceReadiness(connection: ConnectionStatus | null): Readiness {
  if (connection?.connection !== "connected") return "offline";
  const known = identity(connection);
  if (!known) return "pending";
  if (!known.known) return "unknown";
  return identityReady(connection) ? "ready" : "attention";
}

export function supportsGesture(connection: ConnectionStatus | null, key: GestureKey): boolean {
  if (!hasCapability(connection, "physicalInputV1")) return false;
  const has = (capability: Capability) => hasCapability(connection, capability);
  switch (key) {
    case "rotate":
      return true;
    case "heldRotate":
      return has("buttonInputV1") && has("heldRotationV1");
    case "press":
    case "hold":
      return has("buttonInputV1");
    case "doublePress":
      return has("buttonInputV1") && has("doublePressV1");
    default:
      return has("contextButtonsV1");
  }
}

// The message of an error object, else the value as text (the core's
// refusals arrive as plain strings).
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Whether some binding the user made needs the accessibility permission:
// a shortcut, or a macro with a shortcut step, that the user set (a custom
// profile or an overridden slot), a shortcut pair on the knob, or any
// held-rotate shortcut pair.
export function needsAccessibility(config: Config | null): boolean {
  if (config === null) return false;
  const macroHasShortcut = (id: string) =>
    config.macros.some(
      (macro) => macro.id === id && macro.steps.some((step) => step.kind === "action" && step.action.kind === "shortcut"),
    );
  return config.profiles.some((profile) => {
    const slots = [profile.press, profile.hold, ...profile.buttons.flatMap((button) => [button.press, button.hold])];
    const slotNeeds = slots.some((slot) => {
      if (slot === "pin" || !slot.action) return false;
      if (!profile.custom && !slot.overridden) return false;
      const action = slot.action;
      return action.kind === "shortcut" || (action.kind === "macro" && macroHasShortcut(action.id));
    });
    const rotateNeeds = profile.rotate.spec.kind === "shortcuts" && (profile.custom || profile.rotate.overridden);
    return slotNeeds || rotateNeeds || profile.heldRotate?.kind === "shortcuts";
  });
}
