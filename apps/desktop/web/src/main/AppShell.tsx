// The frame of the main page. For now it follows the connection status: it
// fetches the record once, keeps it current from its event, and reports the
// page ready when the first record has arrived.

import { useEffect, useState } from "react";
import { MASCOT_PATH, texts } from "../shared";
import { cn } from "../lib/utils";
import { connectionWord, type ConnectionWord } from "./connection";

export const CONNECTION_STATUS_EVENT = "connection://status";

let readyReported = false;

// The core hears "ready" once per page, however often the shell mounts.
async function reportReady(): Promise<void> {
  if (readyReported) return;
  readyReported = true;
  const { invoke } = await import("../native/core");
  await invoke("app_ready");
}

export function AppShell() {
  const [connection, setConnection] = useState<ConnectionWord | null>(null);

  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | undefined;
    const take = (record: unknown) => {
      const word = connectionWord(record);
      if (!active || word === null) return;
      setConnection(word);
      reportReady().catch(() => undefined);
    };
    (async () => {
      const { listen } = await import("../native/event");
      const stop = await listen(CONNECTION_STATUS_EVENT, (event) => take(event.payload));
      if (active) unlisten = stop;
      else stop();
      const { invoke } = await import("../native/core");
      take(await invoke("get_connection_status"));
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
