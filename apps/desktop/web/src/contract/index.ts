// What the pages use of the core: the command client, the checked record
// types and the limits the editors enforce.

export * from "./client";
export { ContractError, clip } from "./check";
export { LIMITS } from "./tokens";
export type { ActionSpec, MacroSpec, ProfileConfig, RotateSpec, Slot, StepSpec, DisplayMode } from "./config";
export type { DeviceIdentity, DeviceInfo, ProductPresentation, RestoreChoice, Capability } from "./device";
export type { Mic } from "./desk";
