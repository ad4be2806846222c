import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NativeBridge, NativeEvent } from "../native/bridge";
import * as client from "./client";
import { configSample, connectionSample, deskSample, activitySample } from "./samples";

// A bridge that answers from a table (a function per command may count or
// fail), logs every call and lets the test push events.
function fakeBridge(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  const handlers = new Map<string, (event: NativeEvent) => void>();
  const bridge: NativeBridge = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      const answer = answers[cmd];
      return answer ? answer(args ?? {}) : null;
    },
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return handlers.size;
    },
    unlisten: async () => undefined,
  };
  const push = (event: string, payload: unknown) => handlers.get(event)?.({ event, id: 1, payload });
  return { bridge, calls, push };
}

function install(bridge: NativeBridge | undefined) {
  vi.stubGlobal("window", { __MORVEL__: bridge });
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("without the native bridge", () => {
  beforeEach(() => install(undefined));

  it("fails every wrapper and subscription, except the ready report and the two pictures", async () => {
    const unavailable = "Morvel: the native runtime is unavailable.";
    expect(client.hasNativeBridge()).toBe(false);
    await expect(client.getConfig()).rejects.toThrow(unavailable);
    await expect(client.getAppInfo()).rejects.toThrow(unavailable);
    await expect(client.restoreFirmware()).rejects.toThrow(unavailable);
    await expect(client.onConnectionStatus(() => undefined)).rejects.toThrow(unavailable);
    await expect(client.onUpdaterShow(() => undefined)).rejects.toThrow(unavailable);
    await expect(client.appReady()).resolves.toBeUndefined();
    await expect(client.getAppIcon("com.a")).resolves.toBeNull();
    await expect(client.getProductArt("morvel-one")).resolves.toBeNull();
  });
});

describe("commands", () => {
  it("call the core by name with the argument keys and hand back the checked record", async () => {
    const fake = fakeBridge({
      set_display_settings: () => ({ ...configSample(), extra: true }),
      get_desk_status: () => deskSample(),
      get_accessibility: () => "granted",
      get_app_info: () => ({ appVersion: "0.3.1", anything: [1] }),
      add_custom_profile: () => configSample(),
    });
    install(fake.bridge);
    expect(await client.setDisplaySettings("clock", "cycle")).toEqual(configSample());
    expect(await client.getDeskStatus()).toEqual(deskSample());
    expect(await client.getAccessibility()).toBe("granted");
    expect(await client.getAppInfo()).toEqual({ appVersion: "0.3.1", anything: [1] });
    await client.restoreFirmware("morvel-one");
    await client.addCustomProfile("com.a", null);
    expect(fake.calls).toEqual([
      ["set_display_settings", { defaultView: "clock", secondaryView: "cycle" }],
      ["get_desk_status", {}],
      ["get_accessibility", {}],
      ["get_app_info", {}],
      ["restore_firmware", { product: "morvel-one", board: null }],
      ["add_custom_profile", { appId: "com.a", name: null }],
    ]);
  });

  it("fail with the core's text unchanged, or with the first failed check", async () => {
    const refusal = "Firmware update is in progress; wait for the device to reconnect.";
    install(
      fakeBridge({
        set_brightness: () => Promise.reject(refusal),
        get_config: () => ({ ...configSample(), revision: -1 }),
        list_running_apps: () => [{ id: "a", name: "A" }, { id: 7, name: "B" }],
      }).bridge,
    );
    await expect(client.setBrightness(3)).rejects.toBe(refusal);
    await expect(client.getConfig()).rejects.toThrow("Morvel: invalid config revision.");
    await expect(client.listRunningApps()).rejects.toThrow("Morvel: invalid app id.");
  });

  it("leave unaccepted activity entries out of the log", async () => {
    const kept = activitySample();
    install(fakeBridge({ get_activity_log: () => [{ type: "nope" }, kept] }).bridge);
    expect(await client.getActivityLog(50)).toEqual([kept]);
  });

  it("report ready quietly even when the core refuses", async () => {
    const fake = fakeBridge({ app_ready: () => Promise.reject("no window") });
    install(fake.bridge);
    await expect(client.appReady()).resolves.toBeUndefined();
    expect(fake.calls).toEqual([["app_ready", {}]]);
  });
});

describe("events", () => {
  it("hand checked records to the handler and drop bad payloads and handler failures", async () => {
    const fake = fakeBridge();
    install(fake.bridge);
    const seen: unknown[] = [];
    await client.onConnectionStatus((status) => {
      seen.push(status.connection);
      if (status.connection === "error") throw new Error("page fault");
    });
    fake.push("connection://status", connectionSample());
    fake.push("connection://status", { ...connectionSample(), host: "away" });
    fake.push("connection://status", null);
    expect(() => fake.push("connection://status", { ...connectionSample(), connection: "error" })).not.toThrow();
    expect(seen).toEqual(["connected", "error"]);
  });

  it("pass accepted activity entries as received, and call the show handlers without a payload", async () => {
    const fake = fakeBridge();
    install(fake.bridge);
    const entries: unknown[] = [];
    const shown: unknown[][] = [];
    await client.onActivityEvent((entry) => entries.push(entry));
    await client.onUpdaterShow((...args: unknown[]) => shown.push(args));
    fake.push("activity-log://event", { ...activitySample(), extra: 1 });
    fake.push("activity-log://event", { ...activitySample(), metadata: { action: "dance" } });
    fake.push("updater://show", { anything: 1 });
    expect(entries).toEqual([{ ...activitySample(), extra: 1 }]);
    expect(shown).toEqual([[]]);

    await client.onActivityEvent(() => {
      throw new Error("page fault");
    });
    expect(() => fake.push("activity-log://event", activitySample())).toThrow("page fault");
  });
});

describe("picture caches", () => {
  const png = "data:image/png;base64,iVBORw0KGgo=";

  it("share one call per product picture, keep a rejected picture as null and forget a failed call", async () => {
    let calls = 0;
    const answers: unknown[] = [png, "data:image/jpeg;base64,AAAA", Promise.reject("busy"), png];
    install(
      fakeBridge({
        get_product_art: () => {
          calls += 1;
          return answers.shift();
        },
      }).bridge,
    );
    const [a, b] = await Promise.all([client.getProductArt("p1"), client.getProductArt("p1")]);
    expect([a, b, calls]).toEqual([png, png, 1]);
    expect(await client.getProductArt("p2")).toBeNull();
    expect(await client.getProductArt("p2")).toBeNull();
    expect(await client.getProductArt("p3")).toBeNull();
    expect(await client.getProductArt("p3")).toBe(png);
    expect(calls).toBe(4);
    expect(await client.getProductArt("p4")).toBeNull(); // no answer: null from the core
  });

  it("accept product pictures only as bounded PNG data", async () => {
    const answers = [
      `data:image/png;base64,${"A".repeat(client.PRODUCT_ART_MAX - 22)}`,
      `data:image/png;base64,${"A".repeat(client.PRODUCT_ART_MAX - 21)}`,
      "data:image/png;base64,AA===",
      "data:image/png;base64,",
    ];
    install(fakeBridge({ get_product_art: () => answers.shift() }).bridge);
    const results = [];
    for (const key of ["max", "over", "padding", "empty"]) results.push(await client.getProductArt(key));
    expect(results.map((r) => (r === null ? null : r.length))).toEqual([client.PRODUCT_ART_MAX, null, null, null]);
  });

  it("keep an application icon, but ask again after none", async () => {
    let calls = 0;
    const answers: unknown[] = [null, Promise.reject("gone"), png];
    install(
      fakeBridge({
        get_app_icon: () => {
          calls += 1;
          return answers.shift();
        },
      }).bridge,
    );
    expect(await client.getAppIcon("com.a")).toBeNull();
    expect(await client.getAppIcon("com.a")).toBeNull();
    const [a, b] = await Promise.all([client.getAppIcon("com.a"), client.getAppIcon("com.a")]);
    expect([a, b]).toEqual([png, png]);
    expect(await client.getAppIcon("com.a")).toBe(png);
    expect(calls).toBe(3);
  });
});
