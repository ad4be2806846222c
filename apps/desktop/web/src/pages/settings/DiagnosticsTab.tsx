// The Diagnostics tab: a summary safe to share, read every second for the
// connection the page knows now, and copied for support as indented JSON.
// Readings and copies that belong to an earlier connection are never shown
// or copied.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { Check, Copy } from "lucide-react";
import { getDiagnostics, onConnectionStatus, type ConnectionStatus, type Diagnostics } from "../../contract";
import { texts } from "../../shared";
import { Fact } from "../../main/ui/Fact";
import { WhyValue } from "../../main/ui/WhyValue";
import { useDeveloperMode } from "../../main/developerMode";
import { useNativeEvent } from "../../parts/nativeEvent";
import { usePoll } from "../../parts/poll";
import { formatDuration } from "../device/internals/measures";
import { BUTTON, Card } from "../../main/ui/surfaces";
import { CardHeading } from "./ui";
import { copyRecord, sameConnection, type ConnectionKey } from "./diagnosticsCopy";

const t = texts.diagnostics;
const COPY_STATUS_MS = 2000;
const POLL_MS = 1000;

function connectionKey(connection: ConnectionStatus | null): ConnectionKey | null {
  if (connection === null) return null;
  return { generation: connection.connectionGeneration, state: connection.connection };
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <Fact label={label} className="border-b border-border py-1.5 last:border-0">
      {children}
    </Fact>
  );
}

function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col">
      <h3 className="m-0 mb-1 text-sm font-semibold">{title}</h3>
      <dl className="m-0">{children}</dl>
    </section>
  );
}

// A device value: "—" without a reading, "Unknown" with its reason when the
// reading has none.
function DeviceValue<T>({ reading, value, why, show }: { reading: boolean; value: T | null | undefined; why?: string; show?: (value: T) => ReactNode }) {
  if (!reading) return <>{texts.unknown}</>;
  return <WhyValue value={value} why={why ?? t.connectToRead} show={show} />;
}

const plain = (reading: Diagnostics | null, value: (d: Diagnostics) => ReactNode): ReactNode => (reading ? value(reading) : texts.unknown);

function Groups({ reading, device }: { reading: Diagnostics | null; device: boolean }) {
  const v = t.versions;
  const c = t.connection;
  const h = t.health;
  const host = t.host;
  const s = t.settings;
  const has = reading !== null;
  const identity = reading?.versions.identity;
  return (
    <div className="grid grid-cols-1 gap-4 md:grid-cols-2" data-diagnostics-groups="">
      <Group title={v.title}>
        <Row label={v.app}>{plain(reading, (d) => d.versions.app)}</Row>
        {device ? (
          <>
            <Row label={v.product}><DeviceValue reading={has} value={identity?.product} /></Row>
            <Row label={v.board}><DeviceValue reading={has} value={identity?.board} /></Row>
            <Row label={v.hardwareRevision}>
              <DeviceValue reading={has} value={identity?.hwRev} why={identity ? t.noHardwareRevision : undefined} />
            </Row>
            <Row label={v.identitySource}>
              <DeviceValue reading={has} value={identity?.source} show={(source) => texts.device.identitySources[source]} />
            </Row>
            <Row label={v.firmware}><DeviceValue reading={has} value={reading?.versions.firmware} /></Row>
          </>
        ) : null}
        <Row label={v.protocol}>{plain(reading, (d) => d.versions.protocol)}</Row>
        {device ? (
          <>
            <Row label={v.negotiatedMinor}><DeviceValue reading={has} value={reading?.versions.negotiatedMinor} /></Row>
            <Row label={v.capabilities}>
              {plain(reading, (d) => (d.versions.capabilities.length > 0 ? d.versions.capabilities.join(", ") : v.noCapabilities))}
            </Row>
            <Row label={v.deviceHash}>
              <DeviceValue reading={has} value={reading?.versions.deviceHash} show={(hash) => <span className="font-mono">{hash}</span>} />
            </Row>
          </>
        ) : (
          <p className="m-0 py-1.5 text-sm text-muted-foreground">{t.connectForDetails}</p>
        )}
      </Group>
      <Group title={c.title}>
        <Row label={c.state}>{plain(reading, (d) => d.connection.state)}</Row>
        {device ? (
          <Row label={c.connectedFor}>
            <DeviceValue reading={has} value={reading?.connection.connectedForSecs} show={formatDuration} />
          </Row>
        ) : null}
        <Row label={c.reconnects}>{plain(reading, (d) => d.connection.reconnects)}</Row>
        <Row label={c.retryCount}>{plain(reading, (d) => d.connection.retryCount)}</Row>
        {device ? (
          <>
            <Row label={c.lastReply}>
              <DeviceValue reading={has} value={reading?.connection.lastPongAgeMs} why={t.noReply} show={(ms) => `${ms} ms ago`} />
            </Row>
            <Row label={c.roundTrip}>
              <DeviceValue reading={has} value={reading?.connection.rttMs} why={t.noReply} show={(ms) => `${ms} ms`} />
            </Row>
          </>
        ) : null}
      </Group>
      <Group title={h.title}>
        {device ? (
          <>
            <Row label={h.uptime}>
              <DeviceValue reading={has} value={reading?.health.deviceUptimeMs} why={t.noReply} show={(ms) => formatDuration(ms / 1000)} />
            </Row>
            <Row label={h.freeMemory}>
              <DeviceValue reading={has} value={reading?.health.freeBytes} why={t.notReported} show={(bytes) => `${(bytes / 1024).toFixed(1)} KiB`} />
            </Row>
          </>
        ) : null}
        <Row label={h.malformedFrames}>{plain(reading, (d) => d.health.malformedFrames)}</Row>
        <Row label={h.sequenceGaps}>{plain(reading, (d) => d.health.sequenceGaps)}</Row>
        <Row label={h.deviceErrors}>{plain(reading, (d) => d.health.deviceErrors)}</Row>
      </Group>
      <Group title={host.title}>
        <Row label={host.systemVolume}>{plain(reading, (d) => host[d.host.systemVolume])}</Row>
        <Row label={host.appVolume}>{plain(reading, (d) => host[d.host.appVolume])}</Row>
        <Row label={host.media}>{plain(reading, (d) => host[d.host.media])}</Row>
        <Row label={host.focus}>{plain(reading, (d) => host[d.host.focus])}</Row>
        <Row label={host.inputPermission}>{plain(reading, (d) => host[d.host.inputPermission])}</Row>
      </Group>
      <Group title={s.title}>
        <Row label={s.status}>{plain(reading, (d) => s[d.config.status])}</Row>
        <Row label={s.schemaVersion}>{plain(reading, (d) => d.config.schemaVersion)}</Row>
        <Row label={s.customBindings}>{plain(reading, (d) => d.config.customBindings)}</Row>
        <Row label={s.macros}>{plain(reading, (d) => d.config.macros)}</Row>
      </Group>
    </div>
  );
}

