// Whether a part of the page holds a stop of the Tab order, followed as the
// part changes: a part with none of its own may have to be a stop itself.

import { useLayoutEffect, useState } from "react";

// What Tab stops at.
const STOPS = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
  "[contenteditable]:not([contenteditable='false'])",
].join(", ");

// Whether `part` holds a stop, followed as its content changes.
export function useHoldsAStop(part: HTMLElement | null): boolean {
  const [holds, setHolds] = useState(true);
  useLayoutEffect(() => {
    if (part === null) return;
    const look = () => setHolds(part.querySelector(STOPS) !== null);
    look();
    const watcher = new MutationObserver(look);
    watcher.observe(part, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ["disabled", "tabindex", "href", "type", "contenteditable"],
    });
    return () => watcher.disconnect();
  }, [part]);
  return holds;
}

// Whether the box scrolls, followed as it and what it holds change size.
function useScrolls(box: HTMLElement | null): boolean {
  const [scrolls, setScrolls] = useState(false);
  useLayoutEffect(() => {
    if (box === null) return;
    const look = () => setScrolls(box.scrollHeight > box.clientHeight || box.scrollWidth > box.clientWidth);
    const sizes = new ResizeObserver(look);
    // The box, and each part it holds: what it holds decides how far it scrolls.
    const watchParts = () => {
      sizes.disconnect();
      sizes.observe(box);
      for (const part of box.children) sizes.observe(part);
      look();
    };
    watchParts();
    const parts = new MutationObserver(watchParts);
    parts.observe(box, { childList: true });
    return () => {
      parts.disconnect();
      sizes.disconnect();
    };
  }, [box]);
  return scrolls;
}

// Whether a box that scrolls is a stop of the Tab order itself: while it
// scrolls and holds no stop of its own, the keys that scroll it reach it
// only so. A box whose every part shows, or whose controls Tab stops at,
// is left out.
export function useScrollStop(box: HTMLElement | null): boolean {
  const holds = useHoldsAStop(box);
  const scrolls = useScrolls(box);
  return scrolls && !holds;
}
