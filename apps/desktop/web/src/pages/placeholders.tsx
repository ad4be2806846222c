// The pages as frames: title, description and their tabs. Each page's
// content joins its frame as it is built.

import { texts } from "../shared";
import { PageFrame } from "../main/ui/PageFrame";
import { TabbedPage, type TabSpec } from "../main/ui/TabbedPage";

const tabs = (entries: Record<string, string>): TabSpec[] =>
  Object.entries(entries).map(([value, label]) => ({ value, label, content: null }));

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
