// The connection pill at the right of the header; hidden until the first
// connection status arrives.

import { texts } from "../shared";
import { cn } from "../lib/utils";
import type { PillState } from "./pill";

const DOT: Record<Exclude<PillState, "loading">, string> = {
  disconnected: "bg-muted-foreground/60",
  connecting: "bg-warning motion-safe:animate-[pulse_2s_ease-in-out_infinite]",
  reconnecting: "bg-warning motion-safe:animate-[pulse_2s_ease-in-out_infinite]",
  connected: "bg-success",
  incompatible: "bg-destructive",
};

export function ConnectionPill({ state }: { state: PillState }) {
  if (state === "loading") return null;
  return (
    <span
      id="connection"
      data-state={state}
      className="inline-flex shrink-0 items-center gap-2 rounded-full border border-border px-3 py-1 text-xs font-medium"
    >
      <span aria-hidden className={cn("size-2 rounded-full", DOT[state])} />
      {texts.connection.status[state]}
    </span>
  );
}
