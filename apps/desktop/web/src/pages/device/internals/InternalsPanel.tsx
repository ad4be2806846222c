// The device's own numbers (flash, memory, run loop, chip, input and link),
// read a second after each read has finished while the device is connected
// and the window is visible. Only readings of the session shown count; a
// new session, a lost link or a hidden window starts again from nothing.

import { useEffect, useState, type ReactNode } from "react";
import { getDeviceInternals, type ConnectionStatus, type DeviceInternals } from "../../../contract";
import { texts } from "../../../shared";
import { cn } from "../../../lib/utils";
import { WhyValue } from "../../../main/ui/WhyValue";
import { usePoll } from "../../../parts/poll";
import { Card } from "../../../main/ui/surfaces";
import { useDocumentVisible } from "../../home/LinkHealth";
import { deviceBuild, deviceIdHash, deviceOf, type Build } from "../deviceRecord";
import { Fact } from "../../../main/ui/Fact";
import { setLastReading } from "./lastReading";
import {
  formatDuration,
  formatSize,
  liveMessage,
  reading,
  stackPeak,
  usage,
  usageText,
  type Reading,
  type UsageTone,
} from "./measures";

export const INTERNALS_POLL_MS = 1000;
// The device id of the modelled virtual device, whose figures are computed
// rather than measured.
export const VIRTUAL_DEVICE_HASH = "847c795d";

const t = texts.internals;
type Snapshot = NonNullable<DeviceInternals["snapshot"]>;

function Value<T>({ value, show }: { value: T | null; show?: (value: T) => ReactNode }) {
  return <WhyValue value={value} why={t.unmeasurable} label={t.unavailable} show={show} />;
}

const BAR: Record<UsageTone, string> = { normal: "bg-primary", warning: "bg-warning", critical: "bg-destructive" };
const TONE_TEXT: Record<UsageTone, string | null> = { normal: null, warning: t.gettingFull, critical: t.nearlyFull };

function UsageRow({ label, used, limit }: { label: string; used: number | null; limit: number | null }) {
  const { share, tone } = usage(used, limit);
  const note = TONE_TEXT[tone];
  return (
    <div className="flex flex-col gap-1 text-sm" data-usage={label} data-tone={tone}>
      <Fact mono label={label}>
        <Value value={used} show={(bytes) => usageText(bytes, limit, share)} />
      </Fact>
      {share !== null ? (
        <>
          <div className="h-1.5 overflow-hidden rounded-full bg-muted" aria-hidden>
            <div className={cn("h-full rounded-full", BAR[tone])} style={{ width: `${Math.min(share, 100)}%` }} />
          </div>
          {note !== null ? <p className={cn("m-0 text-xs", tone === "critical" ? "text-destructive" : "text-warning")}>{note}</p> : null}
        </>
      ) : null}
    </div>
  );
}

function Group({ title, description, children }: { title: string; description?: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2 rounded-md border border-border p-3" aria-label={title}>
      <h3 className="m-0 text-sm font-semibold">{title}</h3>
      {description ? <p className="m-0 text-xs text-muted-foreground">{description}</p> : null}
      <dl className="m-0 flex flex-col gap-2">{children}</dl>
    </section>
  );
}

function chipText(snapshot: Snapshot): string | null {
  if (snapshot.chipModel === null) return null;
  const revision = snapshot.chipRevision;
  return revision === null ? t.chip.esp32c3 : `${t.chip.esp32c3} rev v${revision.major}.${revision.minor}`;
}

function sourceText(build: Build): string {
  if (build.sourceId === null) return t.chip.noGit;
  return build.dirty ? `${build.sourceId} (${t.chip.uncommitted})` : build.sourceId;
}

