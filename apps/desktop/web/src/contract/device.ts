// Checks of the records about the device, its firmware and the application:
// connection status, identity, presentation, firmware offer and status,
// updater status, start-up settings, first-run flags and the accessibility
// permission.

import {
  ContractError,
  clip,
  clippedTextOrNull,
  count,
  countOrNull,
  flag,
  list,
  object,
  text,
  textOrNull,
  token,
  tokenOrNull,
  type Fields,
} from "./check";
import {
  ACCESSIBILITY_STATES,
  CAPABILITIES,
  CONTROL_LAYOUTS,
  FIRMWARE_OFFER_KINDS,
  FIRMWARE_PHASES,
  FIRMWARE_REQUIRED_REASONS,
  FLASH_FAILURES,
  HOST_PRESENCES,
  IDENTITY_SOURCES,
  STARTUP_PLATFORMS,
  UPDATE_ADVICE,
  UPDATE_DISABLED_REASONS,
  UPDATE_STATES,
  type Token,
} from "./tokens";

export type Capability = Token<typeof CAPABILITIES>;

export interface DeviceIdentity {
  product: string;
  board: string;
  hwRev: number | null;
  source: Token<typeof IDENTITY_SOURCES>;
  known: boolean;
}

export function deviceIdentity(value: unknown): DeviceIdentity | null {
  if (value === null || value === undefined) return null;
  const record = object(value, "device identity");
  return {
    product: text(record.product, "product name", 96),
    board: text(record.board, "board name", 96),
    hwRev: countOrNull(record.hwRev, "hardware revision"),
    source: token(IDENTITY_SOURCES, record.source, "identity source"),
    known: record.known === true,
  };
}

export interface ProductPresentation {
  displayName: string;
  model: string;
  art: string | null;
  controlLayout: Token<typeof CONTROL_LAYOUTS> | null;
}

const ART_KEY = /^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?$/;

export function productPresentation(value: unknown): ProductPresentation | null {
  if (value === null || value === undefined) return null;
  const record = object(value, "product presentation");
  const art = textOrNull(record.art, "product art key", 96);
  if (art !== null && !ART_KEY.test(art)) throw new ContractError("Morvel: invalid product art key.");
  return {
    displayName: text(record.displayName, "product display name", 96),
    model: text(record.model, "product model", 96),
    art,
    controlLayout: tokenOrNull(CONTROL_LAYOUTS, record.controlLayout, "control layout"),
  };
}

// The device as the connection status carries it: its other fields pass on
// as they came.
export type DeviceInfo = Fields & { identity: DeviceIdentity | null; presentation: ProductPresentation | null };

export type ConnectionStatus = Fields & {
  capabilities: Capability[];
  device: DeviceInfo | null | false | undefined;
  host: Token<typeof HOST_PRESENCES>;
};

export function capabilities(value: unknown): Capability[] {
  return list(value, "capabilities").map((entry) => token(CAPABILITIES, entry, "capability"));
}

export function connectionStatus(value: unknown): ConnectionStatus {
  const record = object(value, "connection status");
  const caps = record.capabilities === undefined ? [] : capabilities(record.capabilities);
  let device = record.device as DeviceInfo | null | false | undefined;
  if (device !== null && device !== undefined && device !== false) {
    const fields = object(device, "device");
    device = { ...fields, identity: deviceIdentity(fields.identity), presentation: productPresentation(fields.presentation) };
  }
  return { ...record, capabilities: caps, device, host: token(HOST_PRESENCES, record.host, "host presence") };
}

export interface StartupSettings {
  launchAtLogin: boolean;
  platform: Token<typeof STARTUP_PLATFORMS>;
}

export function startupSettings(value: unknown): StartupSettings {
  const record = object(value, "startup settings");
  return {
    launchAtLogin: flag(record.launchAtLogin, "launchAtLogin"),
    platform: token(STARTUP_PLATFORMS, record.platform, "startup platform"),
  };
}

export type UpdateState = Token<typeof UPDATE_STATES>;

export interface UpdateStatus {
  state: UpdateState;
  reason: Token<typeof UPDATE_DISABLED_REASONS> | null;
  currentVersion: string;
  lastChecked: string | null;
  autoCheck: boolean;
  update: { version: string; notes: string; date: string | null } | null;
  progress: { downloaded: number; total: number | null } | null;
}

const STATES_WITH_UPDATE: readonly UpdateState[] = ["available", "downloading", "readyToRestart", "failed"];
export const NOTES_KEPT = 16384;

