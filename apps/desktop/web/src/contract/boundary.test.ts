import { describe, expect, it } from "vitest";

// Every source file of the web interface, by path relative to this folder.
const sources = import.meta.glob<string>(["../**/*.ts", "../**/*.tsx", "!../**/*.test.ts"], {
  query: "?raw",
  import: "default",
  eager: true,
});

// The bridge modules, and the bridge object itself, are reached only by the
// command client, the splash page (which only listens) and the bridge
// modules' own folder.
const ALLOWED = [/^\.\.\/native\//, /^\.\/client\.ts$/, /^\.\.\/splash\//];
const BRIDGE_USE = /native\/(core|event)|__MORVEL__/;

describe("the main page's pages", () => {
  it("never touch the bridge directly", () => {
    const paths = Object.keys(sources);
    expect(paths).toContain("../main/AppShell.tsx");
    const offenders = paths.filter((path) => !ALLOWED.some((allowed) => allowed.test(path)) && BRIDGE_USE.test(sources[path]));
    expect(offenders).toEqual([]);
  });
});
