// The tabs of a page. The tab last chosen is remembered per page for the
// page's life; a remembered tab the page does not offer right now gives way
// to the first one without being forgotten.

import { useState, type ComponentType, type ReactNode } from "react";
import { Tabs } from "radix-ui";
import { rememberTab, rememberedTab, shownTab } from "../tabs";
import { stickyBar } from "./stickyBars";
import { TabList, TabPanel } from "./TabParts";

export interface TabSpec {
  value: string;
  label: string;
  icon?: ComponentType<{ className?: string; "aria-hidden"?: boolean }>;
  content: ReactNode;
}

export interface TabbedPageProps {
  page: string;
  label: string;
  tabs: readonly TabSpec[];
}

export function TabbedPage({ page, label, tabs }: TabbedPageProps) {
  // Re-rendered on a choice; the memory itself lives outside the component.
  const [, setChosen] = useState(0);
  if (tabs.length === 0) return null;
  const value = shownTab(rememberedTab(page), tabs.map((tab) => tab.value)) as string;
  const choose = (tab: string) => {
    rememberTab(page, tab);
    setChosen((n) => n + 1);
  };
  return (
    <Tabs.Root value={value} onValueChange={choose} className="flex flex-col gap-4">
      {/* A strip too wide for the window wraps onto a second row rather than
          scrolling: every tab stays in sight, and no scroll bar (an overlay
          one grows under the pointer) lies over the labels to take clicks.
          The room above the tabs keeps a focused tab's ring in the strip,
          clear of the header it sticks under. */}
      <TabList ref={stickyBar} aria-label={label} className="sticky top-14 z-10 -mx-1 flex flex-wrap gap-1 border-b border-border bg-background px-1 pt-0.5">
        {tabs.map(({ value: tab, label: text, icon: Icon }) => (
          <Tabs.Trigger
            key={tab}
            value={tab}
            className="flex shrink-0 items-center gap-2 border-b-2 border-transparent px-3 py-2 text-sm text-muted-foreground outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring data-[state=active]:border-primary data-[state=active]:text-foreground"
          >
            {Icon ? <Icon className="size-4" aria-hidden /> : null}
            {text}
          </Tabs.Trigger>
        ))}
      </TabList>
      {tabs.map((tab) => (
        <TabPanel key={tab.value} value={tab.value}>
          {tab.content}
        </TabPanel>
      ))}
    </Tabs.Root>
  );
}
