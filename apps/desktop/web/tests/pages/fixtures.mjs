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
