// "This computer" on Home: load, volume, what is playing, the microphones
// and the last action, as the desk status reports them.

import type { ReactNode } from "react";
import { Cpu, MemoryStick, Mic, MicOff, Music, Pause, Play, Square, Volume2, VolumeX } from "lucide-react";
import type { DeskStatus } from "../../contract";
import { texts } from "../../shared";
import { cn } from "../../lib/utils";
import { WhyValue } from "../../main/ui/WhyValue";
import { AccessibilityHelp } from "../../parts/AccessibilityHelp";
import { ResultBadge } from "../../parts/ResultBadge";
import { Badge, Card, Placeholder } from "../../main/ui/surfaces";

export type Tone = "normal" | "warning" | "danger";

// Danger when the core flags high load; otherwise by the reading.
export function loadTone(percent: number | null, flagged = false): Tone {
  if (flagged) return "danger";
  if (percent === null) return "normal";
  if (percent >= 90) return "danger";
  if (percent >= 75) return "warning";
  return "normal";
}

const TONE_TEXT: Record<Tone, string> = { normal: "text-foreground", warning: "text-warning", danger: "text-destructive" };
const TONE_BAR: Record<Tone, string> = { normal: "bg-primary", warning: "bg-warning", danger: "bg-destructive" };

// A line that cuts a long text short, with room round its text as wide as a
// focus ring (its margin takes the room back, so the text lies where it
// would without): the line cuts whatever is drawn past its edges, and the
// ring of an "Unknown" in it stays whole.
const CUT_LINE = "-m-0.5 truncate p-0.5";

function LoadCard(props: {
  id: string;
  icon: ReactNode;
  label: string;
  value: number | null;
  why: string;
  tone: Tone;
  badge?: ReactNode;
  footer?: ReactNode;
}) {
  return (
    <Card data-load={props.id} data-tone={props.tone}>
      <div className="flex items-center justify-between gap-2">
        <span className="flex items-center gap-2 text-sm text-muted-foreground">
          {props.icon}
          {props.label}
        </span>
        {props.badge}
      </div>
      <span className={cn("text-2xl font-semibold tabular-nums", TONE_TEXT[props.tone])}>
        <WhyValue value={props.value} why={props.why} show={(value) => `${value}%`} />
      </span>
      <div className="h-1.5 overflow-hidden rounded-full bg-muted" aria-hidden>
        <div className={cn("h-full rounded-full", TONE_BAR[props.tone])} style={{ width: `${props.value ?? 0}%` }} />
      </div>
      {props.footer}
    </Card>
  );
}

const MEDIA_ICON = { playing: Play, paused: Pause, stopped: Square } as const;
const DEVICE_TONE: Record<string, string> = {
  live: "text-destructive",
  cannotMuteLive: "text-destructive",
  cannotMuteUnknown: "text-warning",
};

export function ThisComputer({ desk }: { desk: DeskStatus | null }) {
  const t = texts.home;
  return (
    <section className="flex flex-col gap-3" aria-labelledby="this-computer">
      <div>
        <h2 id="this-computer" className="m-0 text-base font-semibold">
          {t.computer.title}
        </h2>
        <p className="m-0 text-sm text-muted-foreground">{t.computer.note}</p>
      </div>
      {desk === null ? (
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-3">
          {[0, 1, 2].map((n) => (
            <Card key={n} aria-busy="true">
              <Placeholder className="h-16" />
            </Card>
          ))}
        </div>
      ) : (
        <Readings desk={desk} />
      )}
    </section>
  );
}

