import { describe, expect, it } from "vitest";
import { connectionStatus, type ConnectionStatus } from "../contract/device";
import { connectionSample, identitySample } from "../contract/samples";
import { createDeveloperModeStore, DEVELOPER_MODE_KEY } from "./developerMode";
import { follow, liveHolder, newerConfig, shownGate, type Stop } from "./liveRecord";
import { connectionNotice, pillState, type PillState } from "./pill";
import { firmwareAdviceKey } from "./records";
import { readSidebarCookie } from "./sidebarState";
import { shownTab } from "./tabs";
import type { KeyStorage } from "./storage";

const status = (fields: Record<string, unknown>): ConnectionStatus =>
  connectionStatus({ ...connectionSample(), ...fields });

describe("pillState", () => {
  it.each([
    [{ connection: "connected", retryCount: 4 }, "connected"],
    [{ connection: "connecting", retryCount: 0 }, "connecting"],
    [{ connection: "connecting", retryCount: 2 }, "reconnecting"],
    [{ connection: "incompatible", retryCount: 3 }, "incompatible"],
    [{ connection: "error", retryCount: 0 }, "reconnecting"],
    [{ connection: "disconnected", retryCount: 0 }, "disconnected"],
    [{ connection: "disconnected", retryCount: 1 }, "reconnecting"],
    [{ connection: "gone", retryCount: 0 }, "disconnected"],
    [{ connection: "disconnected", retryCount: "2" }, "disconnected"],
  ])("%j shows %s", (fields, expected) => {
    expect(pillState(status(fields))).toBe(expected);
  });

  it("is loading before the first status", () => {
    expect(pillState(null)).toBe("loading");
  });
});

describe("connectionNotice", () => {
  it.each<[PillState, PillState, ReturnType<typeof connectionNotice>]>([
    ["loading", "connected", null],
    ["loading", "disconnected", null],
    ["connected", "reconnecting", "lost"],
    ["connected", "disconnected", "lost"],
    ["connected", "incompatible", "lost"],
    ["reconnecting", "connected", "connected"],
    ["disconnected", "connected", "connected"],
    ["connecting", "reconnecting", null],
    ["reconnecting", "disconnected", null],
    ["connected", "connected", null],
  ])("%s to %s gives %s", (previous, next, expected) => {
    expect(connectionNotice(previous, next)).toBe(expected);
  });
});

describe("live records", () => {
  it("keep an event over a fetch answered after it", () => {
    const seen: string[] = [];
    const holder = liveHolder<string>((record) => seen.push(record));
    holder.fromEvent("event 1");
    holder.fromFetch("late fetch");
    holder.fromEvent("event 2");
    expect(seen).toEqual(["event 1", "event 2"]);
  });

  it("take a fetch that comes first, and events after it", () => {
    const seen: string[] = [];
    const holder = liveHolder<string>((record) => seen.push(record));
    holder.fromFetch("fetch");
    holder.fromFetch("second fetch");
    holder.fromEvent("event");
    expect(seen).toEqual(["fetch", "event"]);
  });

  // A subscription the test completes or fails, and a fetch it counts.
  function followed() {
    const taken: Array<[string, boolean]> = [];
    const fetched: string[] = [];
    let send: (record: string) => void = () => undefined;
    let settle: { done: (stop: Stop) => void; fail: (error: Error) => void } | undefined;
    let unsubscribed = 0;
    const stop = follow<string>(
      async () => {
        fetched.push("fetch");
        return "fetched";
      },
      (handler) => {
        send = handler;
        return new Promise<Stop>((done, fail) => {
          settle = { done, fail };
        });
      },
      (record, fromEvent) => taken.push([record, fromEvent]),
    );
    const settled = () => new Promise((done) => setTimeout(done, 0));
    return {
      taken,
      fetched,
      stop,
      send: (record: string) => send(record),
      subscribed: async () => {
        settle?.done(() => {
          unsubscribed += 1;
        });
        await settled();
      },
      refused: async () => {
        settle?.fail(new Error("no bridge"));
        await settled();
      },
      unsubscribed: () => unsubscribed,
    };
  }

  it("fetch only once the subscription is in place, so no change falls between the two", async () => {
    const record = followed();
    await Promise.resolve();
    expect(record.fetched).toEqual([]);
    await record.subscribed();
    expect(record.fetched).toEqual(["fetch"]);
    record.send("event");
    expect(record.taken).toEqual([
      ["fetched", false],
      ["event", true],
    ]);
    record.stop();
    record.send("after the end");
    expect(record.taken).toHaveLength(2);
    expect(record.unsubscribed()).toBe(1);
  });

  it("fetch once all the same when the subscription fails", async () => {
    const record = followed();
    await record.refused();
    expect(record.fetched).toEqual(["fetch"]);
    expect(record.taken).toEqual([["fetched", false]]);
  });

  it("end a subscription that comes in place after the end, and fetch nothing", async () => {
    const record = followed();
    record.stop();
    await record.subscribed();
    expect(record.unsubscribed()).toBe(1);
    expect(record.fetched).toEqual([]);
    expect(record.taken).toEqual([]);
  });

  it.each([
    [null, 7, 7],
    [8, 7, 8],
    [8, 8, 8],
    [8, 9, 9],
  ])("hold revision %s, receive %s: keep %s", (held, arriving, kept) => {
    const heldRecord = held === null ? null : { revision: held, tag: "held" };
    const result = newerConfig(heldRecord, { revision: arriving, tag: "arriving" });
    expect(result.revision).toBe(kept);
    // An equal revision replaces the held record.
    if (held === arriving) expect(result.tag).toBe("arriving");
  });
});

