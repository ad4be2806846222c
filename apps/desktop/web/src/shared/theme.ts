// The appearance store both pages share: the stored choice, what it resolves
// to on this system, and the "dark" class on the document root.

export type Theme = "light" | "dark" | "system";
export type ResolvedTheme = "light" | "dark";

export const THEME_KEY = "morvel.theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

// What the store reads and writes through; the page's own by default, a
// stand-in in tests.
export interface ThemeEnvironment {
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  prefersDark(): boolean;
  root: { classList: Pick<DOMTokenList, "toggle"> } | null;
}

export function browserEnvironment(): ThemeEnvironment {
  let storage: Storage | null = null;
  try {
    storage = window.localStorage;
  } catch {
    storage = null;
  }
  return {
    storage,
    prefersDark: () => typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches,
    root: document.documentElement,
  };
}

export function readTheme(env: ThemeEnvironment = browserEnvironment()): Theme {
  try {
    const stored = env.storage?.getItem(THEME_KEY);
    return stored === "light" || stored === "dark" ? stored : "system";
  } catch {
    return "system";
  }
}

export function resolveTheme(theme: Theme, env: ThemeEnvironment = browserEnvironment()): ResolvedTheme {
  if (theme !== "system") return theme;
  return env.prefersDark() ? "dark" : "light";
}

export function applyTheme(env: ThemeEnvironment = browserEnvironment()): ResolvedTheme {
  const resolved = resolveTheme(readTheme(env), env);
  env.root?.classList.toggle("dark", resolved === "dark");
  return resolved;
}

type Listener = (theme: Theme) => void;
const listeners = new Set<Listener>();

export function setTheme(theme: Theme, env: ThemeEnvironment = browserEnvironment()): void {
  try {
    if (theme === "system") env.storage?.removeItem(THEME_KEY);
    else env.storage?.setItem(THEME_KEY, theme);
  } catch {
    // A storage that refuses keeps the page's current choice for this visit.
  }
  applyTheme(env);
  for (const listener of [...listeners]) listener(theme);
}

// While subscribed, a change of the system's colour scheme re-applies the
// theme too. Returns the function that ends the subscription.
export function subscribeTheme(listener: Listener): () => void {
  listeners.add(listener);
  const media = typeof window !== "undefined" && typeof window.matchMedia === "function"
    ? window.matchMedia(DARK_QUERY)
    : null;
  const onSystemChange = () => {
    applyTheme();
    listener(readTheme());
  };
  media?.addEventListener("change", onSystemChange);
  return () => {
    listeners.delete(listener);
    media?.removeEventListener("change", onSystemChange);
  };
}
