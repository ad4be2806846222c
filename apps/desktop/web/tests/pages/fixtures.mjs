// Whole records as the core sends them, with the fields a test cares about
// replaced. They start from the unit tests' samples, set to a plain first
// state: nothing connected, no profiles of the user's, no last action.

import {
  activitySample,
  catalogEntrySample,
  configSample,
  connectionSample,
  deskSample,
  diagnosticsSample,
  firmwareSample,
  profileSample,
  slotSample,
  updateSample,
} from "../../src/contract/samples.js";

export function connection(fields = {}) {
  return {
    ...connectionSample(),
    connection: "disconnected",
    reported: null,
    device: null,
    connectionGeneration: 0,
    capabilities: [],
    mascotInteraction: false,
    ...fields,
  };
}

export function device(fields = {}) {
  const sample = connectionSample().device;
  return { ...sample, presentation: { ...sample.presentation, art: null }, build: null, ...fields };
}

// A configuration as a fresh installation has it: the built-in profiles,
// nothing of the user's.
export function config(fields = {}) {
  const sample = configSample();
  return { ...sample, revision: 1, profiles: builtInProfiles(), macros: [], display: { ...sample.display, brightness: 3 }, ...fields };
}

export function firmwareStatus(advice, fields = {}) {
  return {
    ...firmwareSample(),
    phase: "idle",
    message: "",
    imageSize: 4096,
    failure: null,
    bundledVersion: "0.1.5",
    advice,
    restoreChoices: [],
    ...fields,
  };
}

export function desk(fields = {}) {
  return {
    ...deskSample(),
    buttonActions: [null, null, null],
    buttonHoldActions: [null, null, null],
    profileId: "general",
    profile: "General",
    buttonLabels: ["", "", ""],
    lastAction: null,
    mic: { muted: "no", inUse: null, live: false, devices: [] },
    recentApp: null,
    ...fields,
  };
}

const slot = (action, deviceLabel) => ({ ...slotSample(), action, label: null, deviceLabel, overridden: false });

// General as a fresh configuration has it: nothing of the user's, no held
// rotation, the middle button's hold pinning.
export function profile(fields = {}) {
  return {
    ...profileSample(),
    inPinCycle: false,
    apps: [],
    heldRotate: null,
    heldRotateOverridden: false,
    press: slot({ kind: "playPause" }, "Play"),
    hold: slot({ kind: "micMute" }, "Mic"),
    buttons: [
      { press: slot({ kind: "previousTrack" }, "Prev"), hold: slot(null, "") },
      { press: slot({ kind: "systemMute" }, "Mute"), hold: "pin" },
      { press: slot({ kind: "nextTrack" }, "Next"), hold: slot(null, "") },
    ],
    ...fields,
  };
}

// The built-in profiles in the core's order, each with a few of its apps; the
// agents' profiles list none. Only General and the first five are in the pin
// cycle at first.
const BUILT_IN = [
  ["general", "General", []],
  ["browser", "Browser", ["com.google.chrome", "com.apple.safari", "org.mozilla.firefox"]],
  ["code", "Code", ["code.exe", "com.microsoft.vscode", "idea64.exe", "com.jetbrains.intellij"]],
  ["media", "Media", ["spotify.exe", "com.spotify.client", "com.apple.music"]],
  ["zoom", "Zoom", ["zoom.exe", "us.zoom.xos"]],
  ["teams", "Teams", ["ms-teams.exe", "com.microsoft.teams2"]],
  ["capcut", "CapCut", ["capcut.exe", "com.lemon.lvoverseas"]],
  ["photoshop", "Photoshop", ["photoshop.exe", "com.adobe.photoshop"]],
  ["aftereffects", "After Effects", ["afterfx.exe", "com.adobe.aftereffects"]],
  ["premiere", "Premiere Pro", ["adobe premiere pro.exe", "com.adobe.premierepro.23"]],
  ["blender", "Blender", ["blender.exe", "org.blenderfoundation.blender"]],
  ["claudecode", "Claude Code", []],
  ["codex", "Codex", []],
  ["opencode", "OpenCode", []],
];
const IN_PIN_CYCLE = ["general", "browser", "code", "media", "zoom", "teams"];

export function builtInProfiles() {
  return BUILT_IN.map(([id, name, apps]) => profile({ id, name, apps, inPinCycle: IN_PIN_CYCLE.includes(id) }));
}

// The built-in profiles with `changed` in place of those of the same id, and
// the rest of `changed` (the user's own) after them, as the core lists them.
export function withBuiltIns(...changed) {
  const builtIn = builtInProfiles();
  const kept = builtIn.map((each) => changed.find((other) => other.id === each.id) ?? each);
  return [...kept, ...changed.filter((each) => !builtIn.some((other) => other.id === each.id))];
}

// The action catalog as the core lists it on this computer, each entry
// available unless `unsupported` names it.
export function actionCatalog(unsupported = []) {
  const entries = [
    ["systemVolume", "rotate", "system", "confirmed", "none", true],
    ["appVolume", "rotate", "app", "confirmed", "app", true],
    ["knobShortcuts", "rotate", "keyboard", "unverified", "shortcutPair", false],
    ["playPause", "discrete", "media", "unverified", "none", true],
    ["previousTrack", "discrete", "media", "unverified", "none", true],
    ["nextTrack", "discrete", "media", "unverified", "none", true],
    ["systemMute", "discrete", "system", "confirmed", "none", true],
    ["micMute", "discrete", "system", "confirmed", "none", true],
    ["appMute", "discrete", "app", "confirmed", "app", true],
    ["shortcut", "discrete", "keyboard", "unverified", "shortcut", false],
    ["launch", "discrete", "launch", "started", "target", false],
    ["macro", "discrete", "macro", "leastOfSteps", "macro", false],
  ];
  return entries.map(([id, slotKind, scope, verification, params, runsWhenProtected]) => ({
    ...catalogEntrySample(),
    id,
    slot: slotKind,
    scope,
    verification,
    params,
    availability: unsupported.includes(id) ? "unsupported" : "available",
    reason: unsupported.includes(id) ? "Per-app volume isn't available on macOS" : null,
    runsWhenProtected,
  }));
}

// A summary for the given connection: a device with an identity that has
// no hardware revision, no round trip measured yet.
export function diagnostics({ generation = 2, state = "connected", ...fields } = {}) {
  const sample = diagnosticsSample();
  return {
    ...sample,
    versions: {
      ...sample.versions,
      capabilities: ["physicalInputV1", "mascotInteraction"],
      identity: { ...sample.versions.identity, hwRev: null },
    },
    connection: { ...sample.connection, generation, state, connectedForSecs: 3725, rttMs: null },
    health: { ...sample.health, deviceUptimeMs: 65000, freeBytes: 250000, sequenceGaps: 2 },
    host: { ...sample.host, appVolume: "unsupported", inputPermission: "required" },
    config: { ...sample.config, status: "migrated" },
    ...fields,
  };
}

export function updateStatus(fields = {}) {
  return { ...updateSample(), state: "idle", reason: null, lastChecked: null, autoCheck: true, update: null, progress: null, ...fields };
}

export function activity(id, fields = {}) {
  return {
    ...activitySample(),
    id,
    type: "connectionOpened",
    summary: "Serial port opened",
    source: "connection",
    metadata: { retryCount: 0, elapsedMs: 0 },
    ...fields,
  };
}
