import { afterEach, describe, expect, it, vi } from "vitest";
import type { NativeBridge, NativeEvent } from "./bridge";
import { BRIDGE_MISSING, invoke } from "./core";
import { listen } from "./event";

function install(bridge: NativeBridge | undefined) {
  vi.stubGlobal("window", { __MORVEL__: bridge });
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("invoke", () => {
  it("passes the command and its arguments and resolves with the answer", async () => {
    const calls: Array<[string, unknown]> = [];
    install({
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        return { connection: "connected" };
      },
      listen: async () => 1,
      unlisten: async () => undefined,
    });
    await expect(invoke("get_connection_status")).resolves.toEqual({ connection: "connected" });
    await invoke("set_brightness", { step: 3 });
    expect(calls).toEqual([
      ["get_connection_status", {}],
      ["set_brightness", { step: 3 }],
    ]);
  });

  it("rejects with the core's text unchanged", async () => {
    const text = "unknown display mode: \u201cwide\u201d";
    install({
      invoke: () => Promise.reject(text),
      listen: async () => 1,
      unlisten: async () => undefined,
    });
    await expect(invoke("set_display_mode", { mode: "wide" })).rejects.toBe(text);
  });

  it("rejects without a bridge instead of throwing", async () => {
    install(undefined);
    await expect(invoke("app_ready")).rejects.toThrow(BRIDGE_MISSING);
  });
});

describe("listen", () => {
  it("hands events to the handler and ends the subscription by its id", async () => {
    let handler: ((event: NativeEvent) => void) | undefined;
    const ended: number[] = [];
    install({
      invoke: async () => null,
      listen: async (_event, fn) => {
        handler = fn;
        return 7;
      },
      unlisten: async (id) => {
        ended.push(id);
      },
    });
    const seen: unknown[] = [];
    const stop = await listen("desk://status", (event) => seen.push(event.payload));
    handler?.({ event: "desk://status", id: 7, payload: { volume: 3 } });
    stop();
    expect(seen).toEqual([{ volume: 3 }]);
    expect(ended).toEqual([7]);
  });

  it("fails when the bridge refuses the subscription", async () => {
    install({
      invoke: async () => null,
      listen: () => Promise.reject("plugin:event|listen is not allowed in this window"),
      unlisten: async () => undefined,
    });
    await expect(listen("x", () => undefined)).rejects.toBe("plugin:event|listen is not allowed in this window");
  });
});
