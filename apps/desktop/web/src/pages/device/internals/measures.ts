// How the internals panel writes the device's numbers: sizes, durations,
// usage against a limit with its tone, and how old a reading is.

import type { DeviceInternals } from "../../../contract";
import { texts } from "../../../shared";

const KIB = 1024;
const MIB = 1024 * 1024;

export function formatSize(bytes: number): string {
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(2)} MiB`;
  if (bytes >= KIB) return `${(bytes / KIB).toFixed(1)} KiB`;
  return `${bytes} B`;
}

export function formatDuration(totalSeconds: number): string {
  const seconds = Math.floor(totalSeconds);
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  if (hours > 0) return `${hours} h ${minutes} min`;
  if (minutes > 0) return `${minutes} min ${seconds % 60} s`;
  return `${seconds} s`;
}

export type UsageTone = "normal" | "warning" | "critical";

export const WARNING_SHARE = 85;
export const CRITICAL_SHARE = 95;

export interface Usage {
  // Percent of the limit, when both sides are known and the limit is not 0.
  share: number | null;
  tone: UsageTone;
}

export function usage(used: number | null, limit: number | null): Usage {
  if (used === null || limit === null || limit <= 0) return { share: null, tone: "normal" };
  const share = (used / limit) * 100;
  return { share, tone: share >= CRITICAL_SHARE ? "critical" : share >= WARNING_SHARE ? "warning" : "normal" };
}

// "12.0 KiB of 64.0 KiB (18.8%)", or the used size alone without a share.
export function usageText(used: number, limit: number | null, share: number | null): string {
  if (share === null || limit === null) return formatSize(used);
  return `${formatSize(used)} of ${formatSize(limit)} (${share.toFixed(1)}%)`;
}

// The deepest the stack has gone, out of the RAM left over by static data:
// both sides missing when any input is.
export function stackPeak(ramTotal: number | null, ramStatic: number | null, stackFreeMin: number | null) {
  if (ramTotal === null || ramStatic === null || stackFreeMin === null) return { used: null, usable: null };
  const usable = Math.max(0, ramTotal - ramStatic);
  return { used: Math.max(0, usable - stackFreeMin), usable };
}

export const STALE_AFTER_MS = 5000;

// A reading as the panel keeps it: the report with its age counted up to
// the moment the answer arrived, and that moment on the monotonic clock.
export interface Reading {
  internals: DeviceInternals;
  readAt: number;
}

// The report's age grows by the time the call took, in whole milliseconds
// rounded up, so a report that was nearly stale when sent counts as stale.
export function reading(internals: DeviceInternals, startedAt: number, readAt: number): Reading {
  const age = internals.snapshotAgeMs;
  return {
    internals: { ...internals, snapshotAgeMs: age === null ? null : age + Math.ceil(readAt - startedAt) },
    readAt,
  };
}

export type Freshness =
  | { kind: "unavailable" }
  | { kind: "stale"; ageMs: number }
  | { kind: "fresh"; ageMs: number; internals: DeviceInternals };

export function freshness(held: Reading | null, generation: number | null, now: number): Freshness {
  if (held === null || generation === null) return { kind: "unavailable" };
  const { internals } = held;
  if (
    internals.connectionGeneration !== generation ||
    !internals.connected ||
    !internals.supported ||
    internals.snapshot === null ||
    internals.snapshotAgeMs === null
  ) {
    return { kind: "unavailable" };
  }
  const ageMs = internals.snapshotAgeMs + Math.floor(now - held.readAt);
  return ageMs > STALE_AFTER_MS ? { kind: "stale", ageMs } : { kind: "fresh", ageMs, internals };
}

// The one line that says why no numbers show, in the order that decides it;
// null when the numbers show.
export function liveMessage(failed: boolean, connected: boolean, held: Reading | null, generation: number | null, now: number): string | null {
  const t = texts.internals;
  if (failed) return t.failed;
  if (!connected) return t.connect;
  const fresh = freshness(held, generation, now);
  if (fresh.kind === "stale") return t.stale;
  if (held === null || held.internals.connectionGeneration !== generation) return t.waiting;
  if (!held.internals.connected) return t.connect;
  if (!held.internals.supported) return t.unsupported;
  if (held.internals.snapshot === null || fresh.kind !== "fresh") return t.waiting;
  return null;
}
