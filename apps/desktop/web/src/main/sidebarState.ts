// Whether the sidebar is open, kept for a week in the cookie "sidebar_state",
// and whether the window is narrow enough for the rail of icons.

import { useCallback, useEffect, useState, useSyncExternalStore } from "react";

export const SIDEBAR_COOKIE = "sidebar_state";
const COOKIE_MAX_AGE = 604_800;
const NARROW = "(max-width: 767.98px)";

export function readSidebarCookie(cookie: string): boolean {
  for (const part of cookie.split(";")) {
    const [name, value] = part.trim().split("=");
    if (name === SIDEBAR_COOKIE) return value !== "false";
  }
  return true;
}

function subscribeNarrow(listener: () => void): () => void {
  const media = window.matchMedia(NARROW);
  media.addEventListener("change", listener);
  return () => media.removeEventListener("change", listener);
}

export function useNarrowWindow(): boolean {
  return useSyncExternalStore(subscribeNarrow, () => window.matchMedia(NARROW).matches);
}

export function useSidebarOpen(rail: boolean): [boolean, () => void] {
  const [open, setOpen] = useState(() => readSidebarCookie(document.cookie));
  const toggle = useCallback(() => {
    setOpen((was) => {
      const next = !was;
      document.cookie = `${SIDEBAR_COOKIE}=${next}; path=/; max-age=${COOKIE_MAX_AGE}`;
      return next;
    });
  }, []);
  useEffect(() => {
    if (rail) return;
    const onKey = (event: KeyboardEvent) => {
      if ((event.metaKey || event.ctrlKey) && !event.altKey && event.key.toLowerCase() === "b") {
        event.preventDefault();
        toggle();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [rail, toggle]);
  return [open, toggle];
}
