// Checks of the desk records (what the device shows, its bindings, the last
// desk action, the microphones, the application in front), the action
// catalog and the activity log entries.

import {
  ContractError,
  clippedText,
  clippedTextOrNull,
  flagOrNull,
  invalid,
  isObject,
  list,
  object,
  percentOrNull,
  text,
  token,
  tokenOrNull,
  type Fields,
} from "./check";
import { profileId } from "./config";
import {
  ACTIVITY_EVENT_TYPES,
  CATALOG_AVAILABILITIES,
  CATALOG_PARAMS,
  CATALOG_SCOPES,
  CATALOG_SLOTS,
  CATALOG_VERIFICATIONS,
  DESK_ACTIONS,
  DESK_RESULTS,
  DISPLAY_MODES,
  DOUBLE_PRESS_ACTIONS,
  MASCOT_ACTIONS,
  MEDIA_STATES,
  MIC_DEVICE_STATES,
  MIC_MUTED_STATES,
  type Token,
} from "./tokens";

export type DeskActionWord = Token<typeof DESK_ACTIONS>;
export type Triple<T> = [T, T, T];

export interface DeskAction {
  action: DeskActionWord;
  result: Token<typeof DESK_RESULTS>;
  permissionRequired: boolean;
}

export function deskAction(value: unknown): DeskAction {
  const record = object(value, "desk action");
  if (typeof record.permissionRequired !== "boolean") invalid("desk action");
  return {
    action: token(DESK_ACTIONS, record.action, "desk action"),
    result: token(DESK_RESULTS, record.result, "desk result"),
    permissionRequired: record.permissionRequired,
  };
}

export interface Mic {
  muted: Token<typeof MIC_MUTED_STATES>;
  inUse: boolean | null;
  live: boolean;
  devices: { name: string; state: Token<typeof MIC_DEVICE_STATES> }[];
}

export function mic(value: unknown): Mic {
  const record = object(value, "mic");
  const { inUse, live, devices } = record;
  if (!(inUse === null || typeof inUse === "boolean") || typeof live !== "boolean" || !Array.isArray(devices)) {
    invalid("mic");
  }
  return {
    muted: token(MIC_MUTED_STATES, record.muted, "mic muted"),
    inUse,
    live,
    devices: devices.map((entry) => {
      const device = object(entry, "mic device");
      return {
        name: text(device.name, "mic device name", 256),
        state: token(MIC_DEVICE_STATES, device.state, "mic device state"),
      };
    }),
  };
}

export interface RunningApp {
  id: string;
  name: string;
}

export function runningApp(value: unknown): RunningApp {
  const record = object(value, "app");
  return { id: text(record.id, "app id", 128), name: text(record.name, "app name") };
}

// One bad entry fails the whole list.
export function runningApps(value: unknown): RunningApp[] {
  if (!Array.isArray(value)) throw new ContractError("Morvel: invalid running apps.");
  return value.map(runningApp);
}

export interface DeskStatus {
  mode: Token<typeof DISPLAY_MODES>;
  volumePercent: number | null;
  muted: boolean | null;
  media: Token<typeof MEDIA_STATES> | null;
  cpuPercent: number | null;
  ramPercent: number | null;
  highLoad: boolean;
  pressAction: DeskActionWord | null;
  holdAction: DeskActionWord | null;
  doublePressAction: Token<typeof DOUBLE_PRESS_ACTIONS>;
  buttonActions: Triple<DeskActionWord | null>;
  buttonHoldActions: Triple<DeskActionWord | null>;
  profileId: string;
  profile: string | null;
  pinned: boolean;
  rotateLabel: string;
  buttonLabels: Triple<string>;
  mediaTitle: string | null;
  mediaArtist: string | null;
  lastAction: DeskAction | null;
  mic: Mic;
  recentApp: RunningApp | null;
}

function deskActionTriple(value: unknown, word: string): Triple<DeskActionWord | null> {
  const entries = list(value, word);
  if (entries.length !== 3) invalid(word);
  return entries.map((entry) => tokenOrNull(DESK_ACTIONS, entry, "desk action")) as Triple<DeskActionWord | null>;
}

