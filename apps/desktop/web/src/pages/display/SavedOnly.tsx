// The note that a setting is kept on this computer but the connected device
// does not use it; it speaks only of a device that is there and known.

import type { ConnectionStatus } from "../../contract";
import { texts } from "../../shared";
import { Badge } from "../../main/ui/surfaces";

export function knownDevice(connection: ConnectionStatus | null): boolean {
  return connection?.connection === "connected" && connection.device ? connection.device.identity?.known === true : false;
}

export function SavedOnly({ connection, when }: { connection: ConnectionStatus | null; when: boolean }) {
  if (!when || !knownDevice(connection)) return null;
  return <Badge className="text-muted-foreground">{texts.savedOnly}</Badge>;
}
