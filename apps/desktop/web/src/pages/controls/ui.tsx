// Pieces the Controls page and its profile and macro parts draw with: a side
// sheet and a confirmation dialog (both take focus, close on Escape or a
// click outside and give focus back), a menu, and the classes of fields and
// buttons.

import { createContext, useCallback, useContext, useRef, type ReactNode, type Ref, type RefObject } from "react";
import { AlertDialog, Dialog, DropdownMenu } from "radix-ui";
import { cn } from "../../lib/utils";
import { giveFocusBack, useFocusReturn } from "../../main/ui/focusReturn";
import { LIST_RING, POPUP_MARGIN } from "../../main/ui/surfaces";

export { BUTTON } from "../../main/ui/surfaces";

const FIELD_LOOK =
  "w-full min-w-0 flex-1 rounded-md border border-border bg-background px-3 py-1.5 text-sm outline-none read-only:bg-muted";

export const FIELD = `${FIELD_LOOK} focus-visible:ring-2 focus-visible:ring-ring`;

// A list in the look of the fields beside it.
export const LIST = `${FIELD_LOOK} ${LIST_RING}`;

export const ICON_BUTTON =
  "inline-flex size-8 items-center justify-center rounded-md outline-none hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-40";

export const PRIMARY =
  "inline-flex items-center gap-2 rounded-md bg-primary px-3 py-1.5 text-sm font-medium text-primary-foreground outline-none hover:bg-primary/90 focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50";

export const DESTRUCTIVE =
  "inline-flex items-center gap-2 rounded-md bg-destructive px-3 py-1.5 text-sm font-medium text-destructive-foreground outline-none hover:bg-destructive/90 focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50";

export interface SheetProps {
  open: boolean;
  onClose(): void;
  title: string;
  description: string;
  children: ReactNode;
  footer?: ReactNode;
  // Why the last attempt failed: over the footer's buttons, where the person
  // just pressed, however far the body is scrolled; read out as it appears.
  failure?: string | null;
}

export function Sheet({ open, onClose, title, description, children, footer, failure = null }: SheetProps) {
  const focusReturn = useFocusReturn();
  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next ? undefined : onClose())}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/40" />
        <Dialog.Content
          {...focusReturn}
          className={cn(
            "fixed inset-y-0 right-0 z-50 flex w-full max-w-md flex-col border-l border-border bg-background text-foreground shadow-lg outline-none",
          )}
        >
          <div className="flex flex-col gap-1 border-b border-border p-4">
            <Dialog.Title className="m-0 text-lg font-semibold wrap-anywhere">{title}</Dialog.Title>
            <Dialog.Description className="m-0 text-sm text-muted-foreground wrap-anywhere">{description}</Dialog.Description>
          </div>
          <div className="flex flex-1 flex-col gap-4 overflow-y-auto p-4">{children}</div>
          {footer ? (
            <div className="flex flex-col gap-3 border-t border-border p-4">
              {failure !== null ? (
                <p role="alert" className="m-0 rounded-md border border-destructive/40 bg-destructive/10 p-3 text-sm text-destructive">
                  {failure}
                </p>
              ) : null}
              <div className="flex justify-end gap-2">{footer}</div>
            </div>
          ) : null}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export interface ConfirmProps {
  open: boolean;
  onClose(): void;
  title: string;
  body: string;
  keep: string;
  confirm: string;
  onConfirm(): void;
}

