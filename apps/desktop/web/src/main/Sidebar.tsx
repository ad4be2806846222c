// The sidebar: brand, the main pages, Settings and the version in its
// footer. Collapsed (or as the rail of a narrow window) it shows icons only,
// with each label as a tooltip and still as the entry's name.

import { Tooltip } from "radix-ui";
import { formatText, texts } from "../shared";
import { cn } from "../lib/utils";
import iconUrl from "../assets/morvel-icon.svg";
import { Tip } from "./ui/Tip";
import { MAIN_PAGES, SETTINGS_PAGE, type PageEntry, type PageId } from "./pages";

interface SidebarProps {
  page: PageId;
  collapsed: boolean;
  version: string | null;
  onNavigate(page: PageId): void;
}

function Entry({ entry, current, collapsed, onNavigate }: { entry: PageEntry; current: boolean; collapsed: boolean; onNavigate(page: PageId): void }) {
  const Icon = entry.icon;
  const button = (
    <button
      type="button"
      aria-current={current ? "page" : undefined}
      onClick={() => onNavigate(entry.id)}
      className={cn(
        "flex h-9 w-full items-center gap-3 rounded-md px-2.5 text-sm text-sidebar-foreground outline-none hover:bg-sidebar-accent focus-visible:ring-2 focus-visible:ring-sidebar-ring",
        current && "bg-sidebar-accent font-medium text-sidebar-accent-foreground",
      )}
    >
      <Icon className="size-4 shrink-0" aria-hidden />
      <span className={cn("truncate", collapsed && "sr-only")}>{entry.label}</span>
    </button>
  );
  if (!collapsed) return <li>{button}</li>;
  return (
    <li>
      <Tip text={entry.label} side="right">
        {button}
      </Tip>
    </li>
  );
}

export function Sidebar({ page, collapsed, version, onNavigate }: SidebarProps) {
  return (
    <Tooltip.Provider delayDuration={300}>
      <aside
        data-collapsed={collapsed ? "" : undefined}
        className={cn(
          "sticky top-0 flex h-screen shrink-0 flex-col border-r border-sidebar-border bg-sidebar text-sidebar-foreground transition-[width] duration-200",
          collapsed ? "w-12" : "w-64",
        )}
      >
        <div className={cn("flex items-center gap-2 p-2", collapsed && "justify-center")}>
          <img src={iconUrl} alt="" draggable={false} data-testid="brand-mark" className={cn("shrink-0", collapsed ? "size-8" : "size-10")} />
          {collapsed ? null : (
            <div className="min-w-0 leading-tight">
              <div className="truncate text-sm font-semibold">{texts.appTitle}</div>
              <div className="truncate text-xs text-muted-foreground">{texts.tagline}</div>
            </div>
          )}
        </div>
        <nav aria-label={texts.navigation.label} className="flex-1 overflow-y-auto p-1.5">
          <ul className="m-0 flex list-none flex-col gap-1 p-0">
            {MAIN_PAGES.map((entry) => (
              <Entry key={entry.id} entry={entry} current={page === entry.id} collapsed={collapsed} onNavigate={onNavigate} />
            ))}
          </ul>
        </nav>
        <div className="flex flex-col gap-1 p-1.5">
          <ul className="m-0 flex list-none flex-col gap-1 p-0">
            <Entry entry={SETTINGS_PAGE} current={page === "settings"} collapsed={collapsed} onNavigate={onNavigate} />
          </ul>
          {version !== null && !collapsed ? (
            <p className="m-0 truncate px-2.5 py-1 text-xs text-muted-foreground">{formatText(texts.navigation.version, { version })}</p>
          ) : null}
        </div>
      </aside>
    </Tooltip.Provider>
  );
}
