// The layout of every page: a centred column with the title, the
// description and the page's actions over its content. The title is where
// navigation puts focus.

import type { ReactNode } from "react";

export interface PageFrameProps {
  title: string;
  description?: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
}

export function PageFrame({ title, description, actions, children }: PageFrameProps) {
  return (
    <div className="mx-auto flex w-full max-w-[72rem] flex-col gap-6 p-4 sm:p-6">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0">
          <h1 tabIndex={-1} data-page-title="" className="m-0 text-2xl font-semibold tracking-tight outline-none">
            {title}
          </h1>
          {description ? <p className="m-0 mt-1 text-sm text-muted-foreground">{description}</p> : null}
        </div>
        {actions ? <div className="flex shrink-0 items-center gap-2">{actions}</div> : null}
      </div>
      {children}
    </div>
  );
}
