// The records the shell follows for every page: each is fetched once at
// mount and then kept current from its event. Failures leave a record absent
// (null); the page that needs it shows its own waiting state.

import { useCallback, useEffect, useRef, useState } from "react";
import {
  completeOnboarding,
  getAppInfo,
  getConfig,
  getConnectionStatus,
  getDeskStatus,
  getFirmwareOffer,
  getFirmwareStatus,
  getOnboarding,
  getUpdateStatus,
  markAccessibilityAsked,
  onConfigChanged,
  onConnectionStatus,
  onDeskStatus,
  onFirmwareOffer,
  onUpdateStatus,
  restartOnboarding,
  type Config,
  type ConnectionStatus,
  type DeskStatus,
  type FirmwareOffer,
  type Onboarding,
  type Unsubscribe,
  type UpdateStatus,
} from "../contract";
import { follow, liveHolder, newerConfig, shownGate } from "./liveRecord";

type Subscribe<T> = (handler: (record: T) => void) => Promise<Unsubscribe>;

// Follows the record from mount to unmount.
function useFollowed<T>(fetch: () => Promise<T>, subscribe: Subscribe<T>, take: (record: T, fromEvent: boolean) => void) {
  // The commands and events are fixed for the shell's life.
  useEffect(() => follow(fetch, subscribe, take), []);
}

const pageHidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

// The record's setter for a page that may be hidden: see shownGate.
function useShownRecord<T>(): [T | null, (record: T) => void] {
  const [record, setRecord] = useState<T | null>(null);
  const gate = useRef(shownGate<T>(setRecord, pageHidden));
  useEffect(() => {
    const shown = () => gate.current.shown();
    document.addEventListener("visibilitychange", shown);
    return () => document.removeEventListener("visibilitychange", shown);
  }, []);
  return [record, gate.current.offer];
}

export function useLiveRecord<T>(fetch: () => Promise<T>, subscribe: Subscribe<T>): T | null {
  const [record, setRecord] = useShownRecord<T>();
  const holder = useRef(liveHolder<T>(setRecord));
  useFollowed(fetch, subscribe, (value, fromEvent) =>
    fromEvent ? holder.current.fromEvent(value) : holder.current.fromFetch(value),
  );
  return record;
}

export const useConnectionStatus = (): ConnectionStatus | null => useLiveRecord(getConnectionStatus, onConnectionStatus);
export const useDeskStatus = (): DeskStatus | null => useLiveRecord(getDeskStatus, onDeskStatus);
export const useUpdateStatus = (): UpdateStatus | null => useLiveRecord(getUpdateStatus, onUpdateStatus);
export const useFirmwareOffer = (): FirmwareOffer | null => useLiveRecord(getFirmwareOffer, onFirmwareOffer);

export function useConfig(): Config | null {
  const [config, setConfig] = useState<Config | null>(null);
  useFollowed(getConfig, onConfigChanged, (record) => setConfig((held) => newerConfig(held, record)));
  return config;
}

// The application information as the core sent it, fetched once.
export function useAppInfo(): Record<string, unknown> | null {
  const [info, setInfo] = useState<Record<string, unknown> | null>(null);
  useEffect(() => {
    let active = true;
    getAppInfo().then(
      (value) => {
        if (active && typeof value === "object" && value !== null && !Array.isArray(value)) {
          setInfo(value as Record<string, unknown>);
        }
      },
      () => undefined,
    );
    return () => {
      active = false;
    };
  }, []);
  return info;
}

export interface OnboardingHandle {
  state: Onboarding | null;
  complete(): Promise<void>;
  restart(): Promise<void>;
  markAsked(): Promise<void>;
}

// The first-run record, read once; each action takes the record it returns,
// and its failure reaches the caller.
export function useOnboarding(): OnboardingHandle {
  const [state, setState] = useState<Onboarding | null>(null);
  useEffect(() => {
    let active = true;
    getOnboarding().then(
      (record) => {
        if (active) setState(record);
      },
      () => undefined,
    );
    return () => {
      active = false;
    };
  }, []);
  const run = useCallback(async (command: () => Promise<Onboarding>) => {
    setState(await command());
  }, []);
  return {
    state,
    complete: useCallback(() => run(completeOnboarding), [run]),
    restart: useCallback(() => run(restartOnboarding), [run]),
    markAsked: useCallback(() => run(markAccessibilityAsked), [run]),
  };
}

// What decides whether the firmware status is worth asking again: a new
// session or connection state, and also the device's identity or firmware
// version, which a device reports after it is already "connected" (asking
// only at the connection would read an advice of "unknown" and never offer
// the update).
export function firmwareAdviceKey(status: ConnectionStatus | null): string {
  const device = status?.device;
  const identity = device ? device.identity : null;
  return JSON.stringify([
    status?.connectionGeneration ?? null,
    status?.connection ?? null,
    identity ? [identity.product, identity.board, identity.hwRev, identity.source, identity.known] : null,
    device ? (device.firmwareVersion ?? null) : null,
  ]);
}

export function useFirmwareUpdateAvailable(status: ConnectionStatus | null): boolean {
  const [available, setAvailable] = useState(false);
  const key = firmwareAdviceKey(status);
  const connected = status?.connection === "connected";
  useEffect(() => {
    if (status === null) return;
    // An answer to an earlier question is dropped once a newer one is out.
    let current = true;
    getFirmwareStatus().then(
      (firmware) => {
        if (current) setAvailable(connected && firmware.advice === "updateAvailable");
      },
      () => {
        if (current) setAvailable(false);
      },
    );
    return () => {
      current = false;
    };
    // The key holds everything of the status that matters here.
  }, [key]);
  return available;
}
