// Notices sit in a corner of the window, over whatever is there. A view with
// buttons along the bottom edge (the walkthrough's footer) declares how tall
// that strip is, and the notices are lifted clear of it.

import { useEffect, type RefObject } from "react";

const CLEARANCE = "--notice-clearance";

// The bottom offset of the notices: their usual gap above the strip.
export function noticeOffset(gap: number): string {
  return `calc(var(${CLEARANCE}, 0px) + ${gap}px)`;
}

// Keeps the clearance at the element's height while it is shown.
export function useNoticeClearance(strip: RefObject<HTMLElement | null>) {
  useEffect(() => {
    const element = strip.current;
    if (!element) return;
    const root = document.documentElement;
    const measure = () => root.style.setProperty(CLEARANCE, `${element.getBoundingClientRect().height}px`);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => {
      observer.disconnect();
      root.style.removeProperty(CLEARANCE);
    };
  }, [strip]);
}
