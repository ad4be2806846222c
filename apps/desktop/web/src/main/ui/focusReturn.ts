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

// Whether the person's last act was a key rather than the pointer. Left to
// itself, the browser judges focus a script gives by how focus last moved:
// a mouse user who clicked into a form and left it with Escape would get
// focus back with no ring to show where it went.
let lastActByKey = false;
if (typeof document !== "undefined") {
  document.addEventListener("keydown", () => (lastActByKey = true), true);
  document.addEventListener("pointerdown", () => (lastActByKey = false), true);
}

// The standard option that shows the ring, which the DOM types lack.
export type RingOptions = FocusOptions & { focusVisible?: boolean };

// A native list takes focus from the pointer as a key would give it: the web
// view marks it for the ring as a click focuses it and again as its popup
// closes. Focus the pointer brought it is given again without the ring, as a
// click leaves every other control.
if (typeof document !== "undefined") {
  document.addEventListener(
    "focus",
    (event) => {
      const list = event.target;
      if (!(list instanceof HTMLSelectElement) || lastActByKey || !list.matches(":focus-visible")) return;
      // Focus given to what holds it changes nothing: it is taken first.
      const options: RingOptions = { preventScroll: true, focusVisible: false };
      list.blur();
      list.focus(options);
    },
    true,
  );
}

// Hands focus back to where it was before a dialog or form took it, scrolled
// into sight if it is not (clear of the bars at the window's top), with its
// focus ring when a key gave it back; the pointer leaves the ring to the
// browser. A tooltip on that element does not open for it
// (`isFocusGivenBack`): the person is done with the dialog, and the pointer
// may be anywhere.
export function giveFocusBack(element: HTMLElement): void {
  const options: RingOptions = { preventScroll: true };
  if (lastActByKey) options.focusVisible = true;
  givenBack = element;
  try {
    element.focus(options);
  } finally {
    givenBack = null;
  }
  // Scrolled here rather than by the focus: a browser scrolls to focus a
  // script gives only when none of the element shows, and one half under a
  // bar shows.
  if (document.activeElement === element) element.scrollIntoView({ block: "nearest", inline: "nearest" });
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
