// The object the desktop shell injects into every page before its scripts
// run. Replies and errors come back asynchronously; an error is the core's
// text, unchanged.

export interface NativeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface NativeBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: NativeEvent) => void): Promise<number>;
  unlisten(id: number): Promise<void>;
}

declare global {
  interface Window {
    __MORVEL__?: NativeBridge;
  }
}
