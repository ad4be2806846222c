// A labelled value of the Device page's lists (term left, value right).

import type { ReactNode } from "react";
import { cn } from "../../lib/utils";

export function Row({ label, mono = false, children }: { label: string; mono?: boolean; children: ReactNode }) {
  return (
    <div className="flex justify-between gap-4 text-sm">
      <dt className="text-muted-foreground">{label}</dt>
      <dd className={cn("m-0 min-w-0 text-right wrap-anywhere", mono && "font-mono")}>{children}</dd>
    </div>
  );
}