function Readings({ desk }: { desk: DeskStatus }) {
  const t = texts.home;
  const MediaIcon = desk.media ? MEDIA_ICON[desk.media] : Music;
  const mic = desk.mic;
  return (
    <>
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-3">
        <LoadCard
          id="cpu"
          icon={<Cpu className="size-4" aria-hidden />}
          label={t.computer.cpu}
          value={desk.cpuPercent}
          why={texts.why.cpu}
          tone={loadTone(desk.cpuPercent, desk.highLoad)}
          badge={desk.highLoad ? <Badge className="border-destructive/40 bg-destructive text-destructive-foreground">{t.computer.highLoad}</Badge> : null}
        />
        <LoadCard
          id="memory"
          icon={<MemoryStick className="size-4" aria-hidden />}
          label={t.computer.memory}
          value={desk.ramPercent}
          why={texts.why.ram}
          tone={loadTone(desk.ramPercent)}
        />
        <LoadCard
          id="volume"
          icon={desk.muted ? <VolumeX className="size-4" aria-hidden /> : <Volume2 className="size-4" aria-hidden />}
          label={t.computer.volume}
          value={desk.volumePercent}
          why={texts.why.volume}
          tone="normal"
          badge={desk.muted ? <Badge>{t.computer.muted}</Badge> : null}
          footer={
            <span className="text-sm text-muted-foreground" data-mute="">
              <WhyValue value={desk.muted} why={texts.why.muted} show={(muted) => (muted ? t.computer.muted : t.computer.soundOn)} />
            </span>
          }
        />
      </div>
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
        <Card data-now-playing="">
          <div className="flex items-center justify-between gap-2">
            <h3 className="m-0 text-sm font-medium">{t.nowPlaying.title}</h3>
            <WhyValue
              value={desk.media}
              why={texts.why.media}
              show={(media) => (
                <Badge>
                  <MediaIcon className="size-3.5" aria-hidden />
                  {t.nowPlaying[media]}
                </Badge>
              )}
            />
          </div>
          <p title={desk.mediaTitle ?? undefined} className={cn(CUT_LINE, "font-medium")}>
            <WhyValue value={desk.mediaTitle} why={texts.why.mediaText} show={(title) => title || t.nowPlaying.untitled} />
          </p>
          <p title={desk.mediaArtist ?? undefined} className={cn(CUT_LINE, "text-sm text-muted-foreground")}>
            <WhyValue value={desk.mediaArtist} why={texts.why.mediaText} show={(artist) => artist || t.nowPlaying.unknownArtist} />
          </p>
        </Card>
        <Card data-microphone="">
          <div className="flex items-center justify-between gap-2">
            <h3 className="m-0 flex items-center gap-2 text-sm font-medium">
              {mic.muted === "yes" ? <MicOff className="size-4" aria-hidden /> : <Mic className="size-4" aria-hidden />}
              {t.microphone.title}
            </h3>
            <span className="flex gap-1">
              {mic.live ? <Badge className="border-destructive/40 bg-destructive text-destructive-foreground">{t.microphone.live}</Badge> : null}
              <Badge>{t.microphone.muted[mic.muted]}</Badge>
            </span>
          </div>
          {mic.devices.length === 0 ? (
            <p className="m-0 text-sm text-muted-foreground">{mic.muted === "unknown" ? texts.why.mic : t.microphone.none}</p>
          ) : (
            <ul className="m-0 flex list-none flex-col gap-1 p-0 text-sm">
              {mic.devices.map((device, index) => (
                <li key={`${device.name}-${index}`} className="flex justify-between gap-3">
                  <span title={device.name} className="min-w-0 truncate">
                    {device.name}
                  </span>
                  <span className={DEVICE_TONE[device.state] ?? "text-muted-foreground"}>{t.microphone.devices[device.state]}</span>
                </li>
              ))}
            </ul>
          )}
          {mic.live ? <p className="m-0 text-sm text-destructive">{t.microphone.liveWarning}</p> : null}
          <p className="m-0 text-xs text-muted-foreground">{t.microphone.note}</p>
        </Card>
      </div>
      <Card data-last-action="">
        <h3 className="m-0 text-sm font-medium">{t.lastAction.title}</h3>
        {desk.lastAction ? (
          <>
            <div className="flex flex-wrap items-center gap-2">
              <span className="font-medium">{texts.actions[desk.lastAction.action]}</span>
              <ResultBadge result={desk.lastAction.result} />
            </div>
            <p className="m-0 text-sm text-muted-foreground">{texts.resultHelp[desk.lastAction.result]}</p>
            {desk.lastAction.permissionRequired ? (
              <AccessibilityHelp title={t.lastAction.permissionTitle} body={t.lastAction.permissionBody} />
            ) : null}
          </>
        ) : (
          <p className="m-0 text-sm text-muted-foreground">{t.lastAction.none}</p>
        )}
      </Card>
    </>
  );
}
