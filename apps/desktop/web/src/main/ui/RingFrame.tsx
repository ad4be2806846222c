// The focus ring of a region that may be taller than the room it shows in
// (a tab's panel that is itself a stop, a view card in a small window): a
// ring of its own would run under the bars at the window's top or past its
// bottom edge. The ring is drawn instead on a frame over the part of the
// region in sight, which follows it while the region has focus.

import { useLayoutEffect, useRef } from "react";

// How wide the ring is (ring-2): the frame keeps that much room inside the
// window and below the bars, for the ring drawn outside it.
const RING_WIDTH = 2;

// Where the bars at the window's top end, as stickyBars.ts measures it.
function barsBottom(): number {
  const bottom = Number.parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--sticky-bars-bottom"));
  return Number.isFinite(bottom) ? bottom : 0;
}

// Lays the frame over the part of the region in sight; a region out of
// sight has none.
function place(frame: HTMLElement, region: HTMLElement): void {
  const box = region.getBoundingClientRect();
  const view = document.documentElement;
  const top = Math.max(box.top, barsBottom() + RING_WIDTH);
  const bottom = Math.min(box.bottom, view.clientHeight - RING_WIDTH);
  const left = Math.max(box.left, RING_WIDTH);
  const right = Math.min(box.right, view.clientWidth - RING_WIDTH);
  frame.style.visibility = bottom > top && right > left ? "" : "hidden";
  frame.style.top = `${top}px`;
  frame.style.left = `${left}px`;
  frame.style.width = `${Math.max(0, right - left)}px`;
  frame.style.height = `${Math.max(0, bottom - top)}px`;
}

// The frame, placed as a child of the region. It shows while the region
// itself shows focus as a key brought it, like any control's ring.
export function RingFrame({ region }: { region: HTMLElement | null }) {
  const frameRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const frame = frameRef.current;
    if (region === null || frame === null) return;
    const follow = () => place(frame, region);
    // The region moves as the page scrolls or the window changes size, and
    // as it or what lies above it changes size; the bars' reach is written
    // on the root's style.
    const sizes = new ResizeObserver(follow);
    const bars = new MutationObserver(follow);
    let following = false;
    const start = () => {
      if (following) return;
      following = true;
      follow();
      window.addEventListener("scroll", follow, { capture: true, passive: true });
      window.addEventListener("resize", follow);
      sizes.observe(region);
      sizes.observe(document.body);
      bars.observe(document.documentElement, { attributes: true, attributeFilter: ["style"] });
    };
    const stop = () => {
      following = false;
      window.removeEventListener("scroll", follow, { capture: true });
      window.removeEventListener("resize", follow);
      sizes.disconnect();
      bars.disconnect();
    };
    region.addEventListener("focus", start);
    region.addEventListener("blur", stop);
    if (document.activeElement === region) start();
    return () => {
      region.removeEventListener("focus", start);
      region.removeEventListener("blur", stop);
      stop();
    };
  }, [region]);
  return (
    <div
      ref={frameRef}
      aria-hidden
      data-ring-frame=""
      className="pointer-events-none fixed z-10 hidden rounded-lg ring-2 ring-ring [:focus-visible>&]:block"
    />
  );
}
