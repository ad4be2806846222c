// A drawing of the device: the knob in its well on the left, the screen and
// the three keys in the visor on the right. With a select handler the knob
// and keys are buttons; without one the drawing is only a picture.

import type { CSSProperties } from "react";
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
      className={cn(className, "outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-40")}
      style={style}
    >
      {children}
    </button>
  );
}

// The screen's lines drawn in the screen's own square, so they grow and
// shrink with the drawing, not with the window. The size is the one that
// lets the widest line and all the lines fit: a monospace glyph is about
// 0.6 em wide, and each line is held to that width whatever its glyphs.
const SIDE = 100;
const MARGIN = 8;
const GLYPH_EM = 0.6;
const LINE_EM = 1.25;
const LARGEST = 11;

export function screenLayout(text: string) {
  const lines = text.split("\n").map((line) => ({ line, glyphs: [...line].length }));
  const room = SIDE - 2 * MARGIN;
  const widest = Math.max(1, ...lines.map(({ glyphs }) => glyphs));
  const size = Math.min(LARGEST, room / (widest * GLYPH_EM), room / (lines.length * LINE_EM));
  const first = SIDE / 2 - ((lines.length - 1) * size * LINE_EM) / 2;
  return {
    size,
    lines: lines.map(({ line, glyphs }, index) => ({ line, y: first + index * size * LINE_EM, width: glyphs * GLYPH_EM * size })),
  };
}

function ScreenText({ text }: { text: string }) {
  const { size, lines } = screenLayout(text);
  return (
    <svg viewBox={`0 0 ${SIDE} ${SIDE}`} className="block h-full w-full font-mono" fill={MINT}>
      {lines.map(({ line, y, width }, index) =>
        line === "" ? null : (
          <text
            key={index}
            x={SIDE / 2}
            y={y}
            fontSize={size}
            textAnchor="middle"
            dominantBaseline="central"
            textLength={width}
            lengthAdjust="spacingAndGlyphs"
          >
            {line}
          </text>
        ),
      )}
    </svg>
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
          <div className="device-visual__screen h-full w-full overflow-hidden rounded-[6%]" style={{ background: NAVY }}>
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
