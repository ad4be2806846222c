import { describe, expect, it } from "vitest";
import type { ActivityEvent } from "../../../contract";
import { chips, matches, mergeLog, NO_FILTERS, readable, shownRows, summaryAddsNothing, timeOfDay } from "./model";

const event = (id: unknown, fields: Record<string, unknown> = {}): ActivityEvent =>
  ({ id, at: "2026-01-05T09:03:07Z", type: "connectionOpened", summary: "Port opened", severity: "info", source: "connection", outcome: "succeeded", metadata: null, ...fields }) as ActivityEvent;
const ids = (events: readonly ActivityEvent[]) => events.map((entry) => entry.id);

describe("mergeLog", () => {
  it("keeps the newest 256 of 300 in id order", () => {
    const arrived = Array.from({ length: 300 }, (_, n) => event(300 - n));
    const merged = mergeLog([], arrived);
    expect(merged).toHaveLength(256);
    expect(merged[0].id).toBe(45);
    expect(merged.at(-1)?.id).toBe(300);
    expect(ids(merged)).toEqual([...ids(merged)].sort((a, b) => Number(a) - Number(b)));
  });

  it("lists an entry once, as the addition has it, when the base holds it too", () => {
    const live = [event(7, { summary: "live" }), event(9)];
    const read = [event(5), event(7, { summary: "read" }), event(8)];
    const merged = mergeLog(read, live);
    expect(ids(merged)).toEqual([5, 7, 8, 9]);
    expect(merged[1].summary).toBe("live");
  });

  it("keeps entries with odd ids instead of failing", () => {
    expect(ids(mergeLog([event(3), event("x"), event(undefined)], [event(1)]))).toEqual(["x", undefined, 1, 3]);
  });
});

describe("reading an entry", () => {
  it.each([
    ["connectionAttempted", "Connection attempted"],
    ["deviceDiagnosticFraming", "Device diagnostic framing"],
    ["timedout", "Timedout"],
    ["configSaved", "Config saved"],
    ["", ""],
    [42, ""],
  ])("%j reads as %j", (token, expected) => {
    expect(readable(token)).toBe(expected);
  });

  it("finds a kind by its readable type when the summary says otherwise, and by the summary", () => {
    const attempted = event(1, { type: "connectionAttempted", summary: "Opening /dev/ttyACM0" });
    expect(matches(attempted, { ...NO_FILTERS, search: "  ATTEMPT " })).toBe(true);
    expect(matches(attempted, { ...NO_FILTERS, search: "ttyacm" })).toBe(true);
    expect(matches(event(2, { summary: undefined }), { ...NO_FILTERS, search: "attempt" })).toBe(false);
  });

  it("filters by severity and source together, newest first", () => {
    const log = [
      event(1, { severity: "error", source: "device" }),
      event(2, { severity: "error", source: "connection" }),
      event(3, { severity: "warning", source: "device" }),
      event(4, { severity: "error", source: "device" }),
    ];
    expect(ids(shownRows(log, { ...NO_FILTERS, severity: "error", source: "device" }))).toEqual([4, 1]);
    expect(ids(shownRows(log, NO_FILTERS))).toEqual([4, 3, 2, 1]);
  });

  it.each([
    ["connectionOpened", "Connection opened.", true],
    ["configSaved", "config-saved", true],
    ["configSaved", "", true],
    ["connectionOpened", "Opened /dev/ttyACM0", false],
    [undefined, "Something", false],
  ])("%j with summary %j: the second line adds nothing is %j", (type, summary, expected) => {
    expect(summaryAddsNothing(event(1, { type, summary }))).toBe(expected);
  });

  it("shows the local time of day, and an unreadable time as it came", () => {
    const at = new Date(2026, 0, 5, 7, 4, 9).toISOString();
    expect(timeOfDay(at)).toBe("07:04:09");
    expect(timeOfDay("yesterday")).toBe("yesterday");
    expect(timeOfDay(undefined)).toBe("");
  });
});

describe("chips", () => {
  it("follow their fixed order, whatever the order of the keys", () => {
    const metadata = {
      reported: "happy",
      skipped: 2,
      sequence: 17,
      payloadLen: 12,
      protocolCategory: "checksum",
      autonomous: false,
      appliedAtMs: 5000,
      seed: 99,
      action: "greet",
      selfPlay: true,
      personality: "cozy",
      state: "happy",
      capabilities: 7,
      deviceIdHashShort: "0badf00d",
      protocolVersion: { major: 0, minor: 3 },
      firmwareVersion: "0.1.4",
      diagnosticCode: 0,
      diagnosticCategory: "io",
      elapsedMs: 120,
      retryCount: 2,
      connection: "connecting",
    };
    expect(chips(metadata)).toEqual([
      "connection connecting",
      "retry 2",
      "elapsed 120 ms",
      "diagnostic io",
      "code 0",
      "firmware 0.1.4",
      "protocol 0.3",
      "device 0badf00d",
      "capabilities 7",
      "state happy",
      "personality cozy",
      "self-play on",
      "action greet",
      "seed 99",
      "applied 5000 ms",
      "autonomous no",
      "protocol checksum",
      "bytes 12",
      "sequence 17",
      "skipped 2",
      "reported happy",
    ]);
  });

  it.each([
    ["zero retries and elapsed time", { retryCount: 0, elapsedMs: 0 }, []],
    ["empty texts", { connection: "", firmwareVersion: "" }, []],
    ["values of the wrong kind", { retryCount: "3", seed: null, selfPlay: "yes", protocolVersion: { major: "0" } }, []],
    ["no record", null, []],
    ["a list", ["connection"], []],
    ["zero-valued numbers and false flags", { skipped: 0, selfPlay: false }, ["self-play off", "skipped 0"]],
  ])("leave out what is not there: %s", (_, metadata, expected) => {
    expect(chips(metadata)).toEqual(expected);
  });
});
