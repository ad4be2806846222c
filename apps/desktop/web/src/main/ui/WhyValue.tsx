// A value the core could not read: "Unknown" (or the caller's word for it)
// with the reason behind it, as a tooltip and in the accessible name, and
// reachable by keyboard.

import type { ReactNode } from "react";
import { CircleHelp } from "lucide-react";
import { Tooltip } from "radix-ui";
import { texts } from "../../shared";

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
      <Tooltip.Root>
        <Tooltip.Trigger asChild>
          <span
            tabIndex={0}
            aria-label={`${label}. ${why}`}
            className="inline-flex items-center gap-1 rounded text-muted-foreground outline-none focus-visible:ring-2 focus-visible:ring-ring"
          >
            {label}
            <CircleHelp className="size-3.5" aria-hidden />
          </span>
        </Tooltip.Trigger>
        <Tooltip.Portal>
          <Tooltip.Content
            sideOffset={4}
            className="z-50 max-w-64 rounded-md bg-popover px-3 py-1.5 text-xs text-popover-foreground shadow-md"
          >
            {why}
          </Tooltip.Content>
        </Tooltip.Portal>
      </Tooltip.Root>
    </Tooltip.Provider>
  );
}
