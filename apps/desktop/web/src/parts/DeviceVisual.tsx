// A drawing of the device: the knob in its well on the left, the screen and
// the three keys in the visor on the right. With a select handler the knob
// and keys are buttons; without one the drawing is only a picture.

import { useLayoutEffect, useRef, type CSSProperties } from "react";
import { texts } from "../shared";
import { cn } from "../lib/utils";

export type DeviceControl = "knob" | "button1" | "button2" | "button3";
export const DEVICE_CONTROLS: readonly DeviceControl[] = ["knob", "button1", "button2", "button3"];

export const CONTROL_NAMES: Record<DeviceControl, string> = {
  knob: texts.controls.controlTabs.knob,
  button1: texts.controls.controlTabs.leftName,
  button2: texts.controls.controlTabs.middleName,
  button3: texts.controls.controlTabs.rightName,
};

export interface DeviceVisualProps {
  selected?: DeviceControl | null;
  onSelect?: (control: DeviceControl) => void;
  available?: readonly DeviceControl[];
  profile?: string | null;
  screen?: string | null;
}

const MINT = "#7df2c4";
const NAVY = "#0b1733";

function Control({
  control,
  selected,
  available,
  onSelect,
  className,
  style,
  children,
}: {
  control: DeviceControl;
  selected: boolean;
  available: boolean;
  onSelect?: (control: DeviceControl) => void;
  className: string;
  style?: CSSProperties;
  children?: React.ReactNode;
}) {
  if (!onSelect) {
    return (
      <div aria-hidden className={className} style={style}>
        {children}
      </div>
    );
  }
  return (
    <button
      type="button"
      aria-label={`Select ${CONTROL_NAMES[control]}`}
      aria-pressed={selected}
      disabled={!available}
      onClick={() => onSelect(control)}
      onFocus={(event) => {
        // The web view brings into sight only the middle of a button with
        // nothing in it, and leaves the rest of the knob, ring and all, below
        // the window's edge. What a key focuses comes into sight whole, with
        // the room it keeps at the window's edges (main.css), by the part of
        // the drawing it sits in (the knob's well, the row of keys).
        const button = event.currentTarget;
        if (button.matches(":focus-visible")) button.parentElement?.scrollIntoView({ block: "nearest", inline: "nearest" });
      }}
      className={cn(className, "outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-40")}
      style={style}
    >
      {children}
    </button>
  );
}

// The screen's lines, as large as lets the widest line and all the lines fit,
// by what the text really takes in the font it is drawn in: glyph widths
// differ between fonts and engines, and a web view rounds them to whole
// pixels at small sizes. Never smaller than a person can read: a line too
// long for the screen at that size ends in an ellipsis, and the screen's
// title keeps the whole text.
const MARGIN = 0.06;
const LINE_EM = 1.25;
const LARGEST = 0.2;
const SCREEN_TEXT_MIN_PX = 9;
// A line's width does not follow its size exactly (glyphs snap to whole
// pixels): a few tries settle it.
const FIT_TRIES = 4;

// How far the widest line's text runs past its line (a negative number: how
// much room is left), in pixels.
function overrun(lines: readonly HTMLElement[]): number {
  const range = document.createRange();
  return Math.max(
    ...lines.map((line) => {
      range.selectNodeContents(line);
      return range.getBoundingClientRect().width - line.getBoundingClientRect().width;
    }),
  );
}

function fitScreenText(box: HTMLElement) {
  const side = box.clientWidth;
  const lines = [...box.children] as HTMLElement[];
  if (side === 0 || lines.length === 0) return;
  const room = side * (1 - 2 * MARGIN);
  let size = Math.min(LARGEST * side, room / (lines.length * LINE_EM));
  for (let tries = 0; tries < FIT_TRIES; tries += 1) {
    box.style.fontSize = `${Math.max(SCREEN_TEXT_MIN_PX, size)}px`;
    const over = overrun(lines);
    if (over <= 0 || size <= SCREEN_TEXT_MIN_PX) break;
    size *= room / (room + over);
  }
}

function ScreenText({ text }: { text: string }) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const node = box.current;
    if (node === null) return;
    const fit = () => fitScreenText(node);
    fit();
    // Again whenever the drawing changes size, and once the fonts have loaded.
    const resized = new ResizeObserver(fit);
    resized.observe(node);
    document.fonts?.addEventListener("loadingdone", fit);
    return () => {
      resized.disconnect();
      document.fonts?.removeEventListener("loadingdone", fit);
    };
  }, [text]);
  return (
    <div
      ref={box}
      className="flex h-full w-full flex-col justify-center text-center font-mono leading-[1.25]"
      style={{ color: MINT, fontSize: `${SCREEN_TEXT_MIN_PX}px`, paddingInline: `${MARGIN * 100}%` }}
    >
      {text.split("\n").map((line, index) => (
        <span key={index} className="block min-h-[1.25em] overflow-hidden text-ellipsis whitespace-pre">
          {line}
        </span>
      ))}
    </div>
  );
}

export function DeviceVisual({ selected = null, onSelect, available = DEVICE_CONTROLS, profile, screen }: DeviceVisualProps) {
  const shown = screen ?? (profile ? `Editing\n${profile}` : texts.appTitle);
  const knobSelected = selected === "knob";
  return (
    <div className="device-visual @container relative aspect-[1100/700] w-full max-w-[640px] rounded-[14%/22%] bg-[#e9ecf3] shadow-inner">
      <div className="device-visual__well absolute top-[18%] left-[7%] flex aspect-square w-[33%] items-center justify-center rounded-full bg-[#d5dae5]">
        <Control
          control="knob"
          selected={knobSelected}
          available={available.includes("knob")}
          onSelect={onSelect}
          className="device-visual__knob relative aspect-square w-[78%] rounded-full bg-panel shadow-lg motion-safe:transition-transform motion-safe:duration-300"
          style={{ transform: knobSelected ? "rotate(-35deg)" : undefined }}
        >
          <span aria-hidden className="device-visual__dial absolute top-[8%] left-1/2 h-[22%] w-[6%] -translate-x-1/2 rounded-full" style={{ background: MINT }} />
        </Control>
      </div>
      <div className="device-visual__visor absolute top-[10%] right-[6%] bottom-[10%] flex w-[46%] flex-col items-center justify-center gap-[8%] rounded-[12%] bg-panel">
        <div className="device-visual__bezel flex aspect-square w-[52%] items-center justify-center rounded-[10%] bg-black p-[6%]">
          <div
            title={shown.split("\n").join(" ")}
            className="device-visual__screen @container h-full w-full overflow-hidden rounded-[6%]"
            style={{ background: NAVY }}
          >
            <ScreenText text={shown} />
          </div>
        </div>
        <div className="device-visual__keys flex w-[70%] justify-between gap-[6%]">
          {(["button1", "button2", "button3"] as const).map((key) => (
            <Control
              key={key}
              control={key}
              selected={selected === key}
              available={available.includes(key)}
              onSelect={onSelect}
              className="device-visual__key h-[2.8cqw] flex-1 rounded-md motion-safe:transition-transform motion-safe:duration-200"
              style={{ background: MINT, transform: selected === key ? "translateY(2px) scale(0.94)" : undefined }}
            />
          ))}
        </div>
      </div>
    </div>
  );
}
