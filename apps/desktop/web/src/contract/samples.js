// Well-formed records as the core sends them, for the tests: each test
// changes one field to see one check at work.

export const slotSample = () => ({
  action: { kind: "shortcut", keys: "cmd+c" },
  label: "Copy",
  deviceLabel: "Copy",
  overridden: false,
});

export const profileSample = () => ({
  id: "general",
  name: "General",
  custom: false,
  inPinCycle: true,
  apps: ["com.apple.finder"],
  rotate: { spec: { kind: "systemVolume" }, deviceLabel: "Volume", overridden: false },
  heldRotate: { kind: "shortcuts", cw: "cmd+]", ccw: "cmd+[", label: "Tabs" },
  heldRotateOverridden: false,
  press: { action: { kind: "playPause" }, label: null, deviceLabel: "Play", overridden: false },
  hold: { action: null, label: null, deviceLabel: "", overridden: false },
  buttons: [
    { press: slotSample(), hold: slotSample() },
    { press: slotSample(), hold: "pin" },
    { press: { action: { kind: "macro", id: "m1" }, label: null, deviceLabel: "Macro", overridden: true }, hold: slotSample() },
  ],
});

export const macroSample = () => ({
  id: "m1",
  name: "Greeting",
  steps: [
    { kind: "action", action: { kind: "launch", target: "/Applications/Mail.app" } },
    { kind: "delay", ms: 50 },
    { kind: "action", action: { kind: "appMute", app: "com.zoom.us" } },
  ],
});

export const configSample = () => ({
  version: 3,
  revision: 7,
  notice: null,
  profiles: [profileSample()],
  macros: [macroSample()],
  display: { defaultView: "buddy", secondaryView: "cycle", brightness: 5 },
  buddy: { reactions: true, intensity: "normal" },
});

export const identitySample = () => ({ product: "Morvel One", board: "Rev B", hwRev: 2, source: "chip", known: true });

export const connectionSample = () => ({
  connection: "connected",
  desired: "idle",
  reported: "happy",
  device: {
    firmwareVersion: "0.1.4",
    protocolVersion: { major: 0, minor: 3 },
    deviceIdHashShort: "0badf00d",
    identity: identitySample(),
    presentation: { displayName: "Morvel One", model: "M1", art: "morvel-one", controlLayout: "rotary-three-button" },
    build: { sourceId: "fa267e03eced", dirty: false },
  },
  incompatibleReason: null,
  retryCount: 0,
  connectionGeneration: 4,
  capabilities: ["mascotInteraction", "heldRotationV1"],
  mascotInteraction: true,
  mascotAction: null,
  host: "active",
});

export const deskSample = () => ({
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
  buttonActions: ["shortcut", null, "macro"],
  buttonHoldActions: [null, null, "launch"],
  profileId: "custom-12",
  profile: "Writing",
  pinned: false,
  rotateLabel: "Volume",
  buttonLabels: ["Copy", "Pin", "Macro"],
  mediaTitle: "Song",
  mediaArtist: "Band",
  lastAction: { action: "micMute", result: "stateConfirmed", permissionRequired: false },
  mic: { muted: "partial", inUse: null, live: true, devices: [{ name: "Built-in", state: "live" }] },
  recentApp: { id: "com.apple.Safari", name: "Safari" },
});

export const updateSample = () => ({
  state: "available",
  reason: null,
  currentVersion: "0.3.1",
  lastChecked: "2026-01-05T09:03:07Z",
  autoCheck: true,
  update: { version: "0.4.0", notes: "Fixes.", date: null },
  progress: null,
});

export const offerSample = () => ({
  kind: "offerOptional",
  product: "Morvel One",
  from: "0.1.3",
  to: "0.1.4",
  reason: null,
  key: "4:0.1.3:0.1.4",
});

export const firmwareSample = () => ({
  available: true,
  phase: "failed",
  message: "Choose the product to restore.",
  imageSize: 1024,
  failure: "chooseProduct",
  bundledVersion: "0.1.4",
  advice: "unknown",
  wrongProduct: null,
  restoreChoices: [
    { id: "morvel-one", name: "Morvel One", board: "rev-b", boardName: "Rev B" },
    { id: "morvel-one", name: "Morvel One", board: "rev-c", boardName: "Rev C" },
  ],
});

export const diagnosticsSample = () => ({
  versions: {
    app: "0.3.1",
    firmware: "0.1.4",
    protocol: "0.3",
    negotiatedMinor: 3,
    capabilities: ["deskStatusV1"],
    deviceHash: "0badf00d",
    identity: identitySample(),
  },
  connection: {
    generation: 4,
    state: "connected",
    connectedForSecs: 12,
    reconnects: 1,
    retryCount: 0,
    lastPongAgeMs: 200,
    rttMs: 3,
  },
  health: { deviceUptimeMs: 5000, freeBytes: null, malformedFrames: 0, sequenceGaps: 0, deviceErrors: 0 },
  host: {
    systemVolume: "available",
    appVolume: "unavailable",
    media: "observable",
    focus: "detecting",
    inputPermission: "granted",
  },
  config: { status: "ok", schemaVersion: 3, customBindings: 2, macros: 1 },
});

const SNAPSHOT_COUNTS = [
  "appImageBytes",
  "appPartitionBytes",
  "assetBlobBytes",
  "assetBlobCapBytes",
  "flashTotalBytes",
  "ramTotalBytes",
  "ramStaticBytes",
  "ramFreeBytes",
  "stackFreeMinBytes",
];

export const internalsSample = () => ({
  connectionGeneration: 4,
  snapshotAgeMs: 120,
  connected: true,
  supported: true,
  snapshot: {
    ...Object.fromEntries(SNAPSHOT_COUNTS.map((key, i) => [key, 1000 + i])),
    busyPercent: 30,
    composeMs: 4,
    flushMs: 9,
    fps: 30,
    chipModel: "esp32c3",
    chipRevision: { major: 0, minor: 4 },
    temperatureDeciCelsius: -52,
    uptimeMs: 60000,
    resetReason: "powerOn",
    edgeQueueHighWater: 3,
    droppedEdges: 0,
    invalidTransitions: null,
    framesIn: 10,
    framesOut: 11,
    framesRejected: 0,
  },
});

export const catalogEntrySample = () => ({
  id: "system.mute",
  slot: "discrete",
  scope: "system",
  verification: "confirmed",
  params: "none",
  availability: "unavailable",
  reason: "No output device",
  runsWhenProtected: true,
});

export const activitySample = () => ({
  id: 9,
  at: "2026-01-05T09:03:07Z",
  type: "deskActionConfirmed",
  summary: "Desk action confirmed",
  severity: "info",
  source: "action",
  outcome: "succeeded",
  metadata: { retryCount: 0, elapsedMs: 0, action: "macro" },
});
