// A radio group of view cards: preview, name and a radio mark; arrows move
// inside the group.

import { useState, type ReactNode } from "react";
import { RadioGroup } from "radix-ui";
import { texts } from "../../shared";
import { cn } from "../../lib/utils";
import { RingFrame } from "../../main/ui/RingFrame";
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
        <ViewCard key={view} view={view} disabled={value === null || disabled?.(view)} detail={detail?.(view)} badge={badge?.(view)} />
      ))}
    </RadioGroup.Root>
  );
}

// In a small window a card is about as tall as the room under the bars, or
// taller with its details. A key brings a card into sight with the room the
// page keeps at the window's edges (main.css, 8px), which left a card that
// fits only just with its ring below the window's edge: its scroll margin
// gives that room back but for the ring's 2px. The ring lies on a frame over
// the part of the card in sight, which stays whole in the window however
// tall the card is.
function ViewCard<V extends PreviewView>({ view, disabled, detail, badge }: { view: V; disabled?: boolean; detail?: ReactNode; badge?: ReactNode }) {
  const [card, setCard] = useState<HTMLButtonElement | null>(null);
  return (
    <RadioGroup.Item
      ref={setCard}
      value={view}
      disabled={disabled}
      className={cn(
        "group flex -scroll-my-1.5 flex-col gap-2 rounded-lg border border-border bg-card p-2 text-left text-sm outline-none",
        "data-[state=checked]:border-primary disabled:opacity-45",
      )}
    >
      <Preview view={view} />
      <span className="flex items-center justify-between gap-2">
        <span className="font-medium">{texts.display.modes[view]}</span>
        <span aria-hidden className="flex size-4 items-center justify-center rounded-full border border-border group-data-[state=checked]:border-primary">
          <RadioGroup.Indicator className="size-2 rounded-full bg-primary" />
        </span>
      </span>
      {badge}
      {detail === undefined ? null : <span className="text-xs text-muted-foreground">{detail}</span>}
      <RingFrame region={card} />
    </RadioGroup.Item>
  );
}
