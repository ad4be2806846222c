import { describe, expect, it } from "vitest";
import type { ActionCatalogEntry, MacroSpec, ProfileConfig } from "../../../contract";
import {
  NOT_SET,
  WAIT,
  buildStep,
  complete,
  initialChoice,
  initialFields,
  labelError,
  labelHint,
  offeredGroups,
  offersNotSet,
  saveRequest,
  stepTarget,
  waitValue,
  type ControlToken,
  type Fields,
  type PickerTarget,
} from "./rules";
import { bindingSummary, needsAppInFront, type BindingSpec } from "./specs";

type Entry = [string, ActionCatalogEntry["slot"], ActionCatalogEntry["scope"], ActionCatalogEntry["params"]];
const ENTRIES: Entry[] = [
  ["systemVolume", "rotate", "system", "none"],
  ["appVolume", "rotate", "app", "app"],
  ["knobShortcuts", "rotate", "keyboard", "shortcutPair"],
  ["playPause", "discrete", "media", "none"],
  ["systemMute", "discrete", "system", "none"],
  ["micMute", "discrete", "system", "none"],
  ["appMute", "discrete", "app", "app"],
  ["shortcut", "discrete", "keyboard", "shortcut"],
  ["launch", "discrete", "launch", "target"],
  ["macro", "discrete", "macro", "macro"],
];
const CATALOG: ActionCatalogEntry[] = ENTRIES.map(([id, slot, scope, params]) => ({
  id,
  slot,
  scope,
  params,
  verification: "confirmed",
  availability: "available",
  reason: null,
  runsWhenProtected: true,
}));
const MACROS: MacroSpec[] = [
  { id: "tabs", name: "Tab dance", steps: [{ kind: "delay", ms: 100 }, { kind: "action", action: { kind: "shortcut", keys: "Ctrl+Tab" } }] },
  { id: "quiet", name: "Quiet", steps: [{ kind: "action", action: { kind: "systemMute" } }] },
];
const PROFILE = { id: "code", name: "Code", apps: ["code", "com.microsoft.vscode"] } as ProfileConfig;

const target = (control: ControlToken, spec: BindingSpec | null = null, label: string | null = null): PickerTarget => ({
  profile: PROFILE,
  control,
  name: "Row",
  spec,
  label,
});
const fields = (over: Partial<Fields> = {}): Fields => ({ ...initialFields(target("press")), ...over });

describe("the label rule", () => {
  it.each([
    ["", null, "Optional. Morvel picks one when empty."],
    ["Ten chars!", null, "Optional. Morvel picks one when empty."],
    ["Eleven char", null, "Labels over about 10 characters may fade on the device."],
    ["x".repeat(32), null, "Labels over about 10 characters may fade on the device."],
    ["x".repeat(33), "A label is at most 32 characters.", "A label is at most 32 characters."],
    ["Café ÿ ¡", null, "Optional. Morvel picks one when empty."],
    ["Go 🚀", "A label can only use Latin-1 letters (no emoji or other scripts).", null],
    ["Tab\t", "A label can only use Latin-1 letters (no emoji or other scripts).", null],
    ["Ω", "A label can only use Latin-1 letters (no emoji or other scripts).", null],
    ["\u00a0nbsp\u009f", "A label can only use Latin-1 letters (no emoji or other scripts).", null],
  ])("%j", (text, error, hint) => {
    expect(labelError(text)).toBe(error);
    expect(labelHint(text)).toBe(hint ?? error);
  });

  it("counts code points, not UTF-16 units", () => {
    expect(labelError("é".repeat(32))).toBeNull();
    expect(labelError("é".repeat(31) + "🚀")).toBe("A label can only use Latin-1 letters (no emoji or other scripts).");
  });
});

describe("the binding summary", () => {
  it.each<[BindingSpec | null, string]>([
    [null, "Not set"],
    [{ kind: "shortcut", keys: "Ctrl+Shift+T" }, "Keyboard shortcut: Ctrl+Shift+T"],
    [{ kind: "launch", target: "Notes" }, "Launch app: Notes"],
    [{ kind: "appMute", app: "zoom.us" }, "App mute: zoom.us"],
    [{ kind: "appVolume", app: "spotify", label: "Spot" }, "App volume: spotify"],
    [{ kind: "shortcuts", cw: "Ctrl+Tab", ccw: "Ctrl+Shift+Tab", label: "Tabs" }, "Two shortcuts (one per direction): Ctrl+Tab / Ctrl+Shift+Tab"],
    [{ kind: "macro", id: "tabs" }, "Macro: Tab dance"],
    [{ kind: "macro", id: "gone" }, "Macro: gone"],
    [{ kind: "systemVolume" }, "System volume"],
    [{ kind: "playPause" }, "Play / Pause"],
  ])("%j", (spec, summary) => {
    expect(bindingSummary(spec, MACROS)).toBe(summary);
  });
});

