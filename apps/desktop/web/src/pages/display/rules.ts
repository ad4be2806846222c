// The display settings a choice leads to, and the optimistic value a page
// shows until the configuration's next revision.

import type { Config, DisplayMode } from "../../contract";

export type DisplaySettings = Config["display"];

// A new default that was the double-press view swaps places with the old
// default, so the two never end up the same.
export function chooseDefault(current: DisplaySettings, view: DisplayMode): DisplaySettings | null {
  if (view === current.defaultView) return null;
  return {
    ...current,
    defaultView: view,
    secondaryView: view === current.secondaryView ? current.defaultView : current.secondaryView,
  };
}

export function chooseSecondary(current: DisplaySettings, view: DisplayMode | "cycle"): DisplaySettings | null {
  if (view === current.secondaryView || view === current.defaultView) return null;
  return { ...current, secondaryView: view };
}

// A value set ahead of the core's answer, valid only for the revision it
// was made at.
export interface Optimistic<T> {
  revision: number;
  value: T;
}

export function shown<T>(optimistic: Optimistic<T> | null, revision: number | undefined, fallback: T): T {
  return optimistic !== null && optimistic.revision === revision ? optimistic.value : fallback;
}
