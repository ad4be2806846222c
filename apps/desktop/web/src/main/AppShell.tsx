// The frame of the main page. For now it follows the connection status: it
// fetches the record once, keeps it current from its event, and reports the
// page ready when the first record has arrived.

import { useEffect, useState } from "react";
import { MASCOT_PATH, texts } from "../shared";
import { cn } from "../lib/utils";
import { appReady, getConnectionStatus, onConnectionStatus, type ConnectionStatus } from "../contract";
import { connectionWord, type ConnectionWord } from "./connection";

let readyReported = false;

export function AppShell() {
  const [connection, setConnection] = useState<ConnectionWord | null>(null);

  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | undefined;
    const take = (record: ConnectionStatus) => {
      const word = connectionWord(record);
      if (!active || word === null) return;
      setConnection(word);
      // The core hears "ready" once per page, however often the shell mounts.
      if (!readyReported) {
        readyReported = true;
        void appReady();
      }
    };
    (async () => {
      const stop = await onConnectionStatus(take);
      if (active) unlisten = stop;
      else stop();
      take(await getConnectionStatus());
    })().catch(() => undefined);
    return () => {
      active = false;
      unlisten?.();
    };
  }, []);

  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 bg-background text-foreground">
      <img src={MASCOT_PATH} alt="" draggable={false} className="h-24 w-24" />
      <h1 className="m-0 text-lg font-semibold">{texts.app.name}</h1>
      <p
        id="connection"
        role="status"
        className={cn(
          "m-0 rounded-lg border border-border px-3 py-1 text-sm",
          connection === "connected" ? "text-primary" : "text-muted-foreground",
        )}
      >
        {connection ?? "…"}
      </p>
    </div>
  );
}
