// The pages as frames: title, description and their tabs. Each page's
// content joins its frame as it is built.

import { texts } from "../shared";
import { PageFrame } from "../main/ui/PageFrame";
import { TabbedPage, type TabSpec } from "../main/ui/TabbedPage";
import { useDeveloperMode } from "../main/developerMode";
import { useState } from "react";
import type { Config, DeskStatus } from "../contract";
import { NewProfileSection } from "./controls/profiles/NewProfileSection";
import { ProfileCard } from "./controls/profiles/ProfileCard";

const tabs = (entries: Record<string, string>): TabSpec[] =>
  Object.entries(entries).map(([value, label]) => ({ value, label, content: null }));

// Until the Controls page's own content arrives, its first tab holds the
// new-profile section and the card of the profile in use.
export function ControlsPage({ desk, config }: { desk: DeskStatus | null; config: Config | null }) {
  const [created, setCreated] = useState<string | null>(null);
  const { controls, macros, more } = texts.controls.tabs;
  const profile =
    config?.profiles.find((held) => held.id === created) ??
    config?.profiles.find((held) => held.id === desk?.profileId) ??
    config?.profiles.find((held) => held.id === "general");
  const first =
    config && profile ? (
      <div className="flex flex-col gap-4">
        <NewProfileSection config={config} desk={desk} onCreated={setCreated} headingHidden={false} />
        <ProfileCard config={config} desk={desk} profile={profile} />
      </div>
    ) : null;
  return (
    <PageFrame title={texts.controls.title} description={texts.controls.description}>
      <TabbedPage
        page="controls"
        label={texts.controls.tabsLabel}
        tabs={[{ value: "controls", label: controls, content: first }, ...tabs({ macros, more })]}
      />
    </PageFrame>
  );
}

export function DevicePage() {
  const developer = useDeveloperMode();
  const { overview, firmware, internals } = texts.device.tabs;
  return (
    <PageFrame title={texts.device.title} description={texts.device.description}>
      <TabbedPage
        page="device"
        label={texts.device.tabsLabel}
        tabs={tabs(developer ? { overview, firmware, internals } : { overview, firmware })}
      />
    </PageFrame>
  );
}

export function SettingsPage({ onRunSetupAgain }: { onRunSetupAgain(): void }) {
  const { general, updates, diagnostics, developer } = texts.settings.tabs;
  const setup = texts.onboarding.runAgain;
  const generalTab = (
    <section className="flex flex-col gap-2 rounded-lg border border-border bg-card p-4 text-card-foreground">
      <h2 className="m-0 text-base font-medium">{setup.title}</h2>
      <p className="m-0 text-sm text-muted-foreground">{setup.description}</p>
      <div>
        <button
          type="button"
          onClick={onRunSetupAgain}
          className="rounded-md border border-border px-3 py-1.5 text-sm outline-none hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring"
        >
          {setup.button}
        </button>
      </div>
    </section>
  );
  return (
    <PageFrame title={texts.settings.title} description={texts.settings.description}>
      <TabbedPage
        page="settings"
        label={texts.settings.tabsLabel}
        tabs={[{ value: "general", label: general, content: generalTab }, ...tabs({ updates, diagnostics, developer })]}
      />
    </PageFrame>
  );
}
