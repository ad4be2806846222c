// The session's activity log, live: the subscription comes first so nothing
// that happens while the first read is on its way is lost, then the read's
// entries go in under what already arrived.

import { useEffect, useMemo, useState } from "react";
import { CircleAlert, Info, Search, TriangleAlert } from "lucide-react";
import { getActivityLog, onActivityEvent, type ActivityEvent } from "../../../contract";
import { formatText, texts } from "../../../shared";
import { cn } from "../../../lib/utils";
import { Choices } from "../../../main/ui/controls";
import { EmptyState, EmptyStateDescription, EmptyStateHeader, EmptyStateTitle } from "../../../main/ui/EmptyState";
import { Badge, BUTTON, Card, LIST_RING } from "../../../main/ui/surfaces";
import {
  chips,
  filtersSet,
  LOG_KEPT,
  mergeLog,
  NO_FILTERS,
  readable,
  SEVERITIES,
  shownRows,
  SOURCES,
  summaryAddsNothing,
  timeOfDay,
  type Filters,
  type SourceFilter,
} from "./model";

type LogStatus = "starting" | "live" | "unavailable";

function useActivityLog(): { events: ActivityEvent[]; status: LogStatus } {
  const [events, setEvents] = useState<ActivityEvent[]>([]);
  const [status, setStatus] = useState<LogStatus>("starting");
  useEffect(() => {
    let active = true;
    let stop: (() => void) | undefined;
    const fail = () => {
      if (active) setStatus("unavailable");
    };
    onActivityEvent((event) => {
      if (active) setEvents((held) => mergeLog(held, [event]));
    }).then((unsubscribe) => {
      if (!active) {
        unsubscribe();
        return;
      }
      stop = unsubscribe;
      setStatus("live");
      getActivityLog(LOG_KEPT).then((read) => {
        if (active) setEvents((held) => mergeLog(read, held));
      }, fail);
    }, fail);
    return () => {
      active = false;
      stop?.();
    };
  }, []);
  return { events, status };
}

const t = texts.log;

const SEVERITY_ICONS = { info: Info, warning: TriangleAlert, error: CircleAlert } as const;
const SEVERITY_TONES = { info: "text-muted-foreground", warning: "text-warning", error: "text-destructive" } as const;

function SeverityIcon({ severity }: { severity: unknown }) {
  const known = severity === "warning" || severity === "error" ? severity : "info";
  const Icon = SEVERITY_ICONS[known];
  return (
    <span role="img" aria-label={t.severities[known]} className={cn("shrink-0", SEVERITY_TONES[known])}>
      <Icon className="size-4" aria-hidden />
    </span>
  );
}

const sourceText = (source: unknown): string =>
  typeof source === "string" && (SOURCES as readonly string[]).includes(source)
    ? t.sources[source as (typeof SOURCES)[number]]
    : String(source ?? "");

function Row({ event }: { event: ActivityEvent }) {
  const at = typeof event.at === "string" ? event.at : "";
  const summary = typeof event.summary === "string" ? event.summary : "";
  return (
    <tr className="border-b border-border align-top last:border-0">
      <td className="whitespace-nowrap py-2 pr-3 font-mono text-xs tabular-nums" title={at}>
        {timeOfDay(at)}
      </td>
      <td className="py-2 pr-3">
        <div className="flex items-start gap-2">
          <SeverityIcon severity={event.severity} />
          <div className="min-w-0">
            <div className="font-medium">{readable(event.type)}</div>
            <div className={cn("break-words text-xs text-muted-foreground", summaryAddsNothing(event) && "sr-only")}>
              {`${String(event.type)}: ${summary}`}
            </div>
          </div>
        </div>
      </td>
      <td className="py-2 pr-3">
        <Badge>{sourceText(event.source)}</Badge>
      </td>
      <td className="whitespace-nowrap py-2 pr-3">{readable(event.outcome)}</td>
      <td className="py-2">
        <div className="flex flex-wrap gap-1">
          {chips(event.metadata).map((chip) => (
            <span key={chip} className="rounded bg-muted px-1.5 py-0.5 font-mono text-xs">
              {chip}
            </span>
          ))}
        </div>
      </td>
    </tr>
  );
}

function StatusBadge({ status }: { status: LogStatus }) {
  return (
    <span role="status" className="inline-flex items-center gap-2 text-xs text-muted-foreground" data-log-status={status}>
      {status === "live" ? <span aria-hidden className="size-2 rounded-full bg-success motion-safe:animate-pulse" /> : null}
      {t[status]}
    </span>
  );
}

