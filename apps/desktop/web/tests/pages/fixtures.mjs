// Whole records as the core sends them, with the fields a test cares about
// replaced.

export function connection(fields = {}) {
  return {
    connection: "disconnected",
    desired: "idle",
    reported: null,
    device: null,
    incompatibleReason: null,
    retryCount: 0,
    connectionGeneration: 0,
    capabilities: [],
    mascotInteraction: false,
    mascotAction: null,
    host: "active",
    ...fields,
  };
}

export function device(fields = {}) {
  return {
    firmwareVersion: "0.1.4",
    protocolVersion: { major: 0, minor: 3 },
    deviceIdHashShort: "0badf00d",
    identity: { product: "Morvel One", board: "Rev B", hwRev: 2, source: "chip", known: true },
    presentation: { displayName: "Morvel One", model: "M1", art: null, controlLayout: "rotary-three-button" },
    build: null,
    ...fields,
  };
}

export function config(fields = {}) {
  return {
    version: 3,
    revision: 1,
    notice: null,
    profiles: [],
    macros: [],
    display: { defaultView: "buddy", secondaryView: "cycle", brightness: 3 },
    buddy: { reactions: true, intensity: "normal" },
    ...fields,
  };
}

export function firmwareStatus(advice) {
  return {
    available: true,
    phase: "idle",
    message: "",
    imageSize: 4096,
    failure: null,
    bundledVersion: "0.1.5",
    advice,
    wrongProduct: null,
    restoreChoices: [],
  };
}

export function desk(fields = {}) {
  return {
    mode: "buddy",
    volumePercent: 40,
    muted: false,
    media: "playing",
    cpuPercent: 12,
    ramPercent: 55,
    highLoad: false,
    pressAction: "playPause",
    holdAction: null,
    doublePressAction: "nextView",
    buttonActions: [null, null, null],
    buttonHoldActions: [null, null, null],
    profileId: "general",
    profile: "General",
    pinned: false,
    rotateLabel: "Volume",
    buttonLabels: ["", "", ""],
    mediaTitle: "Song",
    mediaArtist: "Band",
    lastAction: null,
    mic: { muted: "no", inUse: null, live: false, devices: [] },
    recentApp: null,
    ...fields,
  };
}
