// A value the core could not read: "Unknown" (or the caller's word for it)
// with the reason behind it, as a tooltip and in the accessible name, and
// reachable by keyboard.
//
// The value may arrive while the "Unknown" has focus (a reading comes in, a
// player starts). It then shows in the same element, which keeps focus and
// its ring, so the reader stays where they were and the next Tab goes on
// from there; it takes no Tab of its own, and once focus has moved on the
// value is shown plain like any other.

import { useState, type ReactNode } from "react";
import { CircleHelp } from "lucide-react";
import { Tooltip } from "radix-ui";
import { texts } from "../../shared";
import { cn } from "../../lib/utils";
import { Tip } from "./Tip";

export interface WhyValueProps<T> {
  value: T | null | undefined;
  why: string;
  show?: (value: T) => ReactNode;
  label?: string;
}

export function WhyValue<T>({ value, why, show, label = texts.unknownValue }: WhyValueProps<T>) {
  const [focused, setFocused] = useState(false);
  const known = value !== null && value !== undefined;
  const shown = known ? (show ? show(value) : String(value)) : null;
  if (known && !focused) return <>{shown}</>;
  return (
    <Tooltip.Provider delayDuration={200}>
      <Tip text={why} off={known}>
        <span
          tabIndex={known ? -1 : 0}
          aria-label={known ? undefined : `${label}. ${why}`}
          onFocus={() => setFocused(true)}
          onBlur={(event) => {
            // The window losing focus leaves the element focused in its page.
            if (event.currentTarget !== document.activeElement) setFocused(false);
          }}
          className={cn(
            "inline-flex items-center gap-1 rounded outline-none focus-visible:ring-2 focus-visible:ring-ring",
            known ? "max-w-full" : "text-muted-foreground",
          )}
        >
          {known ? (
            // A long value is cut short in the line, as it is once shown plain.
            <span className="truncate">{shown}</span>
          ) : (
            <>
              {label}
              <CircleHelp className="size-3.5" aria-hidden />
            </>
          )}
        </span>
      </Tip>
    </Tooltip.Provider>
  );
}
