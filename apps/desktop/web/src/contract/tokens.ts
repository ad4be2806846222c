// The words the page accepts, each list in the core's code order.

export const IDENTITY_SOURCES = ["legacy", "build", "chip"] as const;
export const CONTROL_LAYOUTS = ["rotary-three-button"] as const;
export const FIRMWARE_PHASES = ["idle", "preparing", "flashing", "reconnecting", "succeeded", "failed"] as const;
export const FLASH_FAILURES = [
  "toolMissing",
  "portBusy",
  "noDownloadMode",
  "timeout",
  "cancelled",
  "imageUnavailable",
  "reconnectTimedOut",
  "wrongProduct",
  "chooseProduct",
  "unknown",
] as const;
export const UPDATE_ADVICE = ["upToDate", "updateAvailable", "deviceNewer", "unknown"] as const;
export const ACCESSIBILITY_STATES = ["granted", "missing", "notApplicable"] as const;
export const STARTUP_PLATFORMS = ["windows", "macos", "other"] as const;
export const UPDATE_STATES = [
  "disabled",
  "unsupported",
  "idle",
  "checking",
  "available",
  "downloading",
  "readyToRestart",
  "failed",
] as const;
export const UPDATE_DISABLED_REASONS = ["devBuild", "noKey", "badEndpoint"] as const;
export const FIRMWARE_OFFER_KINDS = ["none", "offerOptional", "required", "updateApp", "deferredForAppUpdate"] as const;
export const FIRMWARE_REQUIRED_REASONS = ["protocolTooOld", "missingCapabilities"] as const;
export const CAPABILITIES = [
  "mascotInteraction",
  "physicalInputV1",
  "presentationV1",
  "buttonInputV1",
  "deskStatusV1",
  "actionFeedbackV1",
  "doublePressV1",
  "mediaInfoV1",
  "controlLabelsV1",
  "contextButtonsV1",
  "hostTakeoversV1",
  "quietAckV1",
  "deviceInternalsV1",
  "idleLifeV1",
  "micStateV1",
  "productIdentityV1",
  "buildInfoV1",
  "heldRotationV1",
] as const;
export const HOST_AVAILABILITIES = ["available", "unsupported", "unavailable"] as const;
export const HOST_MEDIA_STATES = ["observable", "notObservable"] as const;
export const HOST_FOCUS_STATES = ["detecting", "unknown"] as const;
export const HOST_PRESENCES = ["active", "locked", "sleeping"] as const;
export const HOST_INPUT_PERMISSIONS = ["required", "granted", "notNeeded", "unknown"] as const;
export const CONNECTION_STATES = ["connecting", "connected", "incompatible", "disconnected", "error"] as const;
export const CHIP_MODELS = ["esp32c3"] as const;
export const RESET_REASONS = ["powerOn", "software", "watchdog", "brownout", "deepSleep", "other"] as const;
export const MASCOT_ACTIONS = ["greet", "pet", "tickle", "surprise", "comfort"] as const;
export const DISPLAY_MODES = ["buddy", "clock", "volume", "media", "system"] as const;
export const INTENSITIES = ["low", "normal", "high"] as const;
export const CONFIG_NOTICES = [
  "recoveredCorrupt",
  "recoveredNewerVersion",
  "migrated",
  "backupFailed",
  "settingsSetAside",
] as const;
export const BUILT_IN_PROFILE_IDS = [
  "general",
  "browser",
  "code",
  "media",
  "zoom",
  "teams",
  "capcut",
  "photoshop",
  "aftereffects",
  "premiere",
  "blender",
  "claudecode",
  "codex",
  "opencode",
] as const;
export const ACTION_KINDS = [
  "playPause",
  "previousTrack",
  "nextTrack",
  "systemMute",
  "micMute",
  "appMute",
  "shortcut",
  "launch",
  "macro",
] as const;
export const STEP_KINDS = ["action", "delay"] as const;
export const ROTATE_KINDS = ["systemVolume", "shortcuts", "appVolume"] as const;
export const MEDIA_STATES = ["playing", "paused", "stopped"] as const;
export const DESK_ACTIONS = [
  "volume",
  "playPause",
  "mute",
  "micMute",
  "shortcut",
  "launch",
  "previousTrack",
  "nextTrack",
  "appVolume",
  "appMute",
  "macro",
] as const;
export const DESK_RESULTS = ["processing", "stateConfirmed", "executionConfirmed", "unverified", "error"] as const;
export const DOUBLE_PRESS_ACTIONS = ["nextView"] as const;
export const MIC_MUTED_STATES = ["yes", "partial", "no", "unknown"] as const;
export const MIC_DEVICE_STATES = [
  "muted",
  "live",
  "unknown",
  "cannotMuteIdle",
  "cannotMuteLive",
  "cannotMuteUnknown",
] as const;
export const CATALOG_SLOTS = ["rotate", "discrete"] as const;
export const CATALOG_SCOPES = ["system", "app", "media", "keyboard", "launch", "macro"] as const;
export const CATALOG_VERIFICATIONS = ["confirmed", "started", "unverified", "leastOfSteps"] as const;
export const CATALOG_PARAMS = ["none", "app", "shortcut", "shortcutPair", "target", "macro"] as const;
export const CATALOG_AVAILABILITIES = ["available", "unsupported", "unavailable"] as const;

