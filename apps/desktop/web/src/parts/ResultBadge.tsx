// The outcome of an action as a small outlined badge, with the result and
// its tone as data attributes.

import { Check, CircleX, Info, LoaderCircle } from "lucide-react";
import type { DeskAction } from "../contract";
import { texts } from "../shared";
import { cn } from "../lib/utils";

type Result = DeskAction["result"];
type Tone = "neutral" | "success" | "error";

const LOOK: Record<Result, { tone: Tone; className: string }> = {
  processing: { tone: "neutral", className: "text-muted-foreground" },
  stateConfirmed: { tone: "success", className: "border-success/40 text-success" },
  executionConfirmed: { tone: "success", className: "border-success/40 text-success" },
  unverified: { tone: "neutral", className: "border-warning/40 bg-warning/10 text-warning" },
  error: { tone: "error", className: "border-destructive/40 text-destructive" },
};

function Icon({ result }: { result: Result }) {
  const props = { className: "size-3.5", "aria-hidden": true } as const;
  switch (result) {
    case "processing":
      return <LoaderCircle {...props} className="size-3.5 motion-safe:animate-spin" />;
    case "stateConfirmed":
    case "executionConfirmed":
      return <Check {...props} />;
    case "unverified":
      return <Info {...props} />;
    case "error":
      return <CircleX {...props} />;
  }
}

export function ResultBadge({ result }: { result: Result }) {
  const { tone, className } = LOOK[result];
  return (
    <span
      data-result={result}
      data-tone={tone}
      className={cn("inline-flex items-center gap-1 rounded-md border border-border px-2 py-0.5 text-xs font-medium", className)}
    >
      <Icon result={result} />
      {texts.results[result]}
    </span>
  );
}
