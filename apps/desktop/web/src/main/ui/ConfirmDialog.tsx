// A modal question before something that cannot be taken back: title,
// description, optional body, "cancel" and "confirm". Focus starts on
// cancel; Escape cancels; Tab stays inside while it is open; on closing,
// focus goes back to whatever opened it (several buttons may).

import type { ReactNode } from "react";
import { AlertDialog } from "radix-ui";
import { cn } from "../../lib/utils";
import { useFocusReturn } from "./focusReturn";

export interface ConfirmDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  title: string;
  description: ReactNode;
  children?: ReactNode;
  cancel: string;
  confirm: string;
  confirmDisabled?: boolean;
  onConfirm(): void;
}

const BUTTON =
  "inline-flex items-center justify-center gap-2 rounded-md px-3 py-1.5 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50";

export function ConfirmDialog(props: ConfirmDialogProps) {
  const { open, onOpenChange, title, description, children, cancel, confirm, confirmDisabled, onConfirm } = props;
  const focusReturn = useFocusReturn();
  return (
    <AlertDialog.Root open={open} onOpenChange={onOpenChange}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="fixed inset-0 z-40 bg-black/50" />
        <AlertDialog.Content
          {...focusReturn}
          className="fixed top-1/2 left-1/2 z-50 flex max-h-[calc(100vh-2rem)] w-[min(28rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 overflow-y-auto rounded-lg border border-border bg-popover p-5 text-popover-foreground shadow-lg outline-none">
          <AlertDialog.Title className="m-0 text-lg font-semibold wrap-anywhere">{title}</AlertDialog.Title>
          <AlertDialog.Description className="m-0 text-sm text-muted-foreground wrap-anywhere">{description}</AlertDialog.Description>
          {children}
          <div className="mt-2 flex justify-end gap-2">
            <AlertDialog.Cancel className={cn(BUTTON, "border border-border bg-background hover:bg-muted")}>
              {cancel}
            </AlertDialog.Cancel>
            <AlertDialog.Action
              disabled={confirmDisabled}
              onClick={onConfirm}
              className={cn(BUTTON, "bg-primary text-primary-foreground hover:bg-primary/90")}
            >
              {confirm}
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
