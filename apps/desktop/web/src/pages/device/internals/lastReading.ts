// The last internals reading of the page, one for the whole page: the
// internals panel keeps it, other views (diagnostics) ask how fresh it is
// for the connection they show.

import { useSyncExternalStore } from "react";
import { freshness, type Freshness, type Reading } from "./measures";

let last: Reading | null = null;
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

export function setLastReading(next: Reading | null): void {
  if (next === last) return;
  last = next;
  notify();
}

export function lastReading(): Reading | null {
  return last;
}

export function subscribeLastReading(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useLastReading(): Reading | null {
  return useSyncExternalStore(subscribeLastReading, lastReading);
}

export function lastReadingFreshness(generation: number | null, now: number = performance.now()): Freshness {
  return freshness(last, generation, now);
}
