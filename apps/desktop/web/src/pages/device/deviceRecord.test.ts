import { describe, expect, it } from "vitest";
import { compareBuild, deviceBuild, protocolText } from "./deviceRecord";
import type { DeviceInfo } from "../../contract";

const device = (build: unknown) => ({ identity: null, presentation: null, build }) as DeviceInfo;

describe("the device record read defensively", () => {
  it.each([
    [{ sourceId: "fa267e03eced", dirty: true }, { sourceId: "fa267e03eced", dirty: true }],
    [{ sourceId: null, dirty: true }, { sourceId: null, dirty: true }],
    [{ sourceId: 12, dirty: "yes" }, { sourceId: null, dirty: false }],
    [null, null],
    ["build", null],
    [[1, 2], null],
  ])("build %j", (build, expected) => {
    expect(deviceBuild(device(build))).toEqual(expected);
  });

  it.each([
    [{ major: 0, minor: 3 }, "0.3"],
    [{ major: 1, minor: -1 }, null],
    [{ major: "0", minor: 3 }, null],
    [null, null],
  ])("protocol %j", (value, text) => {
    expect(protocolText(value)).toBe(text);
  });
});

describe("build comparison", () => {
  const build = (sourceId: string | null, dirty: boolean) => ({ sourceId, dirty });
  it.each([
    // device build, app source, developer mode: dirty, differs
    [build("aaaaaaaaaaaa", true), "aaaaaaaaaaaa", false, true, false],
    [build(null, true), "aaaaaaaaaaaa", true, false, false],
    [build("aaaaaaaaaaaa", false), "bbbbbbbbbbbb", false, false, false],
    [build("aaaaaaaaaaaa", false), "bbbbbbbbbbbb", true, false, true],
    [build("aaaaaaaaaaaa", false), null, true, false, false],
    [null, "bbbbbbbbbbbb", true, false, false],
  ] as const)("%j against %s, developer %s", (device, app, developer, dirty, differs) => {
    expect(compareBuild(device, app, developer)).toEqual({ dirty, differs });
  });
});
