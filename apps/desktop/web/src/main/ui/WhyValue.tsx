// A value the core could not read: "Unknown" (or the caller's word for it)
// with the reason behind it, as a tooltip and in the accessible name, and
// reachable by keyboard.

import type { ReactNode } from "react";
import { CircleHelp } from "lucide-react";
import { Tooltip } from "radix-ui";
import { texts } from "../../shared";
import { Tip } from "./Tip";

export interface WhyValueProps<T> {
  value: T | null | undefined;
  why: string;
  show?: (value: T) => ReactNode;
  label?: string;
}

export function WhyValue<T>({ value, why, show, label = texts.unknownValue }: WhyValueProps<T>) {
  if (value !== null && value !== undefined) return <>{show ? show(value) : String(value)}</>;
  return (
    <Tooltip.Provider delayDuration={200}>
      <Tip text={why}>
        <span
          tabIndex={0}
          aria-label={`${label}. ${why}`}
          className="inline-flex items-center gap-1 rounded text-muted-foreground outline-none focus-visible:ring-2 focus-visible:ring-ring"
        >
          {label}
          <CircleHelp className="size-3.5" aria-hidden />
        </span>
      </Tip>
    </Tooltip.Provider>
  );
}
