import { describe, expect, it } from "vitest";
import { config as checkConfig } from "../contract/config";
import { connectionStatus } from "../contract/device";
import { configSample, connectionSample, identitySample, profileSample, slotSample } from "../contract/samples";
import { nextFlag, type FlagEvent, type StaleFlag } from "./accessibility";
import { deviceReadiness, errorText, hasCapability, identityReady, needsAccessibility, supportsGesture, type GestureKey } from "./capabilities";

type Fields = Record<string, unknown>;

function status(caps: string[], fields: Fields = {}, identity: Fields | null = {}) {
  const device = { ...connectionSample().device, identity: identity === null ? null : { ...identitySample(), ...identity } };
  return connectionStatus({ ...connectionSample(), device, capabilities: caps, ...fields });
}

describe("device tests", () => {
  it.each([
    // capabilities, status fields, identity fields, hasCapability(deskStatusV1), identityReady, readiness
    [["deskStatusV1"], {}, {}, true, true, "ready"],
    [["deskStatusV1"], { connection: "incompatible" }, {}, false, false, "offline"],
    [["deskStatusV1"], {}, { known: false }, false, false, "unknown"],
    [["deskStatusV1"], {}, null, false, false, "pending"],
    [["deskStatusV1"], { device: null }, {}, false, false, "pending"],
    [["productIdentityV1"], {}, { source: "chip" }, false, false, "attention"],
    [["productIdentityV1"], {}, { source: "legacy" }, false, true, "ready"],
    [[], {}, { source: "legacy" }, false, true, "ready"],
    [["productIdentityV1", "idleLifeV1"], {}, { source: "build" }, false, true, "ready"],
  ] as const)("%j %j %j", (caps, fields, identity, desk, ready, readiness) => {
    const connection = status([...caps], fields, identity);
    expect(hasCapability(connection, "deskStatusV1")).toBe(desk);
    expect(identityReady(connection)).toBe(ready);
    expect(deviceReadiness(connection)).toBe(readiness);
  });

  it("knows nothing before the first status", () => {
    expect(hasCapability(null, "deskStatusV1")).toBe(false);
    expect(identityReady(null)).toBe(false);
    expect(deviceReadiness(null)).toBe("offline");
  });
});

describe("supportsGesture", () => {
  const keys: GestureKey[] = [
    "rotate",
    "heldRotate",
    "press",
    "doublePress",
    "hold",
    "button1",
    "button2Hold",
  ];
  it.each([
    [[], []],
    [["buttonInputV1", "heldRotationV1", "doublePressV1", "contextButtonsV1"], []],
    [["physicalInputV1"], ["rotate"]],
    [["physicalInputV1", "buttonInputV1"], ["rotate", "press", "hold"]],
    [["physicalInputV1", "buttonInputV1", "heldRotationV1"], ["rotate", "heldRotate", "press", "hold"]],
    [["physicalInputV1", "heldRotationV1", "doublePressV1"], ["rotate"]],
    [["physicalInputV1", "buttonInputV1", "doublePressV1"], ["rotate", "press", "doublePress", "hold"]],
    [["physicalInputV1", "contextButtonsV1"], ["rotate", "button1", "button2Hold"]],
  ])("with %j supports %j", (caps, supported) => {
    const connection = status(caps);
    expect(keys.filter((key) => supportsGesture(connection, key))).toEqual(supported);
  });

  it("supports nothing on an unknown device", () => {
    expect(supportsGesture(status(["physicalInputV1"], {}, { known: false }), "rotate")).toBe(false);
  });
});

describe("errorText", () => {
  it.each([
    [new Error("Morvel: invalid config."), "Morvel: invalid config."],
    ["device runtime is not available", "device runtime is not available"],
    [42, "42"],
    [null, "null"],
  ])("%j reads %j", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});

describe("needsAccessibility", () => {
  const shortcut = { kind: "shortcut", keys: "cmd+c" };
  const withProfile = (profile: Fields, macros: unknown[] = []) =>
    checkConfig({ ...configSample(), macros, profiles: [{ ...profileSample(), ...profile }] });
  const untouched = { ...slotSample(), action: shortcut, overridden: false };
  const plain = {
    custom: false,
    rotate: { spec: { kind: "systemVolume" }, deviceLabel: "Volume", overridden: false },
    heldRotate: null,
    press: untouched,
    hold: untouched,
    buttons: [
      { press: untouched, hold: untouched },
      { press: untouched, hold: "pin" },
      { press: untouched, hold: untouched },
    ],
  };
  const macro = (kind: string) => ({
    id: "m1",
    name: "M",
    steps: [{ kind: "delay", ms: 50 }, { kind: "action", action: kind === "shortcut" ? shortcut : { kind } }],
  });
  const macroSlot = { ...slotSample(), action: { kind: "macro", id: "m1" }, overridden: true };

  it.each([
    ["built-in shortcuts the user never changed", withProfile(plain), false],
    ["an overridden shortcut", withProfile({ ...plain, hold: { ...untouched, overridden: true } }), true],
    ["a shortcut in a custom profile", withProfile({ ...plain, custom: true }), true],
    ["an overridden launch", withProfile({ ...plain, press: { ...untouched, action: { kind: "launch", target: "Notes" }, overridden: true } }), false],
    ["a bound macro with a shortcut step", withProfile({ ...plain, press: macroSlot }, [macro("shortcut")]), true],
    ["a bound macro without one", withProfile({ ...plain, press: macroSlot }, [macro("playPause")]), false],
    ["an overridden knob shortcut pair", withProfile({ ...plain, rotate: { spec: { kind: "shortcuts", cw: "a", ccw: "b", label: "X" }, deviceLabel: "X", overridden: true } }), true],
    ["a built-in knob shortcut pair", withProfile({ ...plain, rotate: { spec: { kind: "shortcuts", cw: "a", ccw: "b", label: "X" }, deviceLabel: "X", overridden: false } }), false],
    ["any held-rotate shortcut pair", withProfile({ ...plain, heldRotate: { kind: "shortcuts", cw: "a", ccw: "b", label: "X" } }), true],
  ])("%s: %s", (_what, config, expected) => {
    expect(needsAccessibility(config)).toBe(expected);
  });

  it("is false without a configuration", () => {
    expect(needsAccessibility(null)).toBe(false);
  });
});

describe("the accessibility stale flag", () => {
  const missing = (returned: boolean) => ({ kind: "reading", state: "missing", returned }) as const;
  it.each<[StaleFlag, FlagEvent, StaleFlag]>([
    ["fresh", { kind: "asked" }, "tried"],
    ["tried", { kind: "asked" }, "tried"],
    ["stale", { kind: "asked" }, "stale"],
    ["tried", missing(true), "stale"],
    ["fresh", missing(true), "fresh"],
    ["tried", missing(false), "tried"],
    ["stale", missing(false), "stale"],
    ["stale", { kind: "reading", state: "granted", returned: false }, "fresh"],
    ["tried", { kind: "reading", state: "notApplicable", returned: true }, "fresh"],
    ["stale", { kind: "reset" }, "fresh"],
  ])("%s after %j is %s", (flag, event, next) => {
    expect(nextFlag(flag, event)).toBe(next);
  });
});
