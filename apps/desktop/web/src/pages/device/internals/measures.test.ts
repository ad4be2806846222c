import { describe, expect, it } from "vitest";
import { deviceInternals } from "../../../contract/diagnostics";
import { internalsSample } from "../../../contract/samples";
import { texts } from "../../../shared";
import { formatDuration, formatSize, freshness, liveMessage, reading, stackPeak, usage, usageText } from "./measures";

describe("sizes and durations", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KiB"],
    [1_048_575, "1024.0 KiB"],
    [1_048_576, "1.00 MiB"],
    [4_194_304, "4.00 MiB"],
    [1_310_720, "1.25 MiB"],
  ])("%i bytes read %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    [0, "0 s"],
    [59, "59 s"],
    [60, "1 min 0 s"],
    [3599, "59 min 59 s"],
    [3600, "1 h 0 min"],
    [3725, "1 h 2 min"],
    [90_061, "25 h 1 min"],
  ])("%i seconds read %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe("usage", () => {
  it.each([
    // used, limit, share, tone
    [84, 100, 84, "normal"],
    [849, 1000, 84.9, "normal"],
    [85, 100, 85, "warning"],
    [949, 1000, 94.9, "warning"],
    [95, 100, 95, "critical"],
    [150, 100, 150, "critical"],
    [10, 0, null, "normal"],
    [null, 100, null, "normal"],
    [10, null, null, "normal"],
  ] as const)("%s of %s", (used, limit, share, tone) => {
    const result = usage(used, limit);
    expect(result.tone).toBe(tone);
    if (share === null) expect(result.share).toBeNull();
    else expect(result.share).toBeCloseTo(share, 6);
  });

  it("writes the used size, the limit and the share to one decimal", () => {
    expect(usageText(196_608, 1_048_576, 18.75)).toBe("192.0 KiB of 1.00 MiB (18.8%)");
    expect(usageText(512, null, null)).toBe("512 B");
  });

  it("measures the stack's peak against the RAM static data leaves, floored at 0", () => {
    expect(stackPeak(327_680, 200_000, 100_000)).toEqual({ used: 27_680, usable: 127_680 });
    expect(stackPeak(100, 200, 10)).toEqual({ used: 0, usable: 0 });
    expect(stackPeak(100, 50, 80)).toEqual({ used: 0, usable: 50 });
    expect(stackPeak(null, 50, 10)).toEqual({ used: null, usable: null });
  });
});

function internals(fields: Record<string, unknown> = {}) {
  return deviceInternals({ ...internalsSample(), ...fields });
}

describe("freshness", () => {
  it.each([
    // reported age, call start and end, then the moment asked: kind, age
    ["a report nearly stale plus a 20 ms call", 4990, [1000, 1020], 1020, "stale", 5010],
    ["a call of a fraction of a millisecond rounds up", 4999, [1000, 1000.2], 1000.2, "fresh", 5000],
    ["time since the read counts in whole milliseconds", 3900, [1000, 1010], 2100.9, "fresh", 5000],
    ["and turns a reading stale", 3900, [1000, 1010], 2101, "stale", 5001],
  ] as const)("%s", (_, age, [start, end], now, kind, expected) => {
    const held = reading(internals({ snapshotAgeMs: age }), start, end);
    const result = freshness(held, 4, now);
    expect(result.kind).toBe(kind);
    expect("ageMs" in result ? result.ageMs : null).toBe(expected);
  });

  it.each([
    ["another session", {}, 5],
    ["not connected", { connected: false }, 4],
    ["not supported", { supported: false, snapshotAgeMs: null, snapshot: null }, 4],
    ["no snapshot", { snapshot: null }, 4],
    ["no age", { snapshotAgeMs: null }, 4],
  ] as const)("is unavailable for %s", (_, fields, generation) => {
    expect(freshness(reading(internals(fields), 0, 5), generation, 5).kind).toBe("unavailable");
  });

  it("keeps an unknown age unknown", () => {
    expect(reading(internals({ snapshotAgeMs: null }), 0, 30).internals.snapshotAgeMs).toBeNull();
  });
});

describe("the live message", () => {
  const t = texts.internals;
  const at = (fields: Record<string, unknown> = {}) => reading(internals(fields), 0, 0);
  it.each([
    // failed, connected, reading, generation shown, message
    ["a failure first", true, false, at(), 4, t.failed],
    ["not connected", false, false, at(), 4, t.connect],
    ["stale", false, true, at({ snapshotAgeMs: 6000 }), 4, t.stale],
    ["no reading yet", false, true, null, 4, t.waiting],
    ["a reading of another session", false, true, at(), 5, t.waiting],
    ["a reading made while not connected", false, true, at({ connected: false, snapshotAgeMs: null }), 4, t.connect],
    ["firmware without internals", false, true, at({ supported: false, snapshotAgeMs: null, snapshot: null }), 4, t.unsupported],
    ["no report yet", false, true, at({ snapshot: null, snapshotAgeMs: null }), 4, t.waiting],
    ["a fresh report", false, true, at(), 4, null],
  ] as const)("%s", (_, failed, connected, held, generation, message) => {
    expect(liveMessage(failed, connected, held, generation, 0)).toBe(message);
  });
});
