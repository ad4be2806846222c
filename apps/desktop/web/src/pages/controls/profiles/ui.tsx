// The profile and macro parts draw with the Controls page's pieces, and
// with a labelled text field of their own.

import { useId } from "react";
import { cn } from "../../../lib/utils";
import { FIELD } from "../ui";

export * from "../ui";

// A labelled text field with the line under it: a hint, or the error that
// stops the form.
export function TextField({
  label,
  value,
  onChange,
  line,
  error = null,
  maxLength,
  autoFocus,
  status,
}: {
  label: string;
  value: string;
  onChange(value: string): void;
  line: string;
  error?: string | null;
  maxLength?: number;
  autoFocus?: boolean;
  // The line is read out as it changes.
  status?: boolean;
}) {
  const field = useId();
  const below = useId();
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={field} className="text-sm font-medium">
        {label}
      </label>
      <input
        id={field}
        value={value}
        maxLength={maxLength}
        autoFocus={autoFocus}
        aria-describedby={below}
        aria-invalid={error !== null}
        onChange={(event) => onChange(event.target.value)}
        className={FIELD}
      />
      <p id={below} role={status ? "status" : undefined} className={cn("m-0 text-xs", error ? "text-destructive" : "text-muted-foreground")}>
        {error ?? line}
      </p>
    </div>
  );
}