export function updateStatus(value: unknown): UpdateStatus {
  const record = object(value, "update status");
  const state = token(UPDATE_STATES, record.state, "update state");
  const update = record.update === null || record.update === undefined ? null : object(record.update, "update");
  if ((update !== null) !== STATES_WITH_UPDATE.includes(state)) throw new ContractError("Morvel: invalid update.");
  const progress =
    record.progress === null || record.progress === undefined ? null : object(record.progress, "progress");
  return {
    state,
    reason: state === "disabled" ? token(UPDATE_DISABLED_REASONS, record.reason, "update disabled reason") : null,
    currentVersion: text(record.currentVersion, "current version", 64),
    lastChecked: textOrNull(record.lastChecked, "last checked", 40),
    autoCheck: flag(record.autoCheck, "autoCheck"),
    update:
      update === null
        ? null
        : {
            version: text(update.version, "update version", 64),
            notes: clip(text(update.notes, "release notes", 65536), NOTES_KEPT),
            date: textOrNull(update.date, "release date", 40),
          },
    progress:
      state === "downloading" && progress !== null
        ? { downloaded: count(progress.downloaded, "downloaded"), total: countOrNull(progress.total, "total") }
        : null,
  };
}

export type FirmwareOfferKind = Token<typeof FIRMWARE_OFFER_KINDS>;

export interface FirmwareOffer {
  kind: FirmwareOfferKind;
  product: string | null;
  from: string | null;
  to: string | null;
  reason: Token<typeof FIRMWARE_REQUIRED_REASONS> | null;
  key: string | null;
}

export function firmwareOffer(value: unknown): FirmwareOffer {
  const record = object(value, "firmware offer");
  const kind = token(FIRMWARE_OFFER_KINDS, record.kind, "firmware offer kind");
  const offer = kind === "offerOptional" || kind === "required";
  const reason =
    kind === "required" ? token(FIRMWARE_REQUIRED_REASONS, record.reason, "firmware required reason") : null;
  return {
    kind,
    product: offer ? clippedTextOrNull(record.product, "offer product") : null,
    from: kind === "offerOptional" ? text(record.from, "offer from", 64) : null,
    to: reason === "protocolTooOld" && record.to === null ? null : offer ? text(record.to, "offer to", 64) : null,
    reason,
    key: offer ? text(record.key, "offer key", 256) : null,
  };
}

export interface Onboarding {
  completed: boolean;
  accessibilityAsked: boolean;
}

export function onboarding(value: unknown): Onboarding {
  const record = object(value, "onboarding");
  const { completed, accessibilityAsked } = record;
  if (typeof completed !== "boolean" || typeof accessibilityAsked !== "boolean") {
    throw new ContractError("Morvel: invalid onboarding state.");
  }
  return { completed, accessibilityAsked };
}

export type AccessibilityState = Token<typeof ACCESSIBILITY_STATES>;

export function accessibilityState(value: unknown): AccessibilityState {
  return token(ACCESSIBILITY_STATES, value, "accessibility");
}

export interface RestoreChoice {
  id: string;
  name: string;
  board: string;
  boardName: string;
}

export interface FirmwareStatus {
  available: boolean;
  phase: Token<typeof FIRMWARE_PHASES>;
  message: string;
  imageSize: number;
  failure: Token<typeof FLASH_FAILURES> | null;
  bundledVersion: string | null;
  advice: Token<typeof UPDATE_ADVICE>;
  wrongProduct: { device: string; image: string } | null;
  restoreChoices: RestoreChoice[];
}

const KEBAB = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;

export function firmwareStatus(value: unknown): FirmwareStatus {
  const record = object(value, "firmware status");
  const choices = record.restoreChoices;
  if (choices !== undefined && !Array.isArray(choices)) throw new ContractError("Invalid recovery choices");
  const phase = token(FIRMWARE_PHASES, record.phase, "firmware phase");
  const failure = tokenOrNull(FLASH_FAILURES, record.failure, "firmware failure");
  const wrong = record.wrongProduct === null || record.wrongProduct === undefined
    ? null
    : object(record.wrongProduct, "wrong product");
  const restoreChoices: RestoreChoice[] = [];
  const seen = new Set<string>();
  for (const entry of choices ?? []) {
    if (phase !== "failed" || failure !== "chooseProduct") throw new ContractError("Unexpected recovery choices");
    const choice = object(entry, "restore choice");
    const id = text(choice.id, "product id", 64);
    const board = text(choice.board, "board id", 64);
    const pair = `${id}\n${board}`;
    if (!KEBAB.test(id) || !KEBAB.test(board) || seen.has(pair)) {
      throw new ContractError("Invalid or duplicate recovery target");
    }
    seen.add(pair);
    restoreChoices.push({
      id,
      name: text(choice.name, "product name", 96),
      board,
      boardName: text(choice.boardName, "board name", 96),
    });
  }
  return {
    available: record.available === true,
    phase,
    message: text(record.message, "firmware message"),
    imageSize: count(record.imageSize, "firmware image size"),
    failure,
    bundledVersion: clippedTextOrNull(record.bundledVersion, "bundled firmware version"),
    advice: token(UPDATE_ADVICE, record.advice, "update advice"),
    wrongProduct:
      wrong === null
        ? null
        : { device: text(wrong.device, "wrong product device", 192), image: text(wrong.image, "wrong product image", 192) },
    restoreChoices,
  };
}
