// Small pieces the walkthrough's steps share.

import type { ReactNode } from "react";
import { CircleCheck, TriangleAlert } from "lucide-react";

export function StatusLine({ tone, children }: { tone: "ok" | "alert" | "busy"; children: ReactNode }) {
  return (
    <p role="status" data-tone={tone} className="m-0 flex items-center gap-2 text-sm">
      {tone === "ok" ? <CircleCheck className="size-4 shrink-0 text-success" aria-hidden /> : null}
      {tone === "alert" ? <TriangleAlert className="size-4 shrink-0 text-warning" aria-hidden /> : null}
      {tone === "busy" ? (
        <span aria-hidden className="size-4 shrink-0 animate-spin rounded-full border-2 border-muted border-t-primary" />
      ) : null}
      <span>{children}</span>
    </p>
  );
}

export function Box({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2 rounded-lg border border-border bg-card p-4 text-sm">
      <h2 className="m-0 text-sm font-semibold">{title}</h2>
      {children}
    </section>
  );
}