describe("a hidden page's records", () => {
  // Each step: "show", "hide", "shown" (the page comes back) or a record.
  it.each([
    ["draws the first record though hidden", ["hide", "a"], ["a"]],
    ["draws while shown", ["a", "b"], ["a", "b"]],
    ["keeps only the newest while hidden, drawn on showing", ["a", "hide", "b", "c", "d", "show", "shown"], ["a", "d"]],
    ["draws nothing on showing when nothing came", ["a", "hide", "show", "shown"], ["a"]],
    ["draws a kept record once", ["a", "hide", "b", "show", "shown", "shown"], ["a", "b"]],
    ["a record after showing replaces the kept one", ["a", "hide", "b", "show", "c", "shown"], ["a", "c"]],
    ["a visibility notice while still hidden draws nothing", ["a", "hide", "b", "shown"], ["a"]],
  ])("%s", (_, steps, drawn) => {
    let hidden = false;
    const seen: string[] = [];
    const gate = shownGate<string>((record) => seen.push(record), () => hidden);
    for (const step of steps) {
      if (step === "hide") hidden = true;
      else if (step === "show") hidden = false;
      else if (step === "shown") gate.shown();
      else gate.offer(step);
    }
    expect(seen).toEqual(drawn);
  });
});

describe("firmwareAdviceKey", () => {
  const base = status({});
  it.each([
    ["the generation", { connectionGeneration: 5 }],
    ["the connection", { connection: "incompatible" }],
    ["an identity arriving", { device: { ...connectionSample().device, identity: null } }],
    ["the firmware version", { device: { ...connectionSample().device, firmwareVersion: "0.1.5" } }],
    ["the identity", { device: { ...connectionSample().device, identity: { ...identitySample(), known: false } } }],
  ])("changes with %s", (_what, fields) => {
    expect(firmwareAdviceKey(status(fields))).not.toBe(firmwareAdviceKey(base));
  });

  it("stays for a change of what the advice does not depend on", () => {
    expect(firmwareAdviceKey(status({ retryCount: 3, reported: "busy" }))).toBe(firmwareAdviceKey(base));
  });
});

function memoryStorage(failing: { value: boolean }) {
  const entries = new Map<string, string>();
  const guard = () => {
    if (failing.value) throw new Error("storage refused");
  };
  const storage: KeyStorage = {
    getItem: (key) => (guard(), entries.get(key) ?? null),
    setItem: (key, value) => (guard(), void entries.set(key, value)),
    removeItem: (key) => (guard(), void entries.delete(key)),
  };
  return { storage, entries };
}

describe("developer mode", () => {
  it("is stored as \"true\" and removed when off, telling every subscriber", () => {
    const failing = { value: false };
    const { storage, entries } = memoryStorage(failing);
    const store = createDeveloperModeStore(() => storage);
    let told = 0;
    store.subscribe(() => told++);
    expect(store.read()).toBe(false);
    store.set(true);
    expect(entries.get(DEVELOPER_MODE_KEY)).toBe("true");
    expect(store.read()).toBe(true);
    store.set(false);
    expect(entries.has(DEVELOPER_MODE_KEY)).toBe(false);
    expect(told).toBe(2);
  });

  it("works in memory while storage refuses, and storage rules again once it accepts", () => {
    const failing = { value: true };
    const { storage, entries } = memoryStorage(failing);
    const store = createDeveloperModeStore(() => storage);
    expect(store.read()).toBe(false);
    store.set(true);
    expect(store.read()).toBe(true);
    failing.value = false;
    entries.set(DEVELOPER_MODE_KEY, "true");
    store.set(false);
    expect(store.read()).toBe(false);
    entries.set(DEVELOPER_MODE_KEY, "yes");
    expect(store.read()).toBe(false);
  });

  it("reads as off without any storage", () => {
    expect(createDeveloperModeStore(() => null).read()).toBe(false);
  });
});

describe("shownTab", () => {
  const withInternals = ["overview", "firmware", "internals"];
  it.each([
    [undefined, withInternals, "overview"],
    ["firmware", withInternals, "firmware"],
    ["internals", ["overview", "firmware"], "overview"],
    ["internals", withInternals, "internals"],
    ["gone", [], undefined],
  ])("remembered %s among %j shows %s", (remembered, offered, expected) => {
    expect(shownTab(remembered, offered)).toBe(expected);
  });
});

describe("readSidebarCookie", () => {
  it.each([
    ["", true],
    ["sidebar_state=false", false],
    ["a=1; sidebar_state=true; b=2", true],
    ["other_sidebar_state=false", true],
    ["theme=x;  sidebar_state=false", false],
  ])("%j reads open %s", (cookie, open) => {
    expect(readSidebarCookie(cookie)).toBe(open);
  });
});
