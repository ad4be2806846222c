// The page's local storage, or null where the browser refuses it (a
// sandboxed frame, storage turned off): every reader treats null as a
// failure.

export type KeyStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export function pageStorage(): KeyStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
