// The building blocks of the payload checks: each takes what the core sent
// and gives the value the pages may rely on, or throws ContractError with the
// message the call then fails with.

export class ContractError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ContractError";
  }
}

export function invalid(word: string): never {
  throw new ContractError(`Morvel: invalid ${word}.`);
}

export function unexpected(word: string): never {
  throw new ContractError(`Morvel: unexpected ${word} token.`);
}

// Absent keys read as undefined; records are plain objects parsed from JSON.
export type Fields = Record<string, unknown>;

export function isObject(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function object(value: unknown, word: string): Fields {
  if (!isObject(value)) invalid(word);
  return value;
}

export function token<T extends string>(list: readonly T[], value: unknown, word: string): T {
  if (typeof value !== "string" || !(list as readonly string[]).includes(value)) unexpected(word);
  return value as T;
}

export function tokenOrNull<T extends string>(list: readonly T[], value: unknown, word: string): T | null {
  return value === null || value === undefined ? null : token(list, value, word);
}

// More than `max` characters, counted in code points as the core counts
// them: an id of 100 emoji is 200 UTF-16 units but 100 characters.
function longerThan(value: string, max: number): boolean {
  // Never more code points than units.
  if (value.length <= max) return false;
  let points = 0;
  for (let at = 0; at < value.length; at = nextPoint(value, at)) if (++points > max) return true;
  return false;
}

// Where the character after the one at `at` starts; a lone surrogate is a
// character of its own.
function nextPoint(value: string, at: number): number {
  return at + ((value.codePointAt(at) ?? 0) > 0xffff ? 2 : 1);
}

// At most `max` characters (code points).
export function text(value: unknown, word: string, max = 1024): string {
  if (typeof value !== "string" || longerThan(value, max)) invalid(word);
  return value;
}

export function textOrNull(value: unknown, word: string, max = 1024): string | null {
  return value === null || value === undefined ? null : text(value, word, max);
}

export function count(value: unknown, word: string): number {
  if (typeof value !== "number" || !Number.isInteger(value) || value < 0) invalid(word);
  return value;
}

export function countOrNull(value: unknown, word: string): number | null {
  return value === null || value === undefined ? null : count(value, word);
}

export function percentOrNull(value: unknown, word: string): number | null {
  if (value === null || value === undefined) return null;
  if (typeof value !== "number" || !Number.isInteger(value) || value < 0 || value > 100) invalid(word);
  return value;
}

export function flag(value: unknown, word: string): boolean {
  if (typeof value !== "boolean") invalid(word);
  return value;
}

export function flagOrNull(value: unknown, word: string): boolean | null {
  return value === null || value === undefined ? null : flag(value, word);
}

export function list(value: unknown, word: string): unknown[] {
  if (!Array.isArray(value)) invalid(word);
  return value;
}

// The first `max` characters, counted in code points, so a character outside
// the basic plane is never cut in half.
export function clip(value: string, max: number): string {
  if (value.length <= max) return value;
  let end = 0;
  let kept = 0;
  while (end < value.length && kept < max) {
    end = nextPoint(value, end);
    kept += 1;
  }
  return value.slice(0, end);
}

export const CLIP = 200;

export function clippedText(value: unknown, word: string): string {
  if (typeof value !== "string") invalid(word);
  return clip(value, CLIP);
}

export function clippedTextOrNull(value: unknown, word: string): string | null {
  return value === null || value === undefined ? null : clippedText(value, word);
}
