// The tab each page shows, remembered for the page's life (never stored).

const remembered = new Map<string, string>();

export function rememberTab(page: string, tab: string): void {
  remembered.set(page, tab);
}

export function rememberedTab(page: string): string | undefined {
  return remembered.get(page);
}

// The remembered tab when the page offers it now, else the first. The memory
// stays, so a tab that comes back (internals when developer mode is on
// again) is shown again.
export function shownTab(remembered: string | undefined, offered: readonly string[]): string | undefined {
  return remembered !== undefined && offered.includes(remembered) ? remembered : offered[0];
}
