// The switch row and the row of choices that settings cards share.

import { useId } from "react";
import { RadioGroup, Switch } from "radix-ui";

// A switch with its label and hint beside it; the label names the switch.
export function SwitchRow(props: {
  id?: string;
  label: string;
  hint: string;
  checked: boolean;
  disabled?: boolean;
  onChange(checked: boolean): void;
}) {
  const generated = useId();
  const id = props.id ?? generated;
  return (
    <div className="flex items-center justify-between gap-4">
      <label htmlFor={id} className="flex flex-col text-sm">
        <span className="font-medium">{props.label}</span>
        <span className="text-muted-foreground">{props.hint}</span>
      </label>
      <Switch.Root
        id={id}
        checked={props.checked}
        disabled={props.disabled}
        onCheckedChange={props.onChange}
        className="relative h-5 w-9 shrink-0 rounded-full bg-input outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50 data-[state=checked]:bg-primary"
      >
        <Switch.Thumb className="block size-4 translate-x-0.5 rounded-full bg-background shadow transition-transform data-[state=checked]:translate-x-[18px]" />
      </Switch.Root>
    </div>
  );
}

// One of a few short choices, as a row of buttons that work as radios.
export function Choices<T extends string>(props: {
  "aria-label"?: string;
  "aria-labelledby"?: string;
  value: T | "";
  options: readonly { value: T; label: string }[];
  disabled?: boolean;
  onChange(value: T): void;
}) {
  return (
    <RadioGroup.Root
      aria-label={props["aria-label"]}
      aria-labelledby={props["aria-labelledby"]}
      value={props.value}
      disabled={props.disabled}
      onValueChange={(value) => props.onChange(value as T)}
      className="flex flex-wrap gap-2"
    >
      {props.options.map((option) => (
        <RadioGroup.Item
          key={option.value}
          value={option.value}
          className="rounded-md border border-border px-3 py-1.5 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50 data-[state=checked]:border-primary data-[state=checked]:bg-accent data-[state=checked]:text-accent-foreground"
        >
          {option.label}
        </RadioGroup.Item>
      ))}
    </RadioGroup.Root>
  );
}
