// A short text for a control: shown while the pointer rests on it or while
// it has keyboard focus, gone when the pointer leaves or focus moves on.
// The tooltip kit also opens on focus a script gives, such as the focus a
// closing dialog hands back to the button that opened it; nobody asked for
// the text then, and with the pointer elsewhere nothing would close it.

import { useState, type ReactElement } from "react";
import { Tooltip } from "radix-ui";
import { isFocusGivenBack } from "./focusReturn";
import { POPUP_MARGIN } from "./surfaces";

// Keyboard focus, as the page shows it with a focus ring.
function keyboardFocus(element: Element): boolean {
  return element.matches(":focus-visible") && !isFocusGivenBack(element);
}

// While `off` the text stays closed, whatever the pointer or focus asks: a
// control may stay in the page a while after its text has stopped applying
// (an "Unknown" whose value came in while it had focus).
export function Tip({
  text,
  side,
  off = false,
  children,
}: {
  text: string;
  side?: "top" | "right" | "bottom" | "left";
  off?: boolean;
  children: ReactElement;
}) {
  const [asked, setAsked] = useState(false);
  // What was asked while on is forgotten, so the text does not open by
  // itself once it is on again.
  if (off && asked) setAsked(false);
  return (
    // Nothing in the text to point at: it goes as soon as the pointer leaves
    // the control, not once the pointer has moved on a while.
    <Tooltip.Root disableHoverableContent open={asked && !off} onOpenChange={setAsked}>
      <Tooltip.Trigger
        asChild
        onFocus={(event) => {
          // A prevented focus event is one the kit leaves alone.
          if (!keyboardFocus(event.currentTarget)) event.preventDefault();
        }}
      >
        {children}
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content
          side={side}
          sideOffset={4}
          collisionPadding={POPUP_MARGIN}
          className="z-50 max-w-[min(16rem,var(--radix-tooltip-content-available-width))] rounded-md bg-popover px-3 py-1.5 text-xs text-popover-foreground shadow-md wrap-break-word"
        >
          {text}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}
