// The module both pages share: texts, the mascot picture and the theme store.

import mascotUrl from "../assets/mascot.svg";

export { texts, formatText } from "./texts";
export { applyTheme, readTheme, resolveTheme, setTheme, subscribeTheme, THEME_KEY } from "./theme";
export type { Theme, ResolvedTheme, ThemeEnvironment } from "./theme";

// Where the mascot picture is served from.
export const MASCOT_PATH: string = mascotUrl;
