// Focus for a dialog that opens by itself or from one of several buttons:
// when it closes, focus goes back to whatever held it when the dialog
// opened (the dialog kit would look for a trigger button there is none of).

import { useRef } from "react";

export interface FocusReturn {
  onOpenAutoFocus(): void;
  onCloseAutoFocus(event: Event): void;
}

// The element focus is being handed back to, while it is.
let givenBack: Element | null = null;

// Hands focus back to where it was before a dialog or form took it, scrolled
// into sight if it is not (clear of the bars at the window's top). A tooltip
// on that element does not open for it (`isFocusGivenBack`): the person is
// done with the dialog, and the pointer may be anywhere.
export function giveFocusBack(element: HTMLElement): void {
  givenBack = element;
  try {
    element.focus();
  } finally {
    givenBack = null;
  }
}

// Whether the focus `element` is receiving right now is focus handed back.
export function isFocusGivenBack(element: Element): boolean {
  return givenBack === element;
}

export function useFocusReturn(): FocusReturn {
  const opener = useRef<HTMLElement | null>(null);
  return {
    onOpenAutoFocus() {
      opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    },
    onCloseAutoFocus(event) {
      event.preventDefault();
      if (opener.current?.isConnected) giveFocusBack(opener.current);
      opener.current = null;
    },
  };
}