describe("which tests wait for the app in front", () => {
  it.each<[BindingSpec, readonly ActionCatalogEntry[], boolean]>([
    [{ kind: "shortcuts", cw: "A", ccw: "B", label: "L" }, CATALOG, true],
    [{ kind: "systemVolume" }, CATALOG, false],
    [{ kind: "appVolume", app: "x" }, CATALOG, false],
    [{ kind: "shortcut", keys: "A" }, CATALOG, true],
    [{ kind: "shortcut", keys: "A" }, [], true],
    [{ kind: "launch", target: "Notes" }, CATALOG, false],
    [{ kind: "playPause" }, [], false],
    [{ kind: "macro", id: "tabs" }, CATALOG, true],
    [{ kind: "macro", id: "quiet" }, CATALOG, false],
    [{ kind: "macro", id: "gone" }, CATALOG, false],
  ])("%j", (spec, catalog, expected) => {
    expect(needsAppInFront(spec, catalog, MACROS)).toBe(expected);
  });
});

describe("the picker's choices", () => {
  const offered = (t: PickerTarget) => offeredGroups(CATALOG, t).map((group) => [group.scope, group.entries.map((e) => e.id)]);

  it("offers knob entries to the knob rows, only the pair when held, and no macro to a step", () => {
    expect(offered(target("rotate"))).toEqual([["system", ["systemVolume"]], ["app", ["appVolume"]], ["keyboard", ["knobShortcuts"]]]);
    expect(offered(target("heldRotate"))).toEqual([["keyboard", ["knobShortcuts"]]]);
    expect(offered(target("button1Press"))).toEqual([
      ["system", ["systemMute", "micMute"]],
      ["app", ["appMute"]],
      ["media", ["playPause"]],
      ["keyboard", ["shortcut"]],
      ["launch", ["launch"]],
      ["macro", ["macro"]],
    ]);
    expect(offered(stepTarget()).map(([scope]) => scope)).toEqual(["system", "app", "media", "keyboard", "launch"]);
    expect([target("rotate"), target("heldRotate"), target("hold"), stepTarget()].map(offersNotSet)).toEqual([false, true, true, false]);
  });

  it("starts from the current binding, or the pair with its default label when held rotate is unset", () => {
    expect(initialChoice(target("heldRotate"))).toBe("knobShortcuts");
    expect(initialFields(target("heldRotate")).label).toBe("Hold + rotate");
    expect(initialChoice(target("hold"))).toBe(NOT_SET);
    expect(initialChoice(target("rotate", { kind: "shortcuts", cw: "A", ccw: "B", label: "Zoom" }))).toBe("knobShortcuts");
    expect(initialFields(target("rotate", { kind: "shortcuts", cw: "A", ccw: "B", label: "Zoom" }))).toMatchObject({ cw: "A", ccw: "B", label: "Zoom" });
    expect(initialFields(target("rotate", { kind: "appVolume", app: "spotify" }))).toMatchObject({ app: "spotify", label: "" });
    expect(initialFields(target("rotate", { kind: "appVolume", app: "x", label: "Music" })).label).toBe("Music");
    // Without an app of its own the profile's first app fills the field.
    expect(initialFields(target("press", { kind: "shortcut", keys: "Ctrl+K" }, "Find"))).toMatchObject({
      keys: "Ctrl+K",
      label: "Find",
      app: "code",
      wait: "500",
    });
  });

  it("waits are whole milliseconds from 50 to 2000", () => {
    expect(["49", "50", "2000", "2001", "50.5", "", "1e3", " 500 "].map(waitValue)).toEqual([null, 50, 2000, null, null, null, null, 500]);
  });
});