// The kinds of activity entries, by kind code.
export const ACTIVITY_EVENT_TYPES = [
  "connectionAttempted",
  "connectionOpened",
  "handshakeStarted",
  "handshakeSucceeded",
  "connectionRetryScheduled",
  "incompatibleFirmware",
  "connectionIoFailure",
  "handshakeTimedOut",
  "heartbeatTimedOut",
  "connectionRecovered",
  "connectionDisconnected",
  "connectionStateChanged",
  "deviceNegotiated",
  "personalityConfigured",
  "selfPlayConfigured",
  "stateRequested",
  "mirroredStateRequested",
  "manualSocialActionRequested",
  "autonomousSocialActionRequested",
  "socialActionApplied",
  "stateSynchronized",
  "deviceStateObserved",
  "deviceDiagnosticFraming",
  "deviceDiagnosticChecksum",
  "deviceDiagnosticVersion",
  "deviceDiagnosticPayload",
  "deviceSequenceGap",
  "deviceDisplayFault",
  "deviceLinkLost",
  "deviceDiagnosticUnknown",
  "deviceError",
  "deviceBusy",
  "deviceTimedOut",
  "protocolMalformedFrame",
  "protocolSequenceGap",
  "actionRequested",
  "actionCompleted",
  "actionFailed",
  "deviceDiscovered",
  "deviceRejected",
  "protocolMessageRejected",
  "protocolFailed",
  "firmwareUpdateStarted",
  "firmwareUpdateCompleted",
  "firmwareUpdateFailed",
  "firmwareAvailable",
  "firmwareUnavailable",
  "firmwareFlashRequested",
  "firmwarePreparing",
  "firmwareSerialReleased",
  "firmwareFlasherStarted",
  "firmwareFlashSucceeded",
  "firmwareReconnectWaiting",
  "firmwareReconnectTimedOut",
  "firmwarePostFlashVerified",
  "firmwarePreparationRejected",
  "sessionNonceUnavailable",
  "inputStaleSessionRejected",
  "inputUnstartedGestureRejected",
  "inputStale",
  "volumeWriteFailed",
  "audioEndpointChanged",
  "audioEndpointLost",
  "displayModeChanged",
  "deskActionRequested",
  "deskActionConfirmed",
  "deskActionUnverified",
  "deskActionFailed",
  "deskActionPermissionRequired",
  "configSaved",
  "configRecovered",
  "configReset",
  "configSaveFailed",
  "hostSuspending",
  "hostResumed",
  "hostLocked",
  "hostUnlocked",
  "appUpdateCheckFailed",
  "appUpdateAvailable",
  "appUpdateInstallStarted",
  "appUpdateInstallFailed",
  "firmwareOfferShown",
  "firmwareOfferAccepted",
  "firmwareOfferLater",
] as const;

// How far the page lets the user go; the Controls page and its editors read
// these.
export const LIMITS = {
  customProfiles: 16,
  nameMax: 32,
  apps: 32,
  macros: 32,
  steps: 8,
  delayMin: 50,
  delayMax: 2000,
} as const;

export type Token<L extends readonly string[]> = L[number];
