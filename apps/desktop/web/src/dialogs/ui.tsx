// The frame every dialog over the pages shares: a modal that keeps focus
// inside while open and gives it back to where it was when it closes (these
// dialogs open by themselves, not from a button), and
// that can be made to ignore Escape and clicks outside while work runs.

import type { ReactNode } from "react";
import { Dialog, Progress } from "radix-ui";
import { CircleCheck, TriangleAlert } from "lucide-react";
import { cn } from "../lib/utils";
import { useFocusReturn } from "../main/ui/focusReturn";

export const BUTTON =
  "inline-flex items-center justify-center gap-2 rounded-md border border-border bg-background px-3 py-1.5 text-sm font-medium outline-none hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-50";
export const PRIMARY =
  "inline-flex items-center justify-center gap-2 rounded-md border border-primary bg-primary px-3 py-1.5 text-sm font-medium text-primary-foreground outline-none hover:opacity-90 focus-visible:ring-2 focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-50";

export interface ModalProps {
  name: string;
  open: boolean;
  // Asked to close by Escape, a click outside or a button of the dialog.
  onClose(): void;
  // False while the dialog's work must not be walked away from.
  closable?: boolean;
  title: string;
  description?: ReactNode;
  children?: ReactNode;
  buttons: ReactNode;
}

export function Modal({ name, open, onClose, closable = true, title, description, children, buttons }: ModalProps) {
  const focusReturn = useFocusReturn();
  const refuse = (event: Event) => {
    if (!closable) event.preventDefault();
  };
  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next) => {
        if (!next && closable) onClose();
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/40" />
        <Dialog.Content
          data-dialog={name}
          aria-describedby={description === undefined ? undefined : `${name}-description`}
          {...focusReturn}
          onEscapeKeyDown={refuse}
          onPointerDownOutside={refuse}
          onInteractOutside={refuse}
          className="fixed top-1/2 left-1/2 z-50 flex max-h-[90vh] w-[calc(100%-2rem)] max-w-md -translate-x-1/2 -translate-y-1/2 flex-col gap-4 overflow-y-auto rounded-xl border border-border bg-background p-6 text-foreground shadow-lg outline-none"
        >
          <Dialog.Title className="m-0 text-lg font-semibold wrap-anywhere">{title}</Dialog.Title>
          {description === undefined ? null : (
            <Dialog.Description asChild id={`${name}-description`}>
              <div className="flex flex-col gap-1 text-sm text-muted-foreground">{description}</div>
            </Dialog.Description>
          )}
          {children}
          <div className="flex flex-wrap justify-end gap-2">{buttons}</div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// A bar with its own accessible name; a null value is a bar without a known
// end.
export function NamedProgress({ label, value }: { label: string; value: number | null }) {
  return (
    <Progress.Root
      aria-label={label}
      value={value}
      className="relative h-2 w-full overflow-hidden rounded-full bg-muted"
    >
      <Progress.Indicator
        className={cn("h-full bg-primary transition-[width]", value === null && "w-1/3 animate-pulse")}
        style={value === null ? undefined : { width: `${Math.min(100, Math.max(0, value))}%` }}
      />
    </Progress.Root>
  );
}

export function ErrorAlert({ children }: { children: ReactNode }) {
  return (
    <div role="alert" className="flex gap-2 rounded-lg border border-destructive/40 bg-destructive/10 p-3 text-sm text-destructive">
      <TriangleAlert className="mt-0.5 size-4 shrink-0" aria-hidden />
      <p className="m-0 min-w-0 wrap-anywhere">{children}</p>
    </div>
  );
}

export function SuccessLine({ children }: { children: ReactNode }) {
  return (
    <p role="status" className="m-0 flex items-center gap-2 text-sm">
      <CircleCheck className="size-4 shrink-0 text-success" aria-hidden />
      {children}
    </p>
  );
}
