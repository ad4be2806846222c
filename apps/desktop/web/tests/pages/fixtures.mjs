// Whole records as the core sends them, with the fields a test cares about
// replaced. They start from the unit tests' samples, set to a plain first
// state: nothing connected, no profiles of the user's, no last action.

import { configSample, connectionSample, deskSample, firmwareSample } from "../../src/contract/samples.js";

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

export function config(fields = {}) {
  const sample = configSample();
  return { ...sample, revision: 1, profiles: [], macros: [], display: { ...sample.display, brightness: 3 }, ...fields };
}

export function firmwareStatus(advice) {
  return {
    ...firmwareSample(),
    phase: "idle",
    message: "",
    imageSize: 4096,
    failure: null,
    bundledVersion: "0.1.5",
    advice,
    restoreChoices: [],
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

const slot = (action, deviceLabel, fields = {}) => ({ action, label: null, deviceLabel, overridden: false, ...fields });

// A profile as the core sends it: General's defaults unless replaced.
export function profile(fields = {}) {
  return {
    id: "general",
    name: "General",
    custom: false,
    inPinCycle: false,
    apps: [],
    rotate: { spec: { kind: "systemVolume" }, deviceLabel: "Volume", overridden: false },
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
