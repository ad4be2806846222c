// A shortcut field that can also listen: while recording, the next key
// combination becomes its text and no key press reaches the rest of the
// page (an Escape would otherwise close the sheet around it).

import { useEffect, useId, useRef, useState } from "react";
import { texts } from "../../../shared";
import { BUTTON, FIELD } from "../ui";
import { keyPressOf, onWindows, recordKey } from "./keys";

export interface ShortcutRecorderProps {
  label: string;
  placeholder: string;
  value: string;
  onChange(value: string): void;
}

type Status = "idle" | "recording" | "refused";

export function ShortcutRecorder({ label, placeholder, value, onChange }: ShortcutRecorderProps) {
  const id = useId();
  const field = useRef<HTMLInputElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const [status, setStatus] = useState<Status>("idle");
  const recording = status !== "idle";
  const t = texts.controls.recorder;

  useEffect(() => {
    if (!recording) return;
    const windows = onWindows();
    const stop = () => {
      setStatus("idle");
      button.current?.focus();
    };
    // On the window, in the capture phase: before any other listener of the
    // page sees the key.
    const take = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const outcome = recordKey(keyPressOf(event), windows);
      switch (outcome.kind) {
        case "ignore":
          return;
        case "cancel":
          return stop();
        case "refuse":
          return setStatus("refused");
        case "record":
          onChange(outcome.value);
          return stop();
      }
    };
    window.addEventListener("keydown", take, { capture: true });
    return () => window.removeEventListener("keydown", take, { capture: true });
  }, [recording, onChange]);

  const toggle = () => {
    if (recording) {
      setStatus("idle");
      return;
    }
    setStatus("recording");
    field.current?.focus();
  };

  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-sm font-medium">
        {label}
      </label>
      <div className="flex gap-2">
        <input
          id={id}
          ref={field}
          value={value}
          placeholder={placeholder}
          readOnly={recording}
          data-recording={recording ? "" : undefined}
          onChange={(event) => onChange(event.target.value)}
          onBlur={(event) => {
            if (recording && event.relatedTarget !== button.current) setStatus("idle");
          }}
          className={FIELD}
        />
        <button
          ref={button}
          type="button"
          aria-label={`${recording ? t.cancelFor : t.recordFor} for ${label}`}
          onClick={toggle}
          className={BUTTON}
        >
          {recording ? texts.controls.cancel : t.record}
        </button>
      </div>
      {recording ? (
        <p role="status" className="m-0 text-xs text-muted-foreground">
          {status === "refused" ? t.unsupported : t.recording}
        </p>
      ) : null}
    </div>
  );
}
