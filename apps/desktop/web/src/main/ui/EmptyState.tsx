// A block for "nothing here yet": header (icon, title, description) over
// its content, inside a dashed border. The texts are the using page's.

import type { ComponentProps } from "react";
import { cn } from "../../lib/utils";

export function EmptyState({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      className={cn(
        "flex flex-col items-center justify-center gap-4 rounded-lg border border-dashed border-border p-6 text-center",
        className,
      )}
      {...props}
    />
  );
}

export function EmptyStateHeader({ className, ...props }: ComponentProps<"div">) {
  return <div className={cn("flex max-w-sm flex-col items-center gap-2", className)} {...props} />;
}

export function EmptyStateIcon({ boxed = false, className, ...props }: ComponentProps<"div"> & { boxed?: boolean }) {
  return (
    <div
      aria-hidden
      className={cn(
        "flex items-center justify-center [&_svg]:size-5",
        boxed && "size-8 rounded-lg bg-muted text-foreground",
        className,
      )}
      {...props}
    />
  );
}

export function EmptyStateTitle({ className, ...props }: ComponentProps<"div">) {
  return <div className={cn("text-base font-medium", className)} {...props} />;
}

export function EmptyStateDescription({ className, ...props }: ComponentProps<"p">) {
  return <p className={cn("m-0 text-sm text-muted-foreground", className)} {...props} />;
}

export function EmptyStateContent({ className, ...props }: ComponentProps<"div">) {
  return <div className={cn("flex flex-col items-center gap-2", className)} {...props} />;
}
