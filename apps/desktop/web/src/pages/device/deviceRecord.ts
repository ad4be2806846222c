// The parts of the device record and the application information that the
// payload checks pass on as they came: each is read here, and anything of
// an unexpected shape reads as unknown.

import type { ConnectionStatus, DeviceInfo } from "../../contract";

type Loose = Record<string, unknown>;

const isRecord = (value: unknown): value is Loose => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);
const whole = (value: unknown): number | null => (typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : null);

export function deviceOf(connection: ConnectionStatus | null): DeviceInfo | null {
  const device = connection?.device;
  return isRecord(device) ? (device as DeviceInfo) : null;
}

export function firmwareVersion(device: DeviceInfo | null): string | null {
  return text(device?.firmwareVersion);
}

// "major.minor" of a version record, or null.
export function protocolText(value: unknown): string | null {
  if (!isRecord(value)) return null;
  const major = whole(value.major);
  const minor = whole(value.minor);
  return major === null || minor === null ? null : `${major}.${minor}`;
}

export function deviceIdHash(device: DeviceInfo | null): string | null {
  return text(device?.deviceIdHashShort);
}

export interface Build {
  sourceId: string | null;
  dirty: boolean;
}

// The firmware build the device reported, or null when it reported none.
export function deviceBuild(device: DeviceInfo | null): Build | null {
  const build = device?.build;
  if (!isRecord(build)) return null;
  return { sourceId: text(build.sourceId), dirty: build.dirty === true };
}

export function appSourceId(appInfo: Loose | null): string | null {
  return text(appInfo?.sourceId);
}

export interface BuildComparison {
  dirty: boolean;
  differs: boolean;
}

// Dirty needs a build that names its source; a difference is only worth
// showing to a developer, and only when both sides are known.
export function compareBuild(build: Build | null, appSource: string | null, developer: boolean): BuildComparison {
  const source = build?.sourceId ?? null;
  return {
    dirty: source !== null && build!.dirty,
    differs: developer && source !== null && appSource !== null && source !== appSource,
  };
}