function Groups({ snapshot, build }: { snapshot: Snapshot; build: Build | null }) {
  const s = snapshot;
  const stack = stackPeak(s.ramTotalBytes, s.ramStaticBytes, s.stackFreeMinBytes);
  const plain = (value: number | null) => <Value value={value} />;
  return (
    <div className="grid grid-cols-1 gap-3 md:grid-cols-2" data-internals-groups="">
      <Group title={t.flash.title} description={t.flash.description}>
        <UsageRow label={t.flash.appImage} used={s.appImageBytes} limit={s.appPartitionBytes} />
        <UsageRow label={t.flash.assetBlob} used={s.assetBlobBytes} limit={s.assetBlobCapBytes} />
        <Fact mono label={t.flash.total}>
          <Value value={s.flashTotalBytes} show={formatSize} />
        </Fact>
      </Group>
      <Group title={t.memory.title} description={t.memory.description}>
        <UsageRow label={t.memory.staticRam} used={s.ramStaticBytes} limit={s.ramTotalBytes} />
        <UsageRow label={t.memory.stackPeak} used={stack.used} limit={stack.usable} />
      </Group>
      <Group title={t.runtime.title} description={t.runtime.description}>
        <Fact mono label={t.runtime.busy}>
          <Value value={s.busyPercent} show={(value) => `${value}%`} />
        </Fact>
        <Fact mono label={t.runtime.compose}>
          <Value value={s.composeMs} show={(value) => `${value} ms`} />
        </Fact>
        <Fact mono label={t.runtime.flush}>
          <Value value={s.flushMs} show={(value) => `${value} ms`} />
        </Fact>
        <Fact mono label={t.runtime.fps}>
          <Value value={s.fps} show={(value) => `${value} fps`} />
        </Fact>
      </Group>
      <Group title={t.chip.title} description={t.chip.description}>
        <Fact mono label={t.chip.chip}>
          <Value value={chipText(s)} />
        </Fact>
        {build !== null ? <Fact mono label={t.chip.firmwareSource}>{sourceText(build)}</Fact> : null}
        <Fact mono label={t.chip.temperature}>
          <Value value={s.temperatureDeciCelsius} show={(value) => `${(value / 10).toFixed(1)} °C`} />
        </Fact>
        <Fact mono label={t.chip.uptime}>
          <Value value={s.uptimeMs} show={(value) => formatDuration(Math.floor(value / 1000))} />
        </Fact>
        <Fact mono label={t.chip.lastReset}>
          <Value value={s.resetReason} show={(value) => t.chip.resets[value]} />
        </Fact>
      </Group>
      <Group title={t.link.title}>
        <Fact mono label={t.link.edgeQueue}>{plain(s.edgeQueueHighWater)}</Fact>
        <Fact mono label={t.link.edgesDropped}>{plain(s.droppedEdges)}</Fact>
        <Fact mono label={t.link.invalidTransitions}>{plain(s.invalidTransitions)}</Fact>
        <Fact mono label={t.link.framesIn}>{plain(s.framesIn)}</Fact>
        <Fact mono label={t.link.framesOut}>{plain(s.framesOut)}</Fact>
        <Fact mono label={t.link.framesRejected}>{plain(s.framesRejected)}</Fact>
      </Group>
    </div>
  );
}

export function InternalsPanel({ connection }: { connection: ConnectionStatus | null }) {
  const generation = typeof connection?.connectionGeneration === "number" ? connection.connectionGeneration : null;
  const connected = connection?.connection === "connected";
  const visible = useDocumentVisible();
  const [held, setHeld] = useState<Reading | null>(null);
  const [failed, setFailed] = useState(false);
  const device = deviceOf(connection);

  useEffect(() => {
    setHeld(null);
    setLastReading(null);
    setFailed(false);
  }, [generation, connected]);
  useEffect(() => {
    if (visible) return;
    setHeld(null);
    setLastReading(null);
  }, [visible]);
  useEffect(() => () => setLastReading(null), []);

  usePoll(
    async () => {
      const startedAt = performance.now();
      const internals = await getDeviceInternals();
      return reading(internals, startedAt, performance.now());
    },
    (outcome) => {
      if ("value" in outcome) {
        if (outcome.value.internals.connectionGeneration !== generation || document.visibilityState !== "visible") return;
        setHeld(outcome.value);
        setLastReading(outcome.value);
        setFailed(false);
      } else {
        setHeld(null);
        setLastReading(null);
        setFailed(true);
      }
    },
    INTERNALS_POLL_MS,
    connected && visible && generation !== null,
    generation,
  );

  const message = liveMessage(failed, connected, held, generation, performance.now());
  const snapshot = message === null ? held?.internals.snapshot : null;
  return (
    <Card data-internals-panel="">
      <div>
        <h2 className="m-0 text-base font-semibold">{t.title}</h2>
        <p className="m-0 text-sm text-muted-foreground">{t.description}</p>
      </div>
      {deviceIdHash(device) === VIRTUAL_DEVICE_HASH ? (
        <p className="m-0 text-sm" data-virtual-device="">
          <span className="font-medium">{t.modelled}.</span> {t.modelledBody}
        </p>
      ) : null}
      <p role="status" data-internals-message="" className={cn("m-0 text-sm", failed ? "text-destructive" : "text-muted-foreground")}>
        {message}
      </p>
      {snapshot ? <Groups snapshot={snapshot} build={deviceBuild(device)} /> : null}
    </Card>
  );
}
