// The Settings page: what concerns this computer rather than the device's
// bindings. Each tab's content is built only while the tab is shown, so the
// diagnostics loop and the activity log run only while theirs is open.

import type { ConnectionStatus } from "../../contract";
import { texts } from "../../shared";
import { PageFrame } from "../../main/ui/PageFrame";
import { TabbedPage } from "../../main/ui/TabbedPage";
import { DeveloperTab } from "./DeveloperTab";
import { DiagnosticsTab } from "./DiagnosticsTab";
import { GeneralTab } from "./GeneralTab";
import { UpdatesTab } from "./UpdatesTab";

export interface SettingsPageProps {
  connection: ConnectionStatus | null;
  appInfo: Record<string, unknown> | null;
  onRunSetupAgain(): void;
}

export function SettingsPage({ connection, appInfo, onRunSetupAgain }: SettingsPageProps) {
  const tabs = texts.settings.tabs;
  return (
    <PageFrame title={texts.settings.title} description={texts.settings.description}>
      <TabbedPage
        page="settings"
        label={texts.settings.tabsLabel}
        tabs={[
          { value: "general", label: tabs.general, content: <GeneralTab onRunSetupAgain={onRunSetupAgain} /> },
          { value: "updates", label: tabs.updates, content: <UpdatesTab appInfo={appInfo} /> },
          { value: "diagnostics", label: tabs.diagnostics, content: <DiagnosticsTab connection={connection} /> },
          { value: "developer", label: tabs.developer, content: <DeveloperTab connection={connection} /> },
        ]}
      />
    </PageFrame>
  );
}
