import { describe, expect, it } from "vitest";
import { config as checkConfig } from "../contract/config";
import { configSample } from "../contract/samples";
import { migrateLegacyMascot, PERSONALITY_KEY, SELF_PLAY_KEY } from "./legacyMascot";
import type { KeyStorage } from "./storage";

function storageWith(entries: Record<string, string>) {
  const held = new Map(Object.entries(entries));
  const storage: KeyStorage = {
    getItem: (key) => held.get(key) ?? null,
    setItem: (key, value) => void held.set(key, value),
    removeItem: (key) => void held.delete(key),
  };
  return { storage, held };
}

const configWith = (fields: Record<string, unknown>) => checkConfig({ ...configSample(), ...fields });

describe("migrateLegacyMascot", () => {
  it.each([
    // stored, buddy settings held, expected save (null: none)
    [{ [PERSONALITY_KEY]: "playful", [SELF_PLAY_KEY]: "false" }, { reactions: true, intensity: "normal" }, [false, "high"]],
    [{ [PERSONALITY_KEY]: "calm" }, { reactions: true, intensity: "normal" }, [true, "low"]],
    [{ [SELF_PLAY_KEY]: "no" }, { reactions: false, intensity: "normal" }, [true, "normal"]],
    [{ [PERSONALITY_KEY]: "toString" }, { reactions: true, intensity: "high" }, [true, "normal"]],
    [{ [PERSONALITY_KEY]: "cozy", [SELF_PLAY_KEY]: "true" }, { reactions: true, intensity: "normal" }, null],
  ])("%j over %j saves %j and removes both keys", async (stored, buddy, expected) => {
    const { storage, held } = storageWith(stored);
    const saves: unknown[] = [];
    await migrateLegacyMascot(storage, configWith({ buddy }), async (...args) => saves.push(args));
    expect(saves).toEqual(expected === null ? [] : [expected]);
    expect(held.size).toBe(0);
  });

  it("removes the keys without a call when the configuration carries a notice", async () => {
    const { storage, held } = storageWith({ [PERSONALITY_KEY]: "playful", [SELF_PLAY_KEY]: "false" });
    const saves: unknown[] = [];
    await migrateLegacyMascot(storage, configWith({ notice: "recoveredCorrupt" }), async (...args) => saves.push(args));
    expect(saves).toEqual([]);
    expect(held.size).toBe(0);
  });

  it("keeps the keys for the next load when the save fails", async () => {
    const { storage, held } = storageWith({ [PERSONALITY_KEY]: "playful" });
    await migrateLegacyMascot(storage, configWith({}), async () => {
      throw new Error("Settings could not be saved; nothing changed.");
    });
    expect(held.get(PERSONALITY_KEY)).toBe("playful");
  });

  it("does nothing without the keys or with a storage that refuses", async () => {
    const refusing: KeyStorage = {
      getItem: () => {
        throw new Error("refused");
      },
      setItem: () => undefined,
      removeItem: () => undefined,
    };
    for (const storage of [storageWith({}).storage, refusing, null]) {
      const saves: unknown[] = [];
      await migrateLegacyMascot(storage, configWith({}), async (...args) => saves.push(args));
      expect(saves).toEqual([]);
    }
  });
});
