// Following events of the native core. Pages load this module on first use,
// so it is a chunk of its own; the splash page loads only this one.

import type { NativeBridge, NativeEvent } from "./bridge";

export type { NativeEvent };
export type UnlistenFn = () => void;

export const BRIDGE_MISSING = "the native bridge is not available";

function bridge(): NativeBridge {
  const found = typeof window === "undefined" ? undefined : window.__MORVEL__;
  if (!found) throw new Error(BRIDGE_MISSING);
  return found;
}

// Calls `handler` with every later event of this name sent to the page's
// window; resolves once the subscription is in place, with the function that
// ends it.
export async function listen<T = unknown>(
  event: string,
  handler: (event: NativeEvent<T>) => void,
): Promise<UnlistenFn> {
  const native = bridge();
  const id = await native.listen(event, handler as (event: NativeEvent) => void);
  return () => {
    void native.unlisten(id).catch(() => undefined);
  };
}
