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

// The configuration arrives by revision: a record replaces the held one
// unless the held one is strictly newer (an equal revision replaces it).
export function newerConfig<T extends { revision: number }>(held: T | null, arriving: T): T {
  return held !== null && held.revision > arriving.revision ? held : arriving;
}
