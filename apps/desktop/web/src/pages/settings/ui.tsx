// Pieces the Settings page's cards share.

import type { ReactNode } from "react";
import { TriangleAlert } from "lucide-react";

export function ErrorAlert({ children }: { children: ReactNode }) {
  return (
    <div role="alert" className="flex items-center gap-2 rounded-md border border-destructive/40 p-3 text-sm text-destructive">
      <TriangleAlert className="size-4 shrink-0" aria-hidden />
      {children}
    </div>
  );
}

export function CardHeading({ title, description, aside }: { title: string; description?: string; aside?: ReactNode }) {
  return (
    <div className="flex flex-wrap items-start justify-between gap-2">
      <div>
        <h2 className="m-0 text-base font-semibold">{title}</h2>
        {description ? <p className="m-0 text-sm text-muted-foreground">{description}</p> : null}
      </div>
      {aside}
    </div>
  );
}
