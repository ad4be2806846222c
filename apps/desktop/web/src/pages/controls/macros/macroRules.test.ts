import { describe, expect, it } from "vitest";
import type { ActionCatalogEntry, StepSpec } from "../../../contract";
import { canSaveMacro, leastCertain, macroNameError, newMacroId, stepText } from "./macroRules";

const entry = (id: string, verification: ActionCatalogEntry["verification"]): ActionCatalogEntry => ({
  id,
  slot: "discrete",
  scope: "system",
  verification,
  params: "none",
  availability: "available",
  reason: null,
  runsWhenProtected: true,
});
const CATALOG = [
  entry("systemMute", "confirmed"),
  entry("playPause", "unverified"),
  entry("launch", "started"),
  entry("shortcut", "leastOfSteps"),
];
const act = (action: Extract<StepSpec, { kind: "action" }>["action"]): StepSpec => ({ kind: "action", action });
const wait = (ms: number): StepSpec => ({ kind: "delay", ms });

describe("newMacroId", () => {
  it.each([
    ["Mute & Go!", [], "mute-go"],
    ["Mute & Go!", ["mute-go"], "mute-go-2"],
    ["Mute & Go!", ["mute-go", "mute-go-2", "mute-go-4"], "mute-go-3"],
    ["  --Zoom: Start call--  ", [], "zoom-start-call"],
    ["&&& !!", [], "macro"],
    ["", ["macro"], "macro-2"],
    ["Café Ünïcode", [], "caf-n-code"],
    ["a".repeat(45), [], "a".repeat(40)],
  ])("%j with %j taken gives %j", (name, taken, id) => {
    expect(newMacroId(name, taken.map((existing) => ({ id: existing })))).toBe(id);
  });
});

describe("leastCertain", () => {
  it.each<[string, StepSpec[], string | null]>([
    ["no steps", [], null],
    ["waits only", [wait(100), wait(2000)], null],
    ["unverified beats confirmed", [act({ kind: "systemMute" }), wait(100), act({ kind: "playPause" })], "unverified"],
    ["started beats confirmed", [act({ kind: "systemMute" }), act({ kind: "launch", target: "Notes" })], "started"],
    ["confirmed alone", [act({ kind: "systemMute" })], "confirmed"],
    ["a sum of steps counts as unverified", [act({ kind: "systemMute" }), act({ kind: "shortcut", keys: "Ctrl+K" })], "unverified"],
    ["an action the catalog lacks counts as unverified", [act({ kind: "micMute" })], "unverified"],
  ])("%s", (_, steps, least) => {
    expect(leastCertain(steps, CATALOG)).toBe(least);
  });

  it("counts every action as unverified without a catalog", () => {
    expect(leastCertain([act({ kind: "systemMute" })], [])).toBe("unverified");
  });
});

describe("stepText", () => {
  it.each<[StepSpec, string]>([
    [wait(250), "Wait 250 ms"],
    [act({ kind: "shortcut", keys: "Ctrl+Shift+T" }), "Keyboard shortcut: Ctrl+Shift+T"],
    [act({ kind: "launch", target: "Notes" }), "Launch app: Notes"],
    [act({ kind: "appMute", app: "zoom.exe" }), "App mute: zoom.exe"],
    [act({ kind: "playPause" }), "Play / Pause"],
    [act({ kind: "systemMute" }), "Mute"],
  ])("%j reads %j", (step, text) => {
    expect(stepText(step)).toBe(text);
  });
});

describe("the macro's name and saving", () => {
  it.each([
    ["Mute & Go", null],
    ["", null],
    ["   ", null],
    ["x".repeat(32), null],
    [` ${"x".repeat(32)} `, null],
    ["x".repeat(33), "A label is at most 32 characters."],
    ["Café ÿ", null],
    ["Rocket 🚀", "A label can only use Latin-1 letters (no emoji or other scripts)."],
    ["Tab\there", "A label can only use Latin-1 letters (no emoji or other scripts)."],
    ["Ā", "A label can only use Latin-1 letters (no emoji or other scripts)."],
  ])("%j: %j", (name, error) => {
    expect(macroNameError(name)).toBe(error);
  });

  it.each<[string, StepSpec[], boolean]>([
    ["Go", [wait(100), act({ kind: "playPause" })], true],
    ["Go", [wait(100), wait(200)], false],
    ["Go", [], false],
    ["  ", [act({ kind: "playPause" })], false],
    ["x".repeat(33), [act({ kind: "playPause" })], false],
  ])("%j with %j can be saved: %s", (name, steps, saves) => {
    expect(canSaveMacro(name, steps)).toBe(saves);
  });
});
