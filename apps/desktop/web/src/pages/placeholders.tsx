// The pages as frames: title, description and their tabs. Each page's
// content joins its frame as it is built.

import type { Capability, ConnectionStatus } from "../contract";
import { texts } from "../shared";
import { PageFrame } from "../main/ui/PageFrame";
import { TabbedPage, type TabSpec } from "../main/ui/TabbedPage";
import { useDeveloperMode } from "../main/developerMode";

const tabs = (entries: Record<string, string>): TabSpec[] =>
  Object.entries(entries).map(([value, label]) => ({ value, label, content: null }));

function negotiated(connection: ConnectionStatus | null, capability: Capability): boolean {
  return connection?.connection === "connected" && connection.capabilities.includes(capability);
}

export function HomePage() {
  return <PageFrame title={texts.home.title} description={texts.home.description} />;
}

export function ControlsPage() {
  const { controls, macros, more } = texts.controls.tabs;
  return (
    <PageFrame title={texts.controls.title} description={texts.controls.description}>
      <TabbedPage page="controls" label={texts.controls.tabsLabel} tabs={tabs({ controls, macros, more })} />
    </PageFrame>
  );
}

export function DisplayPage({ connection }: { connection: ConnectionStatus | null }) {
  const { views, showNow, brightness, buddy } = texts.display.tabs;
  const offered: Record<string, string> = negotiated(connection, "deskStatusV1")
    ? { views, "show-now": showNow, brightness, buddy }
    : { views, brightness, buddy };
  return (
    <PageFrame title={texts.display.title} description={texts.display.description}>
      <TabbedPage page="display" label={texts.display.tabsLabel} tabs={tabs(offered)} />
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
