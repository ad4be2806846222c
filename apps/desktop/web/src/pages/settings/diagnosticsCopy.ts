// The diagnostics record copied for support: read afresh for the connection
// the page knew when the copy began, and given up when that connection has
// moved on or the view closed meanwhile, so a copy never mixes two
// connections.

import { getDiagnostics, type Diagnostics } from "../../contract";
import { lastReadingFreshness } from "../device/internals/lastReading";
import type { Freshness } from "../device/internals/measures";

export interface ConnectionKey {
  generation: unknown;
  state: unknown;
}

export const sameConnection = (reading: Diagnostics, key: ConnectionKey): boolean =>
  reading.connection.generation === key.generation && reading.connection.state === key.state;

export type CopiedDiagnostics = Omit<Diagnostics, "connection"> & {
  connection: Omit<Diagnostics["connection"], "generation">;
  internals?: Freshness;
};

export interface CopyRequest {
  // The connection when the copy began, and the one now (null once the view
  // has closed).
  start: ConnectionKey | null;
  current(): ConnectionKey | null;
  developer: boolean;
}

// The record to copy, or null when the copy has to be given up.
export async function copyRecord({ start, current, developer }: CopyRequest): Promise<CopiedDiagnostics | null> {
  if (start === null) return null;
  const answer = await getDiagnostics();
  const now = current();
  if (now === null || now.generation !== start.generation || now.state !== start.state) return null;
  if (!sameConnection(answer, start)) return null;
  const { generation, ...connection } = answer.connection;
  const record: CopiedDiagnostics = { ...answer, connection };
  if (developer) {
    record.internals = start.state === "connected" ? lastReadingFreshness(generation) : { kind: "unavailable" };
  }
  return record;
}
