// The surfaces every page draws with: cards, badges, loading placeholders and
// the plain button look.

import type { ComponentProps, ReactNode } from "react";
import { cn } from "../../lib/utils";

export function Card({ className, ...props }: ComponentProps<"section">) {
  return <section className={cn("flex flex-col gap-3 rounded-lg border border-border bg-card p-4 text-card-foreground", className)} {...props} />;
}

export function Placeholder({ className }: { className?: string }) {
  return <div aria-hidden className={cn("animate-pulse rounded-md bg-muted", className)} />;
}

export function Badge({ className, children, ...props }: ComponentProps<"span"> & { children: ReactNode }) {
  return (
    <span className={cn("inline-flex items-center gap-1 rounded-md border border-border px-2 py-0.5 text-xs font-medium", className)} {...props}>
      {children}
    </span>
  );
}

export const BUTTON =
  "inline-flex items-center gap-2 rounded-md border border-border bg-background px-3 py-1.5 text-sm outline-none hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50";

// The focus ring of a list (a native select). The web view draws a list with
// its own theme, which paints no box shadow round it: the ring is an outline
// of the same width and colour instead, just outside the list as every other
// control's ring lies (the web view's own outline of a list lies inside it).
export const LIST_RING =
  "focus-visible:outline-2 focus-visible:outline-solid focus-visible:outline-ring focus-visible:outline-offset-0";

// How far menus and tooltips keep from the window's edges.
export const POPUP_MARGIN = 8;
