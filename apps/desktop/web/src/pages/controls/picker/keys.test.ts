import { describe, expect, it } from "vitest";
import { recordKey, type KeyPress } from "./keys";

const press = (key: string, code: string, held: Partial<KeyPress> = {}): KeyPress => ({
  key,
  code,
  ctrl: false,
  alt: false,
  shift: false,
  meta: false,
  altGraph: false,
  ...held,
});

const recorded = (value: string) => ({ kind: "record", value });

describe("recording a shortcut", () => {
  it.each([
    ["a letter, upper-cased", press("t", "KeyT", { ctrl: true, shift: true }), recorded("Ctrl+Shift+T")],
    ["every modifier in its order", press("k", "KeyK", { meta: true, shift: true, alt: true, ctrl: true }), recorded("Ctrl+Alt+Shift+Meta+K")],
    ["a shifted digit by its key", press("!", "Digit1", { shift: true }), recorded("Shift+1")],
    ["a shifted zero", press(")", "Digit0", { shift: true, ctrl: true }), recorded("Ctrl+Shift+0")],
    ["a shifted bracket", press("{", "BracketLeft", { shift: true }), recorded("Shift+[")],
    ["the tilde as the backquote", press("~", "Backquote", { shift: true }), recorded("Shift+`")],
    ["a plain bracket and backquote", press("]", "BracketRight", { alt: true }), recorded("Alt+]")],
    ["the space bar", press(" ", "Space", { ctrl: true }), recorded("Ctrl+Space")],
    ["an arrow", press("ArrowLeft", "ArrowLeft", { meta: true }), recorded("Meta+Left")],
    ["a named key", press("PageDown", "PageDown"), recorded("PageDown")],
    ["Shift with Escape", press("Escape", "Escape", { shift: true }), recorded("Shift+Escape")],
    ["Escape alone cancels", press("Escape", "Escape"), { kind: "cancel" }],
    ["a modifier alone waits", press("Control", "ControlLeft", { ctrl: true }), { kind: "ignore" }],
    ["Meta alone waits", press("Meta", "MetaLeft", { meta: true }), { kind: "ignore" }],
    ["the minus key is refused", press("-", "Minus"), { kind: "refuse" }],
    ["a shifted digit elsewhere on the keyboard is refused", press("!", "Slash", { shift: true }), { kind: "refuse" }],
    ["a shifted character without Shift is refused", press("!", "Digit1"), { kind: "refuse" }],
    ["a letter typed with AltGraph is refused", press("q", "KeyQ", { altGraph: true }), { kind: "refuse" }],
    ["a letter outside ASCII is refused", press("é", "Digit2"), { kind: "refuse" }],
  ])("%s", (_, key, expected) => {
    expect(recordKey(key, false)).toEqual(expected);
  });

  it("names F1 to F20, and up to F24 on Windows", () => {
    const fkey = (n: number, windows: boolean) => recordKey(press(`F${n}`, `F${n}`, { ctrl: true }), windows);
    expect(fkey(1, false)).toEqual(recorded("Ctrl+F1"));
    expect(fkey(20, false)).toEqual(recorded("Ctrl+F20"));
    expect(fkey(21, false)).toEqual({ kind: "refuse" });
    expect(fkey(24, true)).toEqual(recorded("Ctrl+F24"));
    expect(fkey(25, true)).toEqual({ kind: "refuse" });
    expect(recordKey(press("F0", "F0"), true)).toEqual({ kind: "refuse" });
  });
});