function FilterBar({ filters, set, counts }: { filters: Filters; set(next: Filters): void; counts: string | null }) {
  return (
    <div role="group" aria-label={t.filters} className="flex flex-wrap items-center gap-3">
      <Choices
        aria-label={t.severity}
        value={filters.severity}
        options={SEVERITIES.map((severity) => ({ value: severity, label: t.severities[severity] }))}
        onChange={(severity) => set({ ...filters, severity })}
      />
      <select
        aria-label={t.source}
        value={filters.source}
        onChange={(change) => set({ ...filters, source: change.target.value as SourceFilter })}
        className={cn("rounded-md border border-input bg-background px-2 py-1 text-sm outline-none", LIST_RING)}
      >
        <option value="all">{t.sources.all}</option>
        {SOURCES.map((source) => (
          <option key={source} value={source}>
            {t.sources[source]}
          </option>
        ))}
      </select>
      <label className="flex min-w-48 flex-1 items-center gap-2 rounded-md border border-input bg-background px-2 py-1 focus-within:ring-2 focus-within:ring-ring">
        <Search className="size-4 text-muted-foreground" aria-hidden />
        <span className="sr-only">{t.search}</span>
        <input
          type="search"
          value={filters.search}
          placeholder={t.search}
          onChange={(change) => set({ ...filters, search: change.target.value })}
          // The ring goes round the whole field, which the browser does not
          // bring into sight for the caret it shows: the field comes into
          // sight with the same room as any control (main.css).
          onFocus={(focus) => focus.currentTarget.closest("label")?.scrollIntoView({ block: "nearest", inline: "nearest" })}
          className="min-w-0 flex-1 bg-transparent text-sm outline-none"
        />
      </label>
      {counts ? <span className="text-xs text-muted-foreground">{counts}</span> : null}
    </div>
  );
}

export function ActivityLog() {
  const { events, status } = useActivityLog();
  const [filters, setFilters] = useState<Filters>(NO_FILTERS);
  const rows = useMemo(() => shownRows(events, filters), [events, filters]);
  const counts = events.length > 0 ? formatText(t.shown, { shown: rows.length, total: events.length }) : null;
  const c = t.columns;
  return (
    <div className="flex flex-col gap-3" data-activity-log="">
      <Card>
        <div className="flex flex-wrap items-start justify-between gap-2">
          <div>
            <h3 className="m-0 text-base font-semibold">{t.title}</h3>
            <p className="m-0 text-sm text-muted-foreground">{t.description}</p>
          </div>
          <StatusBadge status={status} />
        </div>
        <FilterBar filters={filters} set={setFilters} counts={counts} />
        {events.length === 0 ? (
          <EmptyState>
            <EmptyStateHeader>
              <EmptyStateTitle>{t.emptyTitle}</EmptyStateTitle>
              <EmptyStateDescription>{t.emptyBody}</EmptyStateDescription>
            </EmptyStateHeader>
          </EmptyState>
        ) : rows.length === 0 ? (
          <EmptyState>
            <EmptyStateHeader>
              <EmptyStateTitle>{t.noMatch}</EmptyStateTitle>
            </EmptyStateHeader>
            {filtersSet(filters) ? (
              <button type="button" className={BUTTON} onClick={() => setFilters(NO_FILTERS)}>
                {t.clearFilters}
              </button>
            ) : null}
          </EmptyState>
        ) : (
          <div role="log" aria-label={t.tableLabel} className="max-h-[32rem] overflow-auto">
            <table className="w-full border-collapse text-left text-sm">
              <thead className="sticky top-0 bg-card text-xs text-muted-foreground">
                <tr>
                  <th scope="col" className="py-2 pr-3 font-medium">{c.time}</th>
                  <th scope="col" className="py-2 pr-3 font-medium">{c.event}</th>
                  <th scope="col" className="py-2 pr-3 font-medium">{c.source}</th>
                  <th scope="col" className="py-2 pr-3 font-medium">{c.result}</th>
                  <th scope="col" className="py-2 font-medium">{c.details}</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((event) => (
                  <Row key={`${typeof event.id}:${String(event.id)}`} event={event} />
                ))}
              </tbody>
            </table>
          </div>
        )}
      </Card>
      <p className="m-0 text-xs text-muted-foreground">{t.footer}</p>
    </div>
  );
}