export function deskStatus(value: unknown): DeskStatus {
  const record = object(value, "desk status");
  if (typeof record.highLoad !== "boolean") invalid("highLoad");
  if (typeof record.pinned !== "boolean") invalid("pinned");
  const labels = record.buttonLabels;
  if (!Array.isArray(labels) || labels.length !== 3) invalid("buttonLabels");
  return {
    mode: token(DISPLAY_MODES, record.mode, "display mode"),
    volumePercent: percentOrNull(record.volumePercent, "volumePercent"),
    muted: flagOrNull(record.muted, "muted"),
    media: tokenOrNull(MEDIA_STATES, record.media, "media"),
    cpuPercent: percentOrNull(record.cpuPercent, "cpuPercent"),
    ramPercent: percentOrNull(record.ramPercent, "ramPercent"),
    highLoad: record.highLoad,
    pressAction: tokenOrNull(DESK_ACTIONS, record.pressAction, "desk action"),
    holdAction: tokenOrNull(DESK_ACTIONS, record.holdAction, "desk action"),
    doublePressAction: token(DOUBLE_PRESS_ACTIONS, record.doublePressAction, "double-press action"),
    buttonActions: deskActionTriple(record.buttonActions, "buttonActions"),
    buttonHoldActions: deskActionTriple(record.buttonHoldActions, "buttonHoldActions"),
    profileId: profileId(record.profileId),
    profile: clippedTextOrNull(record.profile, "profile"),
    pinned: record.pinned,
    rotateLabel: clippedText(record.rotateLabel, "rotateLabel"),
    buttonLabels: labels.map((label) => clippedText(label, "buttonLabels")) as Triple<string>,
    mediaTitle: clippedTextOrNull(record.mediaTitle, "mediaTitle"),
    mediaArtist: clippedTextOrNull(record.mediaArtist, "mediaArtist"),
    lastAction: record.lastAction === null || record.lastAction === undefined ? null : deskAction(record.lastAction),
    mic: mic(record.mic),
    recentApp: record.recentApp === null || record.recentApp === undefined ? null : runningApp(record.recentApp),
  };
}

export interface ActionCatalogEntry {
  id: string;
  slot: Token<typeof CATALOG_SLOTS>;
  scope: Token<typeof CATALOG_SCOPES>;
  verification: Token<typeof CATALOG_VERIFICATIONS>;
  params: Token<typeof CATALOG_PARAMS>;
  availability: Token<typeof CATALOG_AVAILABILITIES>;
  reason: string | null;
  runsWhenProtected: boolean;
}

function catalogEntry(value: unknown): ActionCatalogEntry {
  const entry = object(value, "catalog entry");
  const { id, runsWhenProtected, reason } = entry;
  if (typeof id !== "string" || id.length === 0) invalid("catalog id");
  if (typeof runsWhenProtected !== "boolean") invalid("runsWhenProtected");
  if (!(reason === null || reason === undefined || typeof reason === "string")) invalid("catalog reason");
  return {
    id,
    slot: token(CATALOG_SLOTS, entry.slot, "catalog slot"),
    scope: token(CATALOG_SCOPES, entry.scope, "catalog scope"),
    verification: token(CATALOG_VERIFICATIONS, entry.verification, "catalog verification"),
    params: token(CATALOG_PARAMS, entry.params, "catalog params"),
    availability: token(CATALOG_AVAILABILITIES, entry.availability, "catalog availability"),
    reason: reason ?? null,
    runsWhenProtected,
  };
}

export function actionCatalog(value: unknown): ActionCatalogEntry[] {
  if (!Array.isArray(value)) invalid("action catalog");
  return value.map(catalogEntry);
}

// An activity entry passes on exactly as the core sent it; the pages read
// its fields themselves.
export type ActivityEvent = Fields & { type: Token<typeof ACTIVITY_EVENT_TYPES> };

const METADATA_ACTIONS: readonly string[] = [...MASCOT_ACTIONS, ...DESK_ACTIONS];

export function isActivityEvent(value: unknown): value is ActivityEvent {
  if (!isObject(value)) return false;
  if (typeof value.type !== "string" || !(ACTIVITY_EVENT_TYPES as readonly string[]).includes(value.type)) return false;
  const metadata = value.metadata;
  if (!isObject(metadata) || metadata.action === undefined) return true;
  return typeof metadata.action === "string" && METADATA_ACTIONS.includes(metadata.action);
}

// Entries that are not accepted are left out; the order is kept.
export function activityLog(value: unknown): ActivityEvent[] {
  return list(value, "activity log").filter(isActivityEvent);
}
