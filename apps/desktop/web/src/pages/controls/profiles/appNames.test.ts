import { describe, expect, it } from "vitest";
import { friendlyAppName, groupApps, profileOfApp, type Platform } from "./appNames";

describe("friendlyAppName", () => {
  it.each([
    // well-known ids, after trimming, lower-casing and dropping .exe or .app
    ["idea64.exe", "IntelliJ IDEA"],
    ["  COM.JetBrains.IntelliJ ", "IntelliJ IDEA"],
    ["Photoshop.app", "Photoshop"],
    ["adobe premiere pro", "Premiere Pro"],
    ["zoom.us", "Zoom"],
    ["com.microsoft.teams2", "Teams"],
    // a bundle id gives its last part; a trailing 64 or 32 after a letter goes
    ["com.example.my_tool64", "My Tool"],
    ["org.example.Hex-Editor", "Hex Editor"],
    ["notepad++.exe", "Notepad++"],
    ["my  app__name32.exe", "My App Name"],
    // a number that does not follow a letter stays; two parts are not a bundle
    ["tool-64", "Tool 64"],
    ["win32", "Win"],
    ["foo.bar", "Foo.bar"],
    ["com.example.tool.exe.exe", "Com.example.tool.exe"],
    // nothing left: the id as given
    ["  ", "  "],
    ["--.exe", "--.exe"],
  ])("%j reads %j", (id, name) => {
    expect(friendlyAppName(id)).toBe(name);
  });
});

describe("groupApps", () => {
  const jetbrains = ["idea64.exe", "com.jetbrains.intellij"];
  it.each<[Platform, string]>([
    ["macos", "com.jetbrains.intellij"],
    ["windows", "idea64.exe"],
    ["other", "idea64.exe"],
    [null, "idea64.exe"],
  ])("on %s the primary id is %s", (platform, primary) => {
    expect(groupApps(jetbrains, platform)).toEqual([{ name: "IntelliJ IDEA", primary, ids: jetbrains }]);
  });

  it("keeps the first id when every id is foreign", () => {
    expect(groupApps(["com.spotify.client", "spotify"], "macos")[0].primary).toBe("com.spotify.client");
    expect(groupApps(["com.acme.one.exe", "com.acme.one"], "windows")[0].primary).toBe("com.acme.one.exe");
    expect(groupApps(["com.acme.one"], "windows")[0].primary).toBe("com.acme.one");
  });

  it("gathers names without case, in order of first appearance, named by the first id", () => {
    expect(groupApps(["my-tool", "slack", "MY_TOOL.exe", "com.tinyspeck.slackmacgap"], "windows")).toEqual([
      { name: "My Tool", primary: "my-tool", ids: ["my-tool", "MY_TOOL.exe"] },
      { name: "Slack", primary: "slack", ids: ["slack", "com.tinyspeck.slackmacgap"] },
    ]);
  });
});

describe("profileOfApp", () => {
  it("finds the first profile listing the id in lower case", () => {
    const profiles = [
      { id: "code", apps: ["code"] },
      { id: "custom-1", apps: ["spotify.exe"] },
      { id: "custom-2", apps: ["spotify.exe"] },
    ];
    expect(profileOfApp(profiles, "Spotify.EXE")?.id).toBe("custom-1");
    expect(profileOfApp(profiles, "slack")).toBeUndefined();
  });
});
