// The list and the panels of a set of tabs, as the UI kit draws them, with
// mends so that every stop of the Tab order shows where focus is and a click
// on a tab shows no ring.

import { useState, type ComponentProps } from "react";
import { Tabs } from "radix-ui";
import { cn } from "../../lib/utils";
import type { RingOptions } from "./focusReturn";
import { RingFrame } from "./RingFrame";
import { useHoldsAStop } from "./tabStops";

// A tab focuses itself as the mouse presses it, before its list hears the
// press; the list then counts the press as one still to come, and the next
// time Tab enters the list it keeps focus itself, with nothing drawn, instead
// of handing it to the chosen tab. Focus a key brought is handed on here.
//
// A tab the mouse presses focuses itself by script, which the web view shows
// with the ring unless the last focus it saw came from a click; a native
// list's popup or a key leaves it otherwise. The tab is focused first here,
// without the ring, as a click leaves every other control.
export function TabList({ onFocus, onMouseDownCapture, ...props }: ComponentProps<typeof Tabs.List>) {
  return (
    <Tabs.List
      {...props}
      onMouseDownCapture={(event) => {
        onMouseDownCapture?.(event);
        // The presses the kit chooses a tab on: the main button, without Control.
        if (event.button !== 0 || event.ctrlKey || !(event.target instanceof Element)) return;
        const tab = event.target.closest<HTMLButtonElement>("[role=tab]");
        if (tab === null || tab.disabled || !event.currentTarget.contains(tab)) return;
        const options: RingOptions = { focusVisible: false };
        tab.focus(options);
      }}
      onFocus={(event) => {
        onFocus?.(event);
        const list = event.currentTarget;
        if (event.target !== list || !list.matches(":focus-visible")) return;
        const options: RingOptions = { focusVisible: true };
        list.querySelector<HTMLElement>("[role=tab][data-state=active]")?.focus(options);
      }}
    />
  );
}

// A tab's panel is a stop of the Tab order only while it holds none of its
// own (a panel that is only text). A panel with controls leaves Tab to go
// from its tab to its first control. It still takes focus from a click
// inside it, so Tab goes on from there. The ring it shows when a key brings
// focus lies on a frame over the part of it in sight: a panel may be taller
// than the room under the bars.
export function TabPanel({ className, children, ...props }: ComponentProps<typeof Tabs.Content>) {
  const [panel, setPanel] = useState<HTMLDivElement | null>(null);
  const stop = !useHoldsAStop(panel);
  return (
    <Tabs.Content ref={setPanel} tabIndex={stop ? 0 : -1} className={cn("outline-none", className)} {...props}>
      {children}
      <RingFrame region={panel} />
    </Tabs.Content>
  );
}
