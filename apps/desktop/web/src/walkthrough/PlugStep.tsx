// Plugging the device in: a live line on how far the connection got, the
// BOOT-button restore when it keeps failing (where the installation has
// firmware to restore it with), and cable tips until it is connected.

import { useState } from "react";
import type { ConnectionStatus } from "../contract";
import { texts } from "../shared";
import type { PillState } from "../main/pill";
import { deviceReadiness } from "../parts/capabilities";
import { FirmwarePanel } from "../pages/device/firmware/FirmwarePanel";
import { plugLine, plugStuck, type PlugLine } from "./steps";
import { Box, StatusLine } from "./ui";

const t = texts.onboarding.plug;

const TONE: Record<PlugLine, "ok" | "alert" | "busy"> = {
  ready: "ok",
  pending: "busy",
  unknown: "alert",
  attention: "alert",
  incompatible: "alert",
  incompatibleNoRestore: "alert",
  stuck: "alert",
  stuckNoRestore: "alert",
  looking: "busy",
};

export function PlugStep({
  connection,
  pill,
  firmwareUpdate,
}: {
  connection: ConnectionStatus | null;
  pill: PillState;
  firmwareUpdate: boolean;
}) {
  const readiness = deviceReadiness(connection);
  const retries = typeof connection?.retryCount === "number" ? connection.retryCount : 0;
  // Told by the firmware panel, which reads the firmware status anyway.
  const [carried, setCarried] = useState(false);
  const line = plugLine(readiness, pill, retries, carried);
  return (
    <>
      <StatusLine tone={TONE[line]}>{t[line]}</StatusLine>
      {firmwareUpdate && readiness === "ready" ? <p className="m-0 text-sm">{t.updatable}</p> : null}
      <FirmwarePanel connected={readiness === "ready"} incompatible={plugStuck(pill, retries)} restoreOnly onCarried={setCarried} />
      {pill === "connected" ? null : (
        <Box title={t.tipsTitle}>
          <ul className="m-0 flex list-disc flex-col gap-1 pl-5 text-muted-foreground">
            {t.tips.map((tip) => (
              <li key={tip}>{tip}</li>
            ))}
          </ul>
        </Box>
      )}
    </>
  );
}

