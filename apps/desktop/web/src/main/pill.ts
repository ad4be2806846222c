// The connection pill: its state from the connection status, and the notice
// a change of that state gives.

import type { ConnectionStatus } from "../contract";

export type PillState = "loading" | "disconnected" | "connecting" | "reconnecting" | "connected" | "incompatible";

export function pillState(status: ConnectionStatus | null): PillState {
  if (status === null) return "loading";
  const retrying = typeof status.retryCount === "number" && status.retryCount > 0;
  switch (status.connection) {
    case "connected":
      return "connected";
    case "connecting":
      return retrying ? "reconnecting" : "connecting";
    case "incompatible":
      return "incompatible";
    case "error":
      return "reconnecting";
    default:
      return retrying ? "reconnecting" : "disconnected";
  }
}

export type ConnectionNotice = "connected" | "lost";

// Only real transitions speak: nothing out of loading (the first state the
// page learns is no news), nothing when the state stays, and a loss only
// when the link was up.
export function connectionNotice(previous: PillState, next: PillState): ConnectionNotice | null {
  if (previous === "loading" || previous === next) return null;
  if (next === "connected") return "connected";
  return previous === "connected" ? "lost" : null;
}
