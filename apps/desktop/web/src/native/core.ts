// Calling commands of the native core. Pages load this module on first use,
// so it is a chunk of its own and a page that never calls a command never
// fetches it.

import type { NativeBridge } from "./bridge";

export const BRIDGE_MISSING = "the native bridge is not available";

// Looked up here and in event.ts alike: a module shared by the two would
// become a third chunk that every first call waits for.
function bridge(): NativeBridge {
  const found = typeof window === "undefined" ? undefined : window.__MORVEL__;
  if (!found) throw new Error(BRIDGE_MISSING);
  return found;
}

// Resolves with the command's answer; rejects with the core's error text.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}
