// The Device page's overview: how the link stands, and what the unit says
// about itself (product, firmware, board, build).

import type { ReactNode } from "react";
import { CircleCheck, LoaderCircle, TriangleAlert, Unplug, Usb } from "lucide-react";
import type { ConnectionStatus } from "../../contract";
import { formatText, texts } from "../../shared";
import { cn } from "../../lib/utils";
import type { PillState } from "../../main/pill";
import { EmptyState, EmptyStateDescription, EmptyStateHeader, EmptyStateIcon, EmptyStateTitle } from "../../main/ui/EmptyState";
import { WhyValue } from "../../main/ui/WhyValue";
import { ProductArt } from "../../parts/ProductArt";
import { Card, Placeholder } from "../../main/ui/surfaces";
import { Fact } from "../../main/ui/Fact";
import { appSourceId, compareBuild, deviceBuild, deviceOf, firmwareVersion, type Build } from "./deviceRecord";

const t = texts.device;

export interface OverviewProps {
  connection: ConnectionStatus | null;
  pill: PillState;
  appInfo: Record<string, unknown> | null;
  developer: boolean;
}

function StatusLine({ pill, retryCount }: { pill: Exclude<PillState, "loading">; retryCount: number }) {
  const icon: Record<typeof pill, ReactNode> = {
    connected: <CircleCheck className="size-4 text-success" aria-hidden />,
    connecting: <LoaderCircle className="size-4 text-warning motion-safe:animate-spin" aria-hidden />,
    reconnecting: <LoaderCircle className="size-4 text-warning motion-safe:animate-spin" aria-hidden />,
    disconnected: <Unplug className="size-4 text-muted-foreground" aria-hidden />,
    incompatible: <TriangleAlert className="size-4 text-destructive" aria-hidden />,
  };
  return (
    <p role="status" data-status-line={pill} className="m-0 flex flex-wrap items-center gap-2 text-sm">
      {icon[pill]}
      <span className="font-medium">{texts.connection.status[pill]}</span>
      {retryCount > 0 ? (
        <span className="text-muted-foreground">
          {t.reconnectAttempts}: {retryCount}
        </span>
      ) : null}
    </p>
  );
}

function Alert({ tone, title, children }: { tone: "destructive" | "warning"; title: string; children: ReactNode }) {
  return (
    <div
      role="alert"
      className={cn(
        "flex gap-3 rounded-lg border p-3 text-sm",
        tone === "destructive" ? "border-destructive/40 text-destructive" : "border-warning/40 bg-warning/10",
      )}
    >
      <TriangleAlert className={cn("mt-0.5 size-4 shrink-0", tone === "warning" && "text-warning")} aria-hidden />
      <div className="flex flex-col gap-1">
        <p className="m-0 font-medium">{title}</p>
        <p className="m-0">{children}</p>
      </div>
    </div>
  );
}

function firmwareSource(build: Build | null): ReactNode {
  if (build === null) return <WhyValue value={null} why={t.noBuild} />;
  if (build.sourceId === null) return t.noGit;
  return (
    <span className="font-mono">
      {build.sourceId}
      {build.dirty ? ` · ${t.uncommitted}` : ""}
    </span>
  );
}

export function Overview({ connection, pill, appInfo, developer }: OverviewProps) {
  if (connection === null || pill === "loading") {
    return (
      <Card aria-busy="true">
        <Placeholder className="h-5 w-40" />
        <Placeholder className="h-24 w-full" />
      </Card>
    );
  }
  const device = deviceOf(connection);
  const retryCount = typeof connection.retryCount === "number" ? connection.retryCount : 0;
  const reason = typeof connection.incompatibleReason === "string" && connection.incompatibleReason !== "" ? connection.incompatibleReason : null;
  const identity = device?.identity ?? null;
  const build = deviceBuild(device);
  const appSource = appSourceId(appInfo);
  const { dirty, differs } = compareBuild(build, appSource, developer);
  const showArt = pill === "connected" && identity?.known === true && device?.presentation != null;

  return (
    <Card data-overview="">
      <h2 className="m-0 text-base font-semibold">{t.connection}</h2>
      {pill === "disconnected" && device === null ? null : <StatusLine pill={pill} retryCount={retryCount} />}
      {reason !== null ? (
        <Alert tone="destructive" title={t.needsUpdate}>
          {reason}
        </Alert>
      ) : null}
      {device === null ? (
        <EmptyState>
          <EmptyStateHeader>
            <EmptyStateIcon boxed>
              <Usb />
            </EmptyStateIcon>
            <EmptyStateTitle>{t.emptyTitle}</EmptyStateTitle>
            <EmptyStateDescription>{t.emptyBody}</EmptyStateDescription>
          </EmptyStateHeader>
        </EmptyState>
      ) : (
        <>
          <div className="flex flex-wrap items-center gap-4">
            {showArt ? (
              <div className="w-72 max-w-full shrink-0">
                <ProductArt connection={connection} caption={false} />
              </div>
            ) : null}
            <div className="flex min-w-0 flex-col gap-1">
              <p className="m-0 text-lg font-semibold wrap-anywhere" data-product="">
                {identity?.product || t.productFallback}
              </p>
              <p className="m-0 text-sm">
                <span className="text-muted-foreground">{t.firmware}</span>{" "}
                <span className="font-mono">
                  <WhyValue value={firmwareVersion(device)} why={texts.why.firmware} />
                </span>
              </p>
            </div>
          </div>
          {dirty ? (
            <Alert tone="warning" title={t.dirtyTitle}>
              {t.dirtyBody}
            </Alert>
          ) : null}
          {differs ? (
            <Alert tone="warning" title={t.differsTitle}>
              {formatText(t.differsBody, { device: build?.sourceId ?? "", app: appSource ?? "" })}
            </Alert>
          ) : null}
          <section className="flex flex-col gap-2" aria-labelledby="device-details">
            <h3 id="device-details" className="m-0 text-sm font-semibold">
              {t.details}
            </h3>
            <dl className="m-0 flex flex-col gap-1" data-details="">
              <Fact label={t.board}>
                <WhyValue value={identity?.board || null} why={t.connectToRead} />
              </Fact>
              <Fact label={t.hardwareRevision}>
                <WhyValue value={identity?.hwRev} why={t.noHardwareRevision} />
              </Fact>
              <Fact label={t.identitySource}>
                <WhyValue value={identity ? t.identitySources[identity.source] : null} why={t.connectToRead} />
              </Fact>
              {build !== null || developer ? <Fact label={t.firmwareSource}>{firmwareSource(build)}</Fact> : null}
            </dl>
          </section>
        </>
      )}
    </Card>
  );
}
