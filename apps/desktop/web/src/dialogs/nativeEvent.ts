// Listening to one of the core's events for as long as a dialog is mounted;
// the handler seen is always the latest one given.

import { useEffect, useRef } from "react";
import type { Unsubscribe } from "../contract";

export function useNativeEvent(subscribe: (handler: () => void) => Promise<Unsubscribe>, handler: () => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let active = true;
    let stop: Unsubscribe | undefined;
    subscribe(() => latest.current()).then(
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
