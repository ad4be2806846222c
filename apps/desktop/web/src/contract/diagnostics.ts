// Checks of the two records the diagnostics views poll: the diagnostics
// summary and the device's internals report.

import { ContractError, count, countOrNull, invalid, list, object, percentOrNull, text, textOrNull, token, tokenOrNull } from "./check";
import { capabilities, deviceIdentity, type Capability, type DeviceIdentity } from "./device";
import {
  CHIP_MODELS,
  CONFIG_NOTICES,
  CONNECTION_STATES,
  HOST_AVAILABILITIES,
  HOST_FOCUS_STATES,
  HOST_INPUT_PERMISSIONS,
  HOST_MEDIA_STATES,
  RESET_REASONS,
  type Token,
} from "./tokens";

const CONFIG_STATUSES = ["ok", ...CONFIG_NOTICES] as const;

export interface Diagnostics {
  versions: {
    app: string;
    firmware: string | null;
    protocol: string;
    negotiatedMinor: number | null;
    capabilities: Capability[];
    deviceHash: string | null;
    identity: DeviceIdentity | null;
  };
  connection: {
    generation: number;
    state: Token<typeof CONNECTION_STATES>;
    connectedForSecs: number | null;
    reconnects: number;
    retryCount: number;
    lastPongAgeMs: number | null;
    rttMs: number | null;
  };
  health: {
    deviceUptimeMs: number | null;
    freeBytes: number | null;
    malformedFrames: number;
    sequenceGaps: number;
    deviceErrors: number;
  };
  host: {
    systemVolume: Token<typeof HOST_AVAILABILITIES>;
    appVolume: Token<typeof HOST_AVAILABILITIES>;
    media: Token<typeof HOST_MEDIA_STATES>;
    focus: Token<typeof HOST_FOCUS_STATES>;
    inputPermission: Token<typeof HOST_INPUT_PERMISSIONS>;
  };
  config: {
    status: Token<typeof CONFIG_STATUSES>;
    schemaVersion: number;
    customBindings: number;
    macros: number;
  };
}

export function diagnostics(value: unknown): Diagnostics {
  const record = object(value, "diagnostics");
  const versions = object(record.versions, "versions");
  const connection = object(record.connection, "connection health");
  const health = object(record.health, "device health");
  const host = object(record.host, "host services");
  const config = object(record.config, "config summary");
  list(versions.capabilities, "capabilities");
  return {
    versions: {
      app: text(versions.app, "app version", 64),
      firmware: textOrNull(versions.firmware, "firmware version", 64),
      protocol: text(versions.protocol, "protocol version", 16),
      negotiatedMinor: countOrNull(versions.negotiatedMinor, "negotiatedMinor"),
      capabilities: capabilities(versions.capabilities),
      deviceHash: textOrNull(versions.deviceHash, "device hash", 32),
      identity: deviceIdentity(versions.identity),
    },
    connection: {
      generation: count(connection.generation, "connection generation"),
      state: token(CONNECTION_STATES, connection.state, "connection state"),
      connectedForSecs: countOrNull(connection.connectedForSecs, "connectedForSecs"),
      reconnects: count(connection.reconnects, "reconnects"),
      retryCount: count(connection.retryCount, "retryCount"),
      lastPongAgeMs: countOrNull(connection.lastPongAgeMs, "lastPongAgeMs"),
      rttMs: countOrNull(connection.rttMs, "rttMs"),
    },
    health: {
      deviceUptimeMs: countOrNull(health.deviceUptimeMs, "deviceUptimeMs"),
      freeBytes: countOrNull(health.freeBytes, "freeBytes"),
      malformedFrames: count(health.malformedFrames, "malformedFrames"),
      sequenceGaps: count(health.sequenceGaps, "sequenceGaps"),
      deviceErrors: count(health.deviceErrors, "deviceErrors"),
    },
    host: {
      systemVolume: token(HOST_AVAILABILITIES, host.systemVolume, "host availability"),
      appVolume: token(HOST_AVAILABILITIES, host.appVolume, "host availability"),
      media: token(HOST_MEDIA_STATES, host.media, "host media"),
      focus: token(HOST_FOCUS_STATES, host.focus, "host focus"),
      inputPermission: token(HOST_INPUT_PERMISSIONS, host.inputPermission, "host input permission"),
    },
    config: {
      status: token(CONFIG_STATUSES, config.status, "config status"),
      schemaVersion: count(config.schemaVersion, "schemaVersion"),
      customBindings: count(config.customBindings, "customBindings"),
      macros: count(config.macros, "macros"),
    },
  };
}

