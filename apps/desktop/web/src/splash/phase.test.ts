import { describe, expect, it } from "vitest";
import { phaseText, versionText } from "./phase";

describe("splash lines", () => {
  it.each([
    ["looking", "Looking for your Morvel"],
    ["starting", "Starting"],
    ["", "Starting"],
    [null, "Starting"],
    ["Looking", "Starting"],
    [42, "Starting"],
  ])("phase %j reads %s", (phase, expected) => {
    expect(phaseText(phase)).toBe(expected);
  });

  it("shows the version, or nothing after the word without one", () => {
    expect(versionText("0.3.1")).toBe("Version 0.3.1");
    expect(versionText(null)).toBe("Version ");
  });
});
