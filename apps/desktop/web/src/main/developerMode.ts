// Developer mode: stored on this computer under "morvel.developerMode"; a
// storage that refuses keeps the switch in memory for this page's life, so
// it still works.

import { useSyncExternalStore } from "react";
import { pageStorage, type KeyStorage } from "./storage";

export const DEVELOPER_MODE_KEY = "morvel.developerMode";

export interface DeveloperModeStore {
  read(): boolean;
  set(on: boolean): void;
  subscribe(listener: () => void): () => void;
}

export function createDeveloperModeStore(storage: () => KeyStorage | null): DeveloperModeStore {
  let memory: boolean | undefined;
  const listeners = new Set<() => void>();
  return {
    read() {
      if (memory !== undefined) return memory;
      try {
        return storage()?.getItem(DEVELOPER_MODE_KEY) === "true";
      } catch {
        return false;
      }
    },
    set(on) {
      try {
        const store = storage();
        if (!store) throw new Error("no storage");
        if (on) store.setItem(DEVELOPER_MODE_KEY, "true");
        else store.removeItem(DEVELOPER_MODE_KEY);
        memory = undefined;
      } catch {
        memory = on;
      }
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

const store = createDeveloperModeStore(pageStorage);

export const setDeveloperMode = (on: boolean): void => store.set(on);

export function useDeveloperMode(): boolean {
  return useSyncExternalStore(store.subscribe, store.read);
}