describe("when a choice can be saved", () => {
  it.each<[string, PickerTarget, string, Partial<Fields>, boolean]>([
    ["an app needs a name", target("press"), "appMute", { app: "  " }, false],
    ["an app", target("press"), "appMute", { app: "zoom" }, true],
    ["a shortcut needs keys", target("press"), "shortcut", { keys: "" }, false],
    ["a pair needs both keys", target("rotate"), "knobShortcuts", { cw: "A", ccw: "", label: "L" }, false],
    ["a pair needs a label", target("rotate"), "knobShortcuts", { cw: "A", ccw: "B", label: " " }, false],
    ["a pair", target("rotate"), "knobShortcuts", { cw: "A", ccw: "B", label: "L" }, true],
    ["a launch needs a target", target("press"), "launch", { target: "" }, false],
    ["a macro that exists", target("press"), "macro", { macroId: "quiet" }, true],
    ["a macro that does not", target("press"), "macro", { macroId: "gone" }, false],
    ["a label over 32 blocks", target("press"), "playPause", { label: "x".repeat(33) }, false],
    ["an emoji label blocks", target("press"), "playPause", { label: "🎵" }, false],
    ["an 11-character label saves", target("press"), "playPause", { label: "x".repeat(11) }, true],
    ["a hidden label does not block", target("rotate"), "systemVolume", { label: "🎵" }, true],
    ["Not set on a slot", target("hold"), NOT_SET, {}, true],
    ["Not set is no step", stepTarget(), NOT_SET, {}, false],
    ["a wait of 49", stepTarget(), WAIT, { wait: "49" }, false],
    ["a wait of 2000", stepTarget(), WAIT, { wait: "2000" }, true],
    ["a wait is no binding", target("press"), WAIT, {}, false],
    ["an entry the catalog lacks", target("press"), "nextTrack", {}, false],
  ])("%s", (_, t, choice, over, expected) => {
    expect(complete(t, choice, fields(over), CATALOG, MACROS)).toBe(expected);
  });

  it("refuses an entry that is not available", () => {
    const catalog = CATALOG.map((entry) => (entry.id === "playPause" ? { ...entry, availability: "unavailable" as const } : entry));
    expect(complete(target("press"), "playPause", fields(), catalog, MACROS)).toBe(false);
  });
});

describe("what saving sends", () => {
  it.each<[string, PickerTarget, string, Partial<Fields>, unknown]>([
    ["a rotate pair, label trimmed, keys as typed", target("rotate"), "knobShortcuts", { cw: " Ctrl+Tab", ccw: "Ctrl+Shift+Tab ", label: " Tabs " },
      { command: "set_rotate", rotate: { kind: "shortcuts", cw: " Ctrl+Tab", ccw: "Ctrl+Shift+Tab ", label: "Tabs" } }],
    ["app volume without a label", target("rotate"), "appVolume", { app: " spotify ", label: "  " },
      { command: "set_rotate", rotate: { kind: "appVolume", app: " spotify " } }],
    ["app volume with a label", target("rotate"), "appVolume", { app: "spotify", label: "Music " },
      { command: "set_rotate", rotate: { kind: "appVolume", app: "spotify", label: "Music" } }],
    ["system volume", target("rotate"), "systemVolume", { label: "ignored" }, { command: "set_rotate", rotate: { kind: "systemVolume" } }],
    ["held rotate keeps its first label", target("heldRotate"), "knobShortcuts", { cw: "A", ccw: "B", label: "typed" },
      { command: "set_held_rotate", rotate: { kind: "shortcuts", cw: "A", ccw: "B", label: "Hold + rotate" } }],
    ["held rotate Not set", target("heldRotate"), NOT_SET, {}, { command: "set_held_rotate", rotate: null }],
    ["a shortcut", target("button1Press"), "shortcut", { keys: "Ctrl+Shift+T", label: " Tabs" },
      { command: "set_binding", control: "button1Press", slot: { action: { kind: "shortcut", keys: "Ctrl+Shift+T" }, label: "Tabs" } }],
    ["a launch", target("hold"), "launch", { target: " Notes ", label: "" },
      { command: "set_binding", control: "hold", slot: { action: { kind: "launch", target: " Notes " }, label: null } }],
    ["an app mute", target("press"), "appMute", { app: "zoom.us", label: "Zoom" },
      { command: "set_binding", control: "press", slot: { action: { kind: "appMute", app: "zoom.us" }, label: "Zoom" } }],
    ["a macro", target("button3Hold"), "macro", { macroId: "quiet", label: "" },
      { command: "set_binding", control: "button3Hold", slot: { action: { kind: "macro", id: "quiet" }, label: null } }],
    ["a plain action", target("press"), "micMute", { label: "Mic" },
      { command: "set_binding", control: "press", slot: { action: { kind: "micMute" }, label: "Mic" } }],
    ["Not set drops a hidden label", target("press", null, "Old"), NOT_SET, {},
      { command: "set_binding", control: "press", slot: { action: null, label: null } }],
  ])("%s", (_, t, choice, over, expected) => {
    expect(saveRequest(t, choice, { ...initialFields(t), ...over }, CATALOG)).toEqual(expected);
  });

  it("makes steps of waits and actions", () => {
    expect(buildStep(WAIT, fields({ wait: "750" }))).toEqual({ kind: "delay", ms: 750 });
    expect(buildStep("shortcut", fields({ keys: "Ctrl+C" }))).toEqual({ kind: "action", action: { kind: "shortcut", keys: "Ctrl+C" } });
    expect(buildStep(WAIT, fields({ wait: "50.5" }))).toBeNull();
  });
});
