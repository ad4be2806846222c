// The appearance as the main page's components see it: the stored choice and
// what it resolves to now. Kept out of the shared module so that the splash
// page never loads React.

import { useSyncExternalStore } from "react";
import { readTheme, resolveTheme, subscribeTheme, type ResolvedTheme, type Theme } from "../shared";

function snapshot(): string {
  const choice = readTheme();
  return `${choice} ${resolveTheme(choice)}`;
}

export function useTheme(): { theme: Theme; resolved: ResolvedTheme } {
  const [theme, resolved] = useSyncExternalStore(subscribeTheme, snapshot).split(" ") as [Theme, ResolvedTheme];
  return { theme, resolved };
}
