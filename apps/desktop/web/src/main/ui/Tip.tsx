// A short text for a control: shown while the pointer rests on it or while
// it has keyboard focus, gone when the pointer leaves or focus moves on.
// The tooltip kit also opens on focus a script gives, such as the focus a
// closing dialog hands back to the button that opened it; nobody asked for
// the text then, and with the pointer elsewhere nothing would close it.

import type { ReactElement } from "react";
import { Tooltip } from "radix-ui";
import { isFocusGivenBack } from "./focusReturn";
import { POPUP_MARGIN } from "./surfaces";

// Keyboard focus, as the page shows it with a focus ring.
function keyboardFocus(element: Element): boolean {
  return element.matches(":focus-visible") && !isFocusGivenBack(element);
}

export function Tip({ text, side, children }: { text: string; side?: "top" | "right" | "bottom" | "left"; children: ReactElement }) {
  return (
    // Nothing in the text to point at: it goes as soon as the pointer leaves
    // the control, not once the pointer has moved on a while.
    <Tooltip.Root disableHoverableContent>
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
