// Listening to one of the core's events for as long as a component is
// mounted; the handler seen is always the latest one given.

import { useEffect, useRef } from "react";
import type { Unsubscribe } from "../contract";

export function useNativeEvent<T = void>(subscribe: (handler: (record: T) => void) => Promise<Unsubscribe>, handler: (record: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let active = true;
    let stop: Unsubscribe | undefined;
    subscribe((record) => latest.current(record)).then(
      (unsubscribe) => {
        if (active) stop = unsubscribe;
        else unsubscribe();
      },
      () => undefined,
    );
    return () => {
      active = false;
      stop?.();
    };
  }, [subscribe]);
}
