// Small dark screens that show what each view looks like; illustrations
// only, never the device's real screen.

import { useEffect, useState } from "react";
import { Music, Volume2 } from "lucide-react";
import type { DisplayMode } from "../../contract";
import { MASCOT_PATH } from "../../shared";

export type PreviewView = DisplayMode | "cycle";

function Bar({ percent, className = "" }: { percent: number; className?: string }) {
  return (
    <div className={`h-1.5 w-full rounded-full bg-white/15 ${className}`}>
      <div className="h-full rounded-full bg-[var(--panel-green)]" style={{ width: `${percent}%` }} />
    </div>
  );
}

// The local time as HH:MM, read again every 15 seconds.
function useClockText(): string {
  const read = () => {
    const now = new Date();
    return `${String(now.getHours()).padStart(2, "0")}:${String(now.getMinutes()).padStart(2, "0")}`;
  };
  const [text, setText] = useState(read);
  useEffect(() => {
    const timer = setInterval(() => setText(read()), 15_000);
    return () => clearInterval(timer);
  }, []);
  return text;
}

// A picture of the device's screen: the card's name and details say what it
// shows, so assistive technology skips it.
function Screen({ children, className = "" }: { children: React.ReactNode; className?: string }) {
  return (
    <div aria-hidden className={`flex aspect-square w-full flex-col items-center justify-center gap-1.5 rounded-md bg-[var(--panel)] p-2 text-[#7df2c4] ${className}`}>
      {children}
    </div>
  );
}

function ClockScreen() {
  const time = useClockText();
  return (
    <Screen>
      <span data-clock-preview="" className="font-mono text-lg font-semibold tabular-nums">
        {time}
      </span>
    </Screen>
  );
}

function MediaScreen() {
  return (
    <Screen>
      <Music className="size-5" aria-hidden />
      <Bar percent={80} />
      <Bar percent={50} />
    </Screen>
  );
}

function SystemScreen() {
  return (
    <Screen>
      <Bar percent={35} />
      <Bar percent={55} />
    </Screen>
  );
}

export function Preview({ view }: { view: PreviewView }) {
  switch (view) {
    case "buddy":
      return (
        <Screen>
          <img src={MASCOT_PATH} alt="" draggable={false} className="size-3/5" />
        </Screen>
      );
    case "clock":
      return <ClockScreen />;
    case "volume":
      return (
        <Screen>
          <Volume2 className="size-5" aria-hidden />
          <Bar percent={60} />
        </Screen>
      );
    case "media":
      return <MediaScreen />;
    case "system":
      return <SystemScreen />;
    case "cycle":
      // System, media and clock stacked, each further right and up.
      return (
        <div className="relative aspect-square w-full">
          {[<SystemScreen key="s" />, <MediaScreen key="m" />, <ClockScreen key="c" />].map((screen, index) => (
            <div key={index} className="absolute w-[68%]" style={{ left: `${index * 16}%`, bottom: `${index * 16}%` }}>
              {screen}
            </div>
          ))}
        </div>
      );
  }
}