// Every measurement is optional: the device leaves out what it cannot tell.
export interface InternalsSnapshot {
  appImageBytes: number | null;
  appPartitionBytes: number | null;
  assetBlobBytes: number | null;
  assetBlobCapBytes: number | null;
  flashTotalBytes: number | null;
  ramTotalBytes: number | null;
  ramStaticBytes: number | null;
  ramFreeBytes: number | null;
  stackFreeMinBytes: number | null;
  busyPercent: number | null;
  composeMs: number | null;
  flushMs: number | null;
  fps: number | null;
  chipModel: Token<typeof CHIP_MODELS> | null;
  chipRevision: { major: number; minor: number } | null;
  temperatureDeciCelsius: number | null;
  uptimeMs: number | null;
  resetReason: Token<typeof RESET_REASONS> | null;
  edgeQueueHighWater: number | null;
  droppedEdges: number | null;
  invalidTransitions: number | null;
  framesIn: number | null;
  framesOut: number | null;
  framesRejected: number | null;
}

export interface DeviceInternals {
  connectionGeneration: number;
  snapshotAgeMs: number | null;
  connected: boolean;
  supported: boolean;
  snapshot: InternalsSnapshot | null;
}

function temperature(value: unknown): number | null {
  if (value === null || value === undefined) return null;
  if (typeof value !== "number" || !Number.isInteger(value)) invalid("temperatureDeciCelsius");
  return value;
}

function internalsSnapshot(value: unknown): InternalsSnapshot | null {
  if (value === null) return null;
  const s = object(value, "internals snapshot");
  const revision = s.chipRevision === null || s.chipRevision === undefined ? null : object(s.chipRevision, "chip revision");
  const n = (key: keyof InternalsSnapshot) => countOrNull(s[key], key);
  return {
    appImageBytes: n("appImageBytes"),
    appPartitionBytes: n("appPartitionBytes"),
    assetBlobBytes: n("assetBlobBytes"),
    assetBlobCapBytes: n("assetBlobCapBytes"),
    flashTotalBytes: n("flashTotalBytes"),
    ramTotalBytes: n("ramTotalBytes"),
    ramStaticBytes: n("ramStaticBytes"),
    ramFreeBytes: n("ramFreeBytes"),
    stackFreeMinBytes: n("stackFreeMinBytes"),
    busyPercent: percentOrNull(s.busyPercent, "busyPercent"),
    composeMs: n("composeMs"),
    flushMs: n("flushMs"),
    fps: n("fps"),
    chipModel: tokenOrNull(CHIP_MODELS, s.chipModel, "chip model"),
    chipRevision:
      revision === null ? null : { major: count(revision.major, "chip major"), minor: count(revision.minor, "chip minor") },
    temperatureDeciCelsius: temperature(s.temperatureDeciCelsius),
    uptimeMs: n("uptimeMs"),
    resetReason: tokenOrNull(RESET_REASONS, s.resetReason, "reset reason"),
    edgeQueueHighWater: n("edgeQueueHighWater"),
    droppedEdges: n("droppedEdges"),
    invalidTransitions: n("invalidTransitions"),
    framesIn: n("framesIn"),
    framesOut: n("framesOut"),
    framesRejected: n("framesRejected"),
  };
}

export function deviceInternals(value: unknown): DeviceInternals {
  const record = object(value, "device internals");
  const { connected, supported } = record;
  if (typeof connected !== "boolean" || typeof supported !== "boolean") {
    throw new ContractError("Morvel: invalid device internals.");
  }
  return {
    connectionGeneration: count(record.connectionGeneration, "connection generation"),
    snapshotAgeMs: countOrNull(record.snapshotAgeMs, "snapshotAgeMs"),
    connected,
    supported,
    snapshot: internalsSnapshot(record.snapshot),
  };
}
