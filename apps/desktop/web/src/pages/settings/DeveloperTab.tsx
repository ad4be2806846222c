// The Developer tab: the developer-mode switch and, while it is on, the
// session's activity log and the mascot's social reactions.

import { useEffect, useState } from "react";
import { Tabs } from "radix-ui";
import { toast } from "sonner";
import { playMascotAction, type ConnectionStatus } from "../../contract";
import { MASCOT_ACTIONS } from "../../contract/tokens";
import { texts } from "../../shared";
import { setDeveloperMode, useDeveloperMode } from "../../main/developerMode";
import { errorText, hasCapability } from "../../parts/capabilities";
import { BUTTON, Card } from "../../main/ui/surfaces";
import { ActivityLog } from "./activity/ActivityLog";
import { SwitchRow } from "../../main/ui/controls";
import { TabList, TabPanel } from "../../main/ui/TabParts";
import { CardHeading } from "./ui";

function Reactions({ connection }: { connection: ConnectionStatus | null }) {
  const t = texts.companion;
  const play = (action: string) => {
    playMascotAction(action).catch((error: unknown) => toast.error(t.socialFailed, { description: errorText(error) }));
  };
  return (
    <Card data-reactions="">
      <CardHeading title={t.social} />
      {hasCapability(connection, "mascotInteraction") ? (
        <div className="flex flex-wrap gap-2">
          {MASCOT_ACTIONS.map((action) => (
            <button key={action} type="button" className={BUTTON} onClick={() => play(action)}>
              {t.socialActions[action]}
            </button>
          ))}
        </div>
      ) : (
        <p className="m-0 text-sm text-muted-foreground">{texts.developer.reactionsUnavailable}</p>
      )}
    </Card>
  );
}

const TOOL =
  "border-b-2 border-transparent px-3 py-2 text-sm text-muted-foreground outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring data-[state=active]:border-primary data-[state=active]:text-foreground";

export function DeveloperTab({ connection }: { connection: ConnectionStatus | null }) {
  const developer = useDeveloperMode();
  const [tool, setTool] = useState("activity");
  // Switching developer mode off puts the tools back on the activity log.
  useEffect(() => {
    if (!developer) setTool("activity");
  }, [developer]);
  const t = texts.developer;
  return (
    <div className="flex flex-col gap-4">
      <h2 className="m-0 text-lg font-semibold">{t.title}</h2>
      <Card>
        <SwitchRow label={texts.device.developerMode} hint={t.toggleHint} checked={developer} onChange={setDeveloperMode} />
      </Card>
      {developer ? (
        <Tabs.Root value={tool} onValueChange={setTool} className="flex flex-col gap-3">
          <TabList aria-label={t.tools} className="flex gap-1 border-b border-border">
            <Tabs.Trigger value="activity" className={TOOL}>
              {texts.navigation.activity}
            </Tabs.Trigger>
            <Tabs.Trigger value="reactions" className={TOOL}>
              {texts.companion.social}
            </Tabs.Trigger>
          </TabList>
          <TabPanel value="activity">
            <ActivityLog />
          </TabPanel>
          <TabPanel value="reactions">
            <Reactions connection={connection} />
          </TabPanel>
        </Tabs.Root>
      ) : (
        <p className="m-0 text-sm text-muted-foreground">
          <span className="font-medium text-foreground">{t.offTitle}.</span> {t.offBody}
        </p>
      )}
    </div>
  );
}