type CopyStatus = "idle" | "copied" | "failed";

export function DiagnosticsTab({ connection }: { connection: ConnectionStatus | null }) {
  const developer = useDeveloperMode();
  const key = connectionKey(connection);
  const keyText = key ? `${String(key.generation)} ${String(key.state)}` : "";
  const current = useRef(key);
  current.current = key;
  // The connection as its newest event tells it, which comes before the
  // render that shows it: a copy answered in between belongs to a
  // connection that has already moved on. Until an event comes, the shown
  // one is the newest.
  const heard = useRef<{ key: ConnectionKey | null } | null>(null);
  useNativeEvent(onConnectionStatus, (status) => {
    heard.current = { key: connectionKey(status) };
  });
  const newest = () => (heard.current !== null ? heard.current.key : current.current);
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  // A reading is held with the connection it was taken for; one of an
  // earlier connection counts as none.
  const [held, setHeld] = useState<{ key: string; reading: Diagnostics } | null>(null);
  const [failed, setFailed] = useState(false);
  usePoll(
    getDiagnostics,
    (outcome) => {
      if (!("value" in outcome)) {
        setFailed(true);
        return;
      }
      const now = current.current;
      if (now === null || !sameConnection(outcome.value, now)) return;
      setHeld({ key: keyText, reading: outcome.value });
      setFailed(false);
    },
    POLL_MS,
    key !== null,
    keyText,
  );
  const reading = held !== null && held.key === keyText ? held.reading : null;

  const [copyStatus, setCopyStatus] = useState<CopyStatus>("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  // The clipboard write starts at the press, with the record to come: a
  // platform that lets a page write only right after the user's action
  // still takes it once the fresh read has answered.
  const copy = async () => {
    let outcome: CopyStatus = "failed";
    try {
      const text = copyRecord({
        start: current.current,
        current: () => (open.current ? newest() : null),
        developer,
      }).then((record) => {
        if (record === null) throw new Error("the connection moved on");
        return new Blob([JSON.stringify(record, null, 2)], { type: "text/plain" });
      });
      text.catch(() => undefined);
      await navigator.clipboard.write([new ClipboardItem({ "text/plain": text })]);
      outcome = "copied";
    } catch {
      outcome = "failed";
    }
    if (!open.current) return;
    setCopyStatus(outcome);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopyStatus("idle"), COPY_STATUS_MS);
  };

  const state = connection?.connection;
  const device = state === "connected" || state === "incompatible";
  return (
    <Card data-diagnostics-card="">
      <CardHeading title={t.title} description={t.description} />
      {failed ? <p className="m-0 text-sm text-destructive">{t.unavailable}</p> : null}
      {developer ? <Groups reading={reading} device={device} /> : null}
      <div className="flex flex-wrap items-center gap-3">
        <button type="button" className={BUTTON} disabled={reading === null} onClick={() => void copy()}>
          {copyStatus === "copied" ? <Check className="size-4" aria-hidden /> : <Copy className="size-4" aria-hidden />}
          {t.copy}
        </button>
        <span role="status" className="text-sm text-muted-foreground" data-copy-status={copyStatus}>
          {copyStatus === "copied" ? t.copied : copyStatus === "failed" ? t.copyFailed : ""}
        </span>
      </div>
    </Card>
  );
}
