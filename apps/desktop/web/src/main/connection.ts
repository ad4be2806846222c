// The part of the connection status record the shell frame shows.

export type ConnectionWord = "disconnected" | "connecting" | "connected" | "incompatible" | "error";

const WORDS: readonly ConnectionWord[] = ["disconnected", "connecting", "connected", "incompatible", "error"];

// The record's connection word, or null for anything that is not a
// connection status record.
export function connectionWord(record: unknown): ConnectionWord | null {
  if (typeof record !== "object" || record === null) return null;
  const word = (record as { connection?: unknown }).connection;
  return typeof word === "string" && (WORDS as readonly string[]).includes(word) ? (word as ConnectionWord) : null;
}
