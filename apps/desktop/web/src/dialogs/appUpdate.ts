// The figures the app update dialog writes: download sizes in megabytes and
// the release date as a local date.

import type { UpdateStatus } from "../contract";
import { formatText, texts } from "../shared";

export function megabytes(bytes: number): string {
  return `${(bytes / 1_000_000).toFixed(1)} MB`;
}

// The share downloaded, or null while the total is not known (a total of
// zero tells nothing about how far the download is).
export function downloadShare(progress: UpdateStatus["progress"]): number | null {
  if (progress === null || progress.total === null || progress.total <= 0) return null;
  return (progress.downloaded / progress.total) * 100;
}

export function downloadLine(progress: UpdateStatus["progress"]): string {
  const t = texts.updates.dialog;
  if (progress === null || progress.total === null || progress.total <= 0) return t.downloading;
  return formatText(t.downloadingOf, { done: megabytes(progress.downloaded), total: megabytes(progress.total) });
}

// "You have …", with the release date when the update carries a real one.
export function currentLine(status: UpdateStatus, locale?: string): string {
  const t = texts.updates.dialog;
  const have = formatText(t.current, { version: status.currentVersion });
  const date = status.update?.date;
  if (!date) return have;
  const when = new Date(date);
  if (Number.isNaN(when.getTime())) return have;
  return `${have} ${formatText(t.released, { date: when.toLocaleDateString(locale) })}`;
}
