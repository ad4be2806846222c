// A key press as the shortcut text the core reads ("Ctrl+Shift+T"): the held
// modifiers in a fixed order and one key name. Only keys with a name the
// core knows are recorded.

export interface KeyPress {
  key: string;
  code: string;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
  altGraph: boolean;
}

export type Recorded =
  | { kind: "ignore" }
  | { kind: "cancel" }
  | { kind: "refuse" }
  | { kind: "record"; value: string };

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta"]);

const NAMED: Record<string, string> = {
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  Enter: "Enter",
  Tab: "Tab",
  Escape: "Escape",
  Backspace: "Backspace",
  Delete: "Delete",
  Home: "Home",
  End: "End",
  PageUp: "PageUp",
  PageDown: "PageDown",
};

// What Shift makes of a digit or bracket key, by the key's place on the
// keyboard: the shortcut names the key, not the character it typed.
const SHIFTED: Record<string, [string, string]> = {
  "!": ["Digit1", "1"],
  "@": ["Digit2", "2"],
  "#": ["Digit3", "3"],
  $: ["Digit4", "4"],
  "%": ["Digit5", "5"],
  "^": ["Digit6", "6"],
  "&": ["Digit7", "7"],
  "*": ["Digit8", "8"],
  "(": ["Digit9", "9"],
  ")": ["Digit0", "0"],
  "{": ["BracketLeft", "["],
  "}": ["BracketRight", "]"],
  "~": ["Backquote", "`"],
};

export function keyName(press: Pick<KeyPress, "key" | "code" | "shift">, windows: boolean): string | null {
  const { key, code, shift } = press;
  if (key === " " || code === "Space") return "Space";
  const named = NAMED[key];
  if (named) return named;
  if (/^[A-Za-z0-9`[\]]$/.test(key)) return key.toUpperCase();
  const shifted = SHIFTED[key];
  if (shift && shifted && shifted[0] === code) return shifted[1];
  const fkey = /^F([1-9][0-9]?)$/.exec(key);
  if (fkey && Number(fkey[1]) <= (windows ? 24 : 20)) return key;
  return null;
}

export function recordKey(press: KeyPress, windows: boolean): Recorded {
  if (MODIFIER_KEYS.has(press.key)) return { kind: "ignore" };
  if (press.key === "Escape" && !press.ctrl && !press.alt && !press.shift && !press.meta) return { kind: "cancel" };
  const name = keyName(press, windows);
  if (name === null || press.altGraph) return { kind: "refuse" };
  const held = [press.ctrl && "Ctrl", press.alt && "Alt", press.shift && "Shift", press.meta && "Meta"].filter(Boolean);
  return { kind: "record", value: [...held, name].join("+") };
}

export function keyPressOf(event: KeyboardEvent): KeyPress {
  return {
    key: event.key,
    code: event.code,
    ctrl: event.ctrlKey,
    alt: event.altKey,
    shift: event.shiftKey,
    meta: event.metaKey,
    altGraph: event.getModifierState?.("AltGraph") ?? false,
  };
}

// The browser's word for the system it runs on.
export function onWindows(): boolean {
  const agent = navigator as Navigator & { userAgentData?: { platform?: string } };
  const platform = agent.userAgentData?.platform ?? navigator.platform ?? "";
  return /^win/i.test(platform);
}
