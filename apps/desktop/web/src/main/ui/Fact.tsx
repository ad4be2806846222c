// A term and its value on one line of a list, the value at the right. When
// the value's longest word does not fit beside the term, the value moves to
// a line of its own under it. Words wrap between words; only a word longer
// than the whole line (a long id or board name) is broken.

import type { ReactNode } from "react";
import { cn } from "../../lib/utils";

export function Fact({ label, mono = false, className, children }: { label: string; mono?: boolean; className?: string; children: ReactNode }) {
  return (
    <div className={cn("flex flex-wrap justify-between gap-x-4 gap-y-0.5 text-sm", className)}>
      <dt className="max-w-full text-muted-foreground wrap-break-word">{label}</dt>
      {/* It starts as wide as its longest word and takes the rest of the line. */}
      <dd className={cn("m-0 max-w-full flex-1 basis-0 text-right wrap-break-word", mono && "font-mono")}>{children}</dd>
    </div>
  );
}