// A question with a way back and a destructive way on.
export function Confirm({ open, onClose, title, body, keep, confirm, onConfirm }: ConfirmProps) {
  const focusReturn = useFocusReturn();
  return (
    <AlertDialog.Root open={open} onOpenChange={(next) => (next ? undefined : onClose())}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="fixed inset-0 z-40 bg-black/40" onClick={onClose} />
        <AlertDialog.Content {...focusReturn} className="fixed top-1/2 left-1/2 z-50 flex max-h-[calc(100%-2rem)] w-[min(28rem,calc(100%-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 overflow-y-auto rounded-lg border border-border bg-background p-5 text-foreground shadow-lg outline-none">
          <AlertDialog.Title className="m-0 text-lg font-semibold wrap-anywhere">{title}</AlertDialog.Title>
          <AlertDialog.Description className="m-0 text-sm text-muted-foreground wrap-anywhere">{body}</AlertDialog.Description>
          <div className="flex justify-end gap-2">
            <AlertDialog.Cancel className="inline-flex items-center rounded-md border border-border px-3 py-1.5 text-sm outline-none hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring">
              {keep}
            </AlertDialog.Cancel>
            <AlertDialog.Action className={DESTRUCTIVE} onClick={onConfirm}>
              {confirm}
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

// The choice of an item that opens something taking focus (a field, a
// dialog), held until the menu has closed: while open, the menu keeps focus
// to itself, and on closing it gives focus back to its button.
const AfterClose = createContext<RefObject<(() => void) | null> | null>(null);

// Whether a press outside the menu is one after which the menu leaves focus
// where the press put it, as the kit's menu does: a right click (or a click
// with Control), whose own menu may open there.
function keepsFocusWhereItIs(press: PointerEvent | FocusEvent): boolean {
  return press instanceof PointerEvent && (press.button === 2 || (press.button === 0 && press.ctrlKey));
}

export function Menu({
  label,
  icon,
  triggerRef,
  children,
}: {
  label: string;
  icon: ReactNode;
  triggerRef?: Ref<HTMLButtonElement>;
  children: ReactNode;
}) {
  const afterClose = useRef<(() => void) | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  const pressedAside = useRef(false);
  const holdButton = useCallback(
    (node: HTMLButtonElement | null) => {
      button.current = node;
      if (typeof triggerRef === "function") triggerRef(node);
      else if (triggerRef) triggerRef.current = node;
    },
    [triggerRef],
  );
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger ref={holdButton} className={ICON_BUTTON} aria-label={label}>
        {icon}
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          align="end"
          sideOffset={4}
          collisionPadding={POPUP_MARGIN}
          onInteractOutside={(event) => {
            if (keepsFocusWhereItIs(event.detail.originalEvent)) pressedAside.current = true;
          }}
          onCloseAutoFocus={(event) => {
            // The button gets focus right after the choice; what the choice
            // opens renders later and takes it from there. Focus goes back the
            // way it does from every dialog, with the ring showing when a key
            // closed the menu: the kit's own give-back leaves the ring to the
            // browser's guess, which a key does not always win.
            event.preventDefault();
            const choice = afterClose.current;
            afterClose.current = null;
            choice?.();
            if (!pressedAside.current && button.current?.isConnected) giveFocusBack(button.current);
            pressedAside.current = false;
          }}
          // A menu taller than the room beside its button (an app's menu lists
          // every other profile) scrolls inside itself; the item that takes
          // focus from the arrow keys is scrolled into sight by its focus.
          className="z-50 flex max-h-(--radix-dropdown-menu-content-available-height) max-w-(--radix-dropdown-menu-content-available-width) min-w-48 flex-col overflow-y-auto overscroll-contain rounded-md border border-border bg-popover p-1 text-sm text-popover-foreground shadow-md wrap-anywhere"
        >
          <AfterClose.Provider value={afterClose}>{children}</AfterClose.Provider>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

export function MenuItem({
  onSelect,
  opens,
  destructive,
  disabled,
  children,
}: {
  onSelect(): void;
  // The choice opens something that takes focus: it runs once the menu has closed.
  opens?: boolean;
  destructive?: boolean;
  disabled?: boolean;
  children: ReactNode;
}) {
  const afterClose = useContext(AfterClose);
  return (
    <DropdownMenu.Item
      onSelect={() => {
        if (opens && afterClose) afterClose.current = onSelect;
        else onSelect();
      }}
      disabled={disabled}
      className={cn(
        "cursor-default rounded-sm px-2 py-1.5 outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-muted",
        destructive && "text-destructive",
      )}
    >
      {children}
    </DropdownMenu.Item>
  );
}

export const MenuSeparator = () => <DropdownMenu.Separator className="my-1 h-px bg-border" />;

export const MenuLabel = ({ children }: { children: ReactNode }) => (
  <DropdownMenu.Label className="px-2 py-1 text-xs text-muted-foreground">{children}</DropdownMenu.Label>
);
