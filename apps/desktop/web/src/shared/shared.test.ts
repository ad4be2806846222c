import { describe, expect, it } from "vitest";
import { formatText, texts } from "./texts";
import { applyTheme, readTheme, resolveTheme, setTheme, THEME_KEY, type ThemeEnvironment } from "./theme";

describe("text table", () => {
  // Every leaf is a text, one of the numbered three-step lists, or the one
  // function; an empty text or a stray value would show as a blank.
  function leaves(node: unknown, path: string): Array<[string, unknown]> {
    if (typeof node !== "object" || node === null || Array.isArray(node)) return [[path, node]];
    return Object.entries(node).flatMap(([key, value]) => leaves(value, path ? `${path}.${key}` : key));
  }

  it("holds only non-empty texts, the three-step lists and the step function", () => {
    const odd = leaves(texts, "").filter(([path, value]) => {
      if (typeof value === "string") return value.length === 0;
      if (Array.isArray(value)) return value.length !== 3 || value.some((entry) => typeof entry !== "string" || entry === "");
      return path !== "display.brightness.step";
    });
    expect(odd).toEqual([]);
    expect(texts.display.brightness.step(4)).toBe("Step 4");
  });
});

describe("formatText", () => {
  it.each([
    ["Version {version}", { version: "0.3.1" }, "Version 0.3.1"],
    ["Version {version}", { version: "" }, "Version "],
    ["{a} and {a} of {b}", { a: 1, b: "x" }, "1 and 1 of x"],
    ["{missing} stays", {}, "{missing} stays"],
    ["{ spaced } and {} stay", { spaced: "no" }, "{ spaced } and {} stay"],
    ["{constructor}", {}, "{constructor}"],
  ])("%s with %j gives %s", (template, values, expected) => {
    expect(formatText(template, values)).toBe(expected);
  });
});

function environment(stored: string | null, prefersDark: boolean, failing = false) {
  const store = new Map<string, string>();
  if (stored !== null) store.set(THEME_KEY, stored);
  const classes = new Set<string>();
  const env: ThemeEnvironment = {
    storage: {
      getItem: (key) => {
        if (failing) throw new Error("storage refused");
        return store.get(key) ?? null;
      },
      setItem: (key, value) => {
        if (failing) throw new Error("storage refused");
        store.set(key, value);
      },
      removeItem: (key) => {
        if (failing) throw new Error("storage refused");
        store.delete(key);
      },
    },
    prefersDark: () => prefersDark,
    root: {
      classList: {
        toggle: (name: string, force?: boolean) => {
          if (force) classes.add(name);
          else classes.delete(name);
          return classes.has(name);
        },
      },
    },
  };
  return { env, store, classes };
}

describe("theme store", () => {
  it.each([
    // stored, system prefers dark, read, applied
    ["light", true, "light", "light"],
    ["dark", false, "dark", "dark"],
    [null, true, "system", "dark"],
    [null, false, "system", "light"],
    ["system", true, "system", "dark"],
    ["Dark", false, "system", "light"],
  ] as const)("stored %s with dark system %s reads %s and applies %s", (stored, dark, read, applied) => {
    const { env, classes } = environment(stored, dark);
    expect(readTheme(env)).toBe(read);
    expect(resolveTheme(readTheme(env), env)).toBe(applied);
    expect(applyTheme(env)).toBe(applied);
    expect(classes.has("dark")).toBe(applied === "dark");
  });

  it("reads a failing storage as following the system", () => {
    const { env } = environment("dark", false, true);
    expect(readTheme(env)).toBe("system");
    expect(() => setTheme("dark", env)).not.toThrow();
  });

  it("stores a choice and forgets it for system", () => {
    const { env, store, classes } = environment(null, false);
    setTheme("dark", env);
    expect(store.get(THEME_KEY)).toBe("dark");
    expect(classes.has("dark")).toBe(true);
    setTheme("system", env);
    expect(store.has(THEME_KEY)).toBe(false);
    expect(classes.has("dark")).toBe(false);
  });
});
