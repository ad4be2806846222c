// The accessibility permission as a view watches it: the state the core
// reports, and whether an "off" after the user allowed it means macOS still
// holds an older approval (stale).

import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import {
  getAccessibility,
  markAccessibilityAsked,
  openAccessibilitySettings,
  requestAccessibility,
  resetAccessibility,
  type AccessibilityState,
} from "../contract";
import { texts } from "../shared";
import { usePoll } from "./poll";

export type StaleFlag = "fresh" | "tried" | "stale";
export type FlagEvent =
  | { kind: "asked" }
  | { kind: "reading"; state: AccessibilityState; returned: boolean }
  | { kind: "reset" };

// Only a reading on the user's return, after an ask, can make it stale; a
// periodic "missing" never does, and any other reading clears it.
export function nextFlag(flag: StaleFlag, event: FlagEvent): StaleFlag {
  switch (event.kind) {
    case "asked":
      return flag === "fresh" ? "tried" : flag;
    case "reset":
      return "fresh";
    case "reading":
      if (event.state !== "missing") return "fresh";
      return event.returned && flag === "tried" ? "stale" : flag;
  }
}

export interface AccessibilityWatch {
  state: AccessibilityState | null;
  stale: boolean;
  refresh(state?: AccessibilityState): void;
  asked(): void;
  reset(): void;
}

export function useAccessibilityWatch(poll: boolean): AccessibilityWatch {
  const [state, setState] = useState<AccessibilityState | null>(null);
  const [flag, setFlag] = useState<StaleFlag>("fresh");
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const take = useCallback((reading: AccessibilityState, returned: boolean) => {
    if (!alive.current) return;
    setState(reading);
    setFlag((held) => nextFlag(held, { kind: "reading", state: reading, returned }));
  }, []);
  const read = useCallback(
    (returned: boolean) => {
      getAccessibility().then(
        (reading) => take(reading, returned),
        () => undefined,
      );
    },
    [take],
  );

  // The first reading, then one a second while polling and not "not
  // applicable".
  useEffect(() => read(false), [read]);
  usePoll(
    getAccessibility,
    (outcome) => {
      if ("value" in outcome) take(outcome.value, false);
    },
    1000,
    poll && state !== null && state !== "notApplicable",
    null,
    false,
  );

  // Coming back to the window is when a change in System Settings shows.
  useEffect(() => {
    if (state === "notApplicable") return;
    const onReturn = () => {
      if (document.visibilityState === "visible") read(true);
    };
    window.addEventListener("focus", onReturn);
    document.addEventListener("visibilitychange", onReturn);
    return () => {
      window.removeEventListener("focus", onReturn);
      document.removeEventListener("visibilitychange", onReturn);
    };
  }, [state, read]);

  return {
    state,
    stale: flag === "stale",
    refresh: useCallback((given?: AccessibilityState) => (given ? take(given, false) : read(false)), [take, read]),
    asked: useCallback(() => {
      setFlag((held) => nextFlag(held, { kind: "asked" }));
      markAccessibilityAsked().catch(() => undefined);
    }, []),
    reset: useCallback(() => setFlag("fresh"), []),
  };
}

export interface AccessibilityActions {
  busy: boolean;
  allow(): Promise<void>;
  openSettings(): Promise<void>;
  allowAndOpen(): Promise<void>;
  reset(): Promise<void>;
}

export function useAccessibilityActions(watch: AccessibilityWatch): AccessibilityActions {
  const [busy, setBusy] = useState(false);
  const allow = async () => {
    setBusy(true);
    watch.asked();
    try {
      watch.refresh(await requestAccessibility());
    } catch {
      // The next reading tells.
    } finally {
      setBusy(false);
    }
  };
  const openSettings = async () => {
    watch.asked();
    try {
      await openAccessibilitySettings();
    } catch {
      toast.error(texts.accessibility.openFailed);
    }
  };
  return {
    busy,
    allow,
    openSettings,
    allowAndOpen: async () => {
      await allow();
      await openSettings();
    },
    reset: async () => {
      setBusy(true);
      try {
        const state = await resetAccessibility();
        watch.reset();
        watch.refresh(state);
      } catch {
        toast.error(texts.accessibility.resetFailed);
      } finally {
        setBusy(false);
      }
    },
  };
}
