// Device: the connected unit's connection, identity and build, its
// firmware, and in developer mode the session's protocol state and the
// device's own numbers.

import type { ConnectionStatus } from "../../contract";
import { texts } from "../../shared";
import { useDeveloperMode } from "../../main/developerMode";
import { pillState } from "../../main/pill";
import { PageFrame } from "../../main/ui/PageFrame";
import { TabbedPage, type TabSpec } from "../../main/ui/TabbedPage";
import { FirmwarePanel } from "./firmware/FirmwarePanel";
import { InternalsTab } from "./InternalsTab";
import { Overview } from "./Overview";

export interface DevicePageProps {
  connection: ConnectionStatus | null;
  appInfo: Record<string, unknown> | null;
}

export function DevicePage({ connection, appInfo }: DevicePageProps) {
  const developer = useDeveloperMode();
  const pill = pillState(connection);
  const t = texts.device.tabs;
  const tabs: TabSpec[] = [
    {
      value: "overview",
      label: t.overview,
      content: <Overview connection={connection} pill={pill} appInfo={appInfo} developer={developer} />,
    },
    {
      value: "firmware",
      label: t.firmware,
      content: <FirmwarePanel connected={pill === "connected"} incompatible={pill === "incompatible"} />,
    },
  ];
  if (developer) {
    tabs.push({
      value: "internals",
      label: t.internals,
      content: <InternalsTab connection={connection} pill={pill} appInfo={appInfo} />,
    });
  }
  return (
    <PageFrame title={texts.device.title} description={texts.device.description}>
      <TabbedPage page="device" label={texts.device.tabsLabel} tabs={tabs} />
    </PageFrame>
  );
}
