// Two mascot preferences that older versions kept in the page's storage now
// live in the core's settings. They are carried over once, when the first
// configuration arrives, and removed only once the core has them.

import type { Config } from "../contract";
import type { KeyStorage } from "./storage";

export const PERSONALITY_KEY = "morvel.mascot.personality";
export const SELF_PLAY_KEY = "morvel.mascot.selfPlay";

const INTENSITY_OF: Record<string, "low" | "normal" | "high"> = { calm: "low", cozy: "normal", playful: "high" };

export type SaveBuddy = (reactions: boolean, intensity: "low" | "normal" | "high") => Promise<unknown>;

function read(storage: KeyStorage | null, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function forget(storage: KeyStorage | null): void {
  for (const key of [PERSONALITY_KEY, SELF_PLAY_KEY]) {
    try {
      storage?.removeItem(key);
    } catch {
      // A storage that refuses now is asked again at the next page load.
    }
  }
}

// Resolves once the keys are dealt with; a refused save keeps them for the
// next page load.
export async function migrateLegacyMascot(storage: KeyStorage | null, config: Config, save: SaveBuddy): Promise<void> {
  const personality = read(storage, PERSONALITY_KEY);
  const selfPlay = read(storage, SELF_PLAY_KEY);
  if (personality === null && selfPlay === null) return;
  // A recovered, migrated or unbacked-up configuration, or one beside
  // settings set aside, is not one to write old preferences over.
  if (config.notice !== null) {
    forget(storage);
    return;
  }
  const reactions = selfPlay !== "false";
  const intensity = (personality !== null && Object.hasOwn(INTENSITY_OF, personality) ? INTENSITY_OF[personality] : undefined) ?? "normal";
  if (reactions !== config.buddy.reactions || intensity !== config.buddy.intensity) {
    try {
      await save(reactions, intensity);
    } catch {
      return;
    }
  }
  forget(storage);
}
