// A read repeated a fixed time after the previous one finished, for as long
// as the view that asked for it is shown: the next call never overlaps the
// last, and an answer that arrives after the view stopped is dropped.

import { useEffect, useRef } from "react";

export function usePoll<T>(
  read: () => Promise<T>,
  take: (outcome: { value: T } | { error: unknown }) => void,
  delayMs: number,
  running: boolean,
  key: unknown = null,
  startNow = true,
): void {
  const latest = useRef({ read, take });
  latest.current = { read, take };
  useEffect(() => {
    if (!running) return;
    let active = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const once = async () => {
      let outcome: { value: T } | { error: unknown };
      try {
        outcome = { value: await latest.current.read() };
      } catch (error) {
        outcome = { error };
      }
      if (!active) return;
      latest.current.take(outcome);
      timer = setTimeout(() => void once(), delayMs);
    };
    if (startNow) void once();
    else timer = setTimeout(() => void once(), delayMs);
    return () => {
      active = false;
      clearTimeout(timer);
    };
  }, [running, delayMs, key, startNow]);
}
