// The Device page's developer tab: the session's protocol and buddy state,
// then the device internals.

import type { ConnectionStatus } from "../../contract";
import { texts } from "../../shared";
import type { PillState } from "../../main/pill";
import { WhyValue } from "../../main/ui/WhyValue";
import { Card } from "../../main/ui/surfaces";
import { deviceOf, protocolText } from "./deviceRecord";
import { InternalsPanel } from "./internals/InternalsPanel";
import { Fact } from "../../main/ui/Fact";

const STATES = texts.studio.states;

function stateName(value: unknown): string | null {
  return typeof value === "string" && Object.hasOwn(STATES, value) ? STATES[value as keyof typeof STATES] : null;
}

export interface InternalsTabProps {
  connection: ConnectionStatus | null;
  pill: PillState;
  appInfo: Record<string, unknown> | null;
}

export function InternalsTab({ connection, pill, appInfo }: InternalsTabProps) {
  const t = texts.device;
  const linked = pill === "connected" || pill === "incompatible";
  return (
    <div className="flex flex-col gap-4">
      <Card data-protocol-card="">
        <h2 className="m-0 text-base font-semibold">{texts.developer.session}</h2>
        <dl className="m-0 flex flex-col gap-1">
          {linked ? (
            <Fact label={t.protocol}>
              <WhyValue value={protocolText(deviceOf(connection)?.protocolVersion)} why={texts.why.firmware} />
            </Fact>
          ) : null}
          <Fact label={t.appProtocol}>
            <WhyValue value={protocolText(appInfo?.protocolVersion)} why={texts.developer.appInfoWaiting} />
          </Fact>
          <Fact label={t.buddyRequested}>
            <WhyValue value={stateName(connection?.desired)} why={texts.why.buddy} />
          </Fact>
          {linked ? (
            <Fact label={t.buddyReported}>
              <WhyValue value={stateName(connection?.reported)} why={texts.why.buddy} />
            </Fact>
          ) : null}
        </dl>
        {linked ? null : <p className="m-0 text-sm text-muted-foreground">{t.connectForState}</p>}
      </Card>
      <InternalsPanel connection={connection} />
    </div>
  );
}
