// The activity log as the page holds it: entries merged by id, the last 256
// kept, filtered and searched, each shown with its readable type and detail
// chips. Entries reach the page as the core sent them, without a check of
// their fields, so every field is read defensively: an odd or missing value
// drops out of what is shown and never breaks the list.

import type { ActivityEvent } from "../../../contract";

export const LOG_KEPT = 256;

export type Severity = "all" | "info" | "warning" | "error";
export const SEVERITIES: readonly Severity[] = ["all", "info", "warning", "error"];
export const SOURCES = ["connection", "action", "device", "protocol", "firmware", "config", "update"] as const;
export type SourceFilter = "all" | (typeof SOURCES)[number];

export interface Filters {
  severity: Severity;
  source: SourceFilter;
  search: string;
}

export const NO_FILTERS: Filters = { severity: "all", source: "all", search: "" };

// Ids are numbers in every entry the core writes; anything else sorts first.
function order(event: ActivityEvent): number {
  return typeof event.id === "number" && Number.isFinite(event.id) ? event.id : -Infinity;
}

// `additions` replace the base entries with the same id; the result is in
// ascending id order, cut to the newest `LOG_KEPT`.
export function mergeLog(base: readonly ActivityEvent[], additions: readonly ActivityEvent[]): ActivityEvent[] {
  const byId = new Map<unknown, ActivityEvent>();
  for (const event of base) byId.set(event.id, event);
  for (const event of additions) byId.set(event.id, event);
  return [...byId.values()].sort((a, b) => order(a) - order(b)).slice(-LOG_KEPT);
}

// "connectionAttempted" reads as "Connection attempted".
export function readable(token: unknown): string {
  if (typeof token !== "string" || token === "") return "";
  const words = token.replace(/([A-Z])/g, " $1").toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

export function matches(event: ActivityEvent, filters: Filters): boolean {
  if (filters.severity !== "all" && event.severity !== filters.severity) return false;
  if (filters.source !== "all" && event.source !== filters.source) return false;
  const needle = filters.search.trim().toLowerCase();
  if (needle === "") return true;
  return text(event.summary).toLowerCase().includes(needle) || readable(event.type).toLowerCase().includes(needle);
}

export function filtersSet(filters: Filters): boolean {
  return filters.severity !== "all" || filters.source !== "all" || filters.search.trim() !== "";
}

// Newest first.
export function shownRows(events: readonly ActivityEvent[], filters: Filters): ActivityEvent[] {
  return events.filter((event) => matches(event, filters)).reverse();
}

const letters = (value: string) => value.toLowerCase().replace(/[^a-z]/g, "");

// The line "type: summary" under the readable type adds nothing when the
// summary only restates the type.
export function summaryAddsNothing(event: ActivityEvent): boolean {
  const summary = letters(text(event.summary));
  return summary === "" || summary === letters(text(event.type));
}

const two = (value: number) => String(value).padStart(2, "0");

// The local time of day, or the text as it came when it is not a date.
export function timeOfDay(at: unknown): string {
  const raw = text(at);
  const date = new Date(raw);
  if (raw === "" || Number.isNaN(date.getTime())) return raw;
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

type Chip = (metadata: Record<string, unknown>) => string | null;
const word = (label: string, key: string): Chip => (m) => (typeof m[key] === "string" && m[key] !== "" ? `${label} ${m[key]}` : null);
const count = (label: string, key: string, unit = ""): Chip => (m) => (isNumber(m[key]) ? `${label} ${m[key]}${unit}` : null);
const positive = (label: string, key: string, unit = ""): Chip => (m) => (isNumber(m[key]) && m[key] > 0 ? `${label} ${m[key]}${unit}` : null);
const flag = (label: string, key: string, on: string, off: string): Chip => (m) =>
  typeof m[key] === "boolean" ? `${label} ${m[key] ? on : off}` : null;
const version: Chip = (m) => {
  const v = m.protocolVersion;
  if (typeof v !== "object" || v === null) return null;
  const { major, minor } = v as Record<string, unknown>;
  return isNumber(major) && isNumber(minor) ? `protocol ${major}.${minor}` : null;
};

const CHIPS: readonly Chip[] = [
  word("connection", "connection"),
  positive("retry", "retryCount"),
  positive("elapsed", "elapsedMs", " ms"),
  word("diagnostic", "diagnosticCategory"),
  count("code", "diagnosticCode"),
  word("firmware", "firmwareVersion"),
  version,
  word("device", "deviceIdHashShort"),
  count("capabilities", "capabilities"),
  word("state", "state"),
  word("personality", "personality"),
  flag("self-play", "selfPlay", "on", "off"),
  word("action", "action"),
  count("seed", "seed"),
  count("applied", "appliedAtMs", " ms"),
  flag("autonomous", "autonomous", "yes", "no"),
  word("protocol", "protocolCategory"),
  count("bytes", "payloadLen"),
  count("sequence", "sequence"),
  count("skipped", "skipped"),
  word("reported", "reported"),
];

export function chips(metadata: unknown): string[] {
  if (typeof metadata !== "object" || metadata === null || Array.isArray(metadata)) return [];
  return CHIPS.map((chip) => chip(metadata as Record<string, unknown>)).filter((chip): chip is string => chip !== null);
}
