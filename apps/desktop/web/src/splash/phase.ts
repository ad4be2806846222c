import { formatText, texts } from "../shared/texts";

// The phase line: exactly "looking" says so; any other word, or none, is
// still starting.
export function phaseText(phase: unknown): string {
  return phase === "looking" ? texts.splash.looking : texts.splash.starting;
}

// The version line; a missing version leaves "Version " with nothing after.
export function versionText(version: string | null): string {
  return formatText(texts.splash.version, { version: version ?? "" });
}
