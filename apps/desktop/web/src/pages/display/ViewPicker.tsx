// A radio group of view cards: preview, name and a radio mark; arrows move
// inside the group.

import type { ReactNode } from "react";
import { RadioGroup } from "radix-ui";
import { texts } from "../../shared";
import { cn } from "../../lib/utils";
import { Preview, type PreviewView } from "./previews";

export interface ViewPickerProps<V extends PreviewView> {
  label: string;
  views: readonly V[];
  value: V | null;
  disabled?: (view: V) => boolean;
  onChoose(view: V): void;
  detail?: (view: V) => ReactNode;
  badge?: (view: V) => ReactNode;
}

export function ViewPicker<V extends PreviewView>({ label, views, value, disabled, onChoose, detail, badge }: ViewPickerProps<V>) {
  return (
    <RadioGroup.Root
      aria-label={label}
      value={value ?? ""}
      disabled={value === null}
      onValueChange={(chosen) => onChoose(chosen as V)}
      className="grid grid-cols-[repeat(auto-fill,minmax(9rem,1fr))] gap-3"
    >
      {views.map((view) => (
        <RadioGroup.Item
          key={view}
          value={view}
          disabled={value === null || disabled?.(view)}
          className={cn(
            "group flex flex-col gap-2 rounded-lg border border-border bg-card p-2 text-left text-sm outline-none",
            "focus-visible:ring-2 focus-visible:ring-ring data-[state=checked]:border-primary disabled:opacity-45",
          )}
        >
          <Preview view={view} />
          <span className="flex items-center justify-between gap-2">
            <span className="font-medium">{texts.display.modes[view]}</span>
            <span aria-hidden className="flex size-4 items-center justify-center rounded-full border border-border group-data-[state=checked]:border-primary">
              <RadioGroup.Indicator className="size-2 rounded-full bg-primary" />
            </span>
          </span>
          {badge?.(view)}
          {detail ? <span className="text-xs text-muted-foreground">{detail(view)}</span> : null}
        </RadioGroup.Item>
      ))}
    </RadioGroup.Root>
  );
}
