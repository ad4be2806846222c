// The rule that joins a record's first fetch with its event: every event
// replaces the held record, and the fetched one is taken only while nothing
// has arrived, so a late answer never overwrites a newer event.

export interface Holder<T> {
  fromEvent(record: T): void;
  fromFetch(record: T): void;
}

export function liveHolder<T>(set: (record: T) => void): Holder<T> {
  let arrived = false;
  return {
    fromEvent(record) {
      arrived = true;
      set(record);
    },
    fromFetch(record) {
      if (arrived) return;
      arrived = true;
      set(record);
    },
  };
}

export type Stop = () => void;

// Follows a record: subscribes to its event, and fetches it only once the
// subscription is in place (or has failed), so a change made while the
// subscription was being set up is in the fetched record or comes as an
// event. Fetched at once, it could be answered with the record from before
// a change whose event went out before anyone listened, and the page would
// keep the old record until the next change. Each record goes to `take`,
// marked whether it came from the event; nothing goes there once stopped.
export function follow<T>(
  fetch: () => Promise<T>,
  subscribe: (handler: (record: T) => void) => Promise<Stop>,
  take: (record: T, fromEvent: boolean) => void,
): Stop {
  let active = true;
  let stop: Stop | undefined;
  const fetchOnce = () => {
    if (!active) return;
    fetch().then(
      (record) => {
        if (active) take(record, false);
      },
      () => undefined,
    );
  };
  subscribe((record) => {
    if (active) take(record, true);
  }).then(
    (unsubscribe) => {
      if (active) stop = unsubscribe;
      else unsubscribe();
      fetchOnce();
    },
    fetchOnce,
  );
  return () => {
    active = false;
    stop?.();
  };
}

// The configuration arrives by revision: a record replaces the held one
// unless the held one is strictly newer (an equal revision replaces it).
export function newerConfig<T extends { revision: number }>(held: T | null, arriving: T): T {
  return held !== null && held.revision > arriving.revision ? held : arriving;
}

export interface ShownGate<T> {
  // A record to draw: drawn now, or kept while the page is hidden.
  offer(record: T): void;
  // The page is shown again: the newest kept record is drawn.
  shown(): void;
}

// A hidden window does no drawing it would not show: once a record has been
// drawn, later ones are kept while the page is hidden and only the newest is
// drawn when it shows. The first is drawn at once, since the page draws and
// reports ready before its window is first shown.
export function shownGate<T>(draw: (record: T) => void, hidden: () => boolean): ShownGate<T> {
  let drawn = false;
  let kept: { record: T } | null = null;
  return {
    offer(record) {
      if (drawn && hidden()) {
        kept = { record };
        return;
      }
      drawn = true;
      kept = null;
      draw(record);
    },
    shown() {
      if (kept === null || hidden()) return;
      const { record } = kept;
      kept = null;
      draw(record);
    },
  };
}
