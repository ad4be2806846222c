// Controls: what the knob and the three buttons do in each profile. The
// page keeps no copy of the configuration: every edit is drawn again from
// the record the core sends back. Its own state lasts while it is shown.

import { useEffect, useId, useState } from "react";
import { ChevronDown, TriangleAlert } from "lucide-react";
import { Collapsible, Tooltip } from "radix-ui";
import { toast } from "sonner";
import {
  listActionCatalog,
  setBinding,
  setHeldRotate,
  setRotate,
  type ActionCatalogEntry,
  type Config,
  type ConnectionStatus,
  type DeskStatus,
  type ProfileConfig,
} from "../../contract";
import { texts } from "../../shared";
import { PageFrame } from "../../main/ui/PageFrame";
import { TabbedPage } from "../../main/ui/TabbedPage";
import { AccessibilityHelp } from "../../parts/AccessibilityHelp";
import { errorText, needsAccessibility } from "../../parts/capabilities";
import type { DeviceControl } from "../../parts/DeviceVisual";
import { Badge, Card, Placeholder } from "../../main/ui/surfaces";
import { MacrosTab } from "./macros/MacrosTab";
import { BindingPicker } from "./picker/BindingPicker";
import type { PickerTarget } from "./picker/rules";
import { ResetTab } from "./ResetTab";
import { chosenAhead, editedProfile, type BindingRow, type Chosen } from "./rows";
import { NewProfileSection } from "./profiles/NewProfileSection";
import { ProfileCard } from "./profiles/ProfileCard";
import { BUTTON, LIST } from "./ui";
import { useBindingTests } from "./useBindingTests";
import { Workbench } from "./Workbench";

export interface ControlsPageProps {
  connection: ConnectionStatus | null;
  desk: DeskStatus | null;
  config: Config | null;
}

const t = texts.controls;

// Loaded once per visit; a failed load leaves the catalog empty, so the
// picker can only clear a binding or add a wait.
function useActionCatalog(): ActionCatalogEntry[] {
  const [catalog, setCatalog] = useState<ActionCatalogEntry[]>([]);
  useEffect(() => {
    let shown = true;
    listActionCatalog().then(
      (entries) => shown && setCatalog(entries),
      () => undefined,
    );
    return () => {
      shown = false;
    };
  }, []);
  return catalog;
}

function Notice({ notice }: { notice: NonNullable<Config["notice"]> }) {
  const { title, body } = t.notice[notice];
  return (
    <div role="alert" data-notice={notice} className="flex gap-3 rounded-lg border border-warning/40 bg-warning/10 p-4 text-sm">
      <TriangleAlert className="mt-0.5 size-4 shrink-0 text-warning" aria-hidden />
      <div className="flex flex-col gap-1">
        <p className="m-0 font-medium">{title}</p>
        <p className="m-0">{body}</p>
      </div>
    </div>
  );
}

function ActiveProfile({ desk }: { desk: DeskStatus | null }) {
  return (
    <Card data-active-profile="">
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <span className="text-muted-foreground">{t.activeProfile}:</span>
        {desk === null ? (
          <Placeholder className="h-4 w-24" />
        ) : (
          <>
            <span className="min-w-0 font-medium wrap-anywhere">{desk.profile ?? t.generalProfile}</span>
            {desk.pinned ? <Badge>{t.pinned}</Badge> : null}
          </>
        )}
      </div>
      {desk !== null ? <p className="m-0 text-xs text-muted-foreground">{desk.pinned ? t.pinnedHint : t.followingHint}</p> : null}
    </Card>
  );
}

function ProfileSelect({ config, profile, onChoose }: { config: Config; profile: ProfileConfig | null; onChoose(id: string): void }) {
  const id = useId();
  return (
    <div className="flex flex-col gap-1">
      <span className="text-sm font-medium">{t.editingProfile}</span>
      <label htmlFor={id} className="sr-only">
        {t.profile}
      </label>
      <select id={id} value={profile?.id ?? ""} onChange={(event) => onChoose(event.target.value)} className={LIST}>
        {config.profiles.map((each) => (
          <option key={each.id} value={each.id}>
            {each.name}
          </option>
        ))}
      </select>
    </div>
  );
}

// Blocks in place of what is still to come.
function Loading() {
  return (
    <div aria-busy="true" aria-label={t.loading} className="flex flex-col gap-2">
      {Array.from({ length: 6 }, (_, n) => (
        <Placeholder key={n} className="h-14" />
      ))}
    </div>
  );
}

function resetRow(profile: ProfileConfig, row: BindingRow): void {
  let pending: Promise<unknown>;
  if (row.control === "rotate") pending = setRotate(profile.id, null);
  else if (row.control === "heldRotate") pending = setHeldRotate(profile.id, null);
  else if (row.control !== null) pending = setBinding(profile.id, row.control, null);
  else return;
  pending.catch((error: unknown) => toast.error(t.resetFailed, { description: errorText(error) }));
}

export function ControlsPage({ connection, desk, config }: ControlsPageProps) {
  const [chosen, setChosen] = useState<Chosen | null>(null);
  const [control, setControl] = useState<DeviceControl>("knob");
  const [picker, setPicker] = useState<PickerTarget | null>(null);
  const [newProfileOpen, setNewProfileOpen] = useState(false);
  const catalog = useActionCatalog();
  const macros = config?.macros ?? [];
  const tests = useBindingTests(catalog, macros);
  const profile = editedProfile(config, chosen, desk);

  // Whatever the test was for may have changed under it.
  const { cancel } = tests;
  useEffect(() => cancel(), [cancel, config, profile?.id, control]);

  const edit = (row: BindingRow) => {
    if (!profile || row.control === null) return;
    setPicker({ profile, control: row.control, name: t.gestures[row.key].name, spec: row.spec, label: row.label });
  };

  const controlsTab = (
    <div className="flex flex-col gap-4">
      <ActiveProfile desk={desk} />
      {needsAccessibility(config) ? (
        <AccessibilityHelp title={texts.accessibility.shortcutsTitle} body={texts.accessibility.shortcutsBody} />
      ) : null}
      {config === null ? (
        <Loading />
      ) : (
        <>
          <Collapsible.Root open={newProfileOpen} onOpenChange={setNewProfileOpen} className="flex flex-col gap-3">
            <div className="flex flex-wrap items-end gap-3">
              <div className="min-w-48 flex-1">
                <ProfileSelect config={config} profile={profile} onChoose={(id) => setChosen({ id, revision: config.revision })} />
              </div>
              <Collapsible.Trigger className={`${BUTTON} group`}>
                {t.newProfile}
                <ChevronDown className="size-4 transition-transform group-data-[state=open]:rotate-180" aria-hidden />
              </Collapsible.Trigger>
            </div>
            <Collapsible.Content className="rounded-lg border border-border bg-card p-4">
              <NewProfileSection
                config={config}
                desk={desk}
                onCreated={(id, revision) => {
                  setChosen({ id, revision });
                  setNewProfileOpen(false);
                }}
              />
            </Collapsible.Content>
          </Collapsible.Root>
          {profile ? (
            <ProfileCard config={config} desk={desk} profile={profile}>
              <Workbench
                profile={profile}
                connection={connection}
                catalog={catalog}
                macros={macros}
                control={control}
                onControl={setControl}
                tests={tests}
                onEdit={edit}
                onReset={(row) => resetRow(profile, row)}
              />
            </ProfileCard>
          ) : chosenAhead(config, chosen) ? (
            <Loading />
          ) : null}
        </>
      )}
    </div>
  );

  return (
    <Tooltip.Provider delayDuration={300}>
      <PageFrame title={t.title} description={t.description}>
        {config?.notice ? <Notice notice={config.notice} /> : null}
        <TabbedPage
          page="controls"
          label={t.tabsLabel}
          tabs={[
            { value: "controls", label: t.tabs.controls, content: controlsTab },
            { value: "macros", label: t.tabs.macros, content: <MacrosTab config={config} catalog={catalog} /> },
            { value: "more", label: t.tabs.more, content: <ResetTab config={config} profile={profile} /> },
          ]}
        />
        <BindingPicker target={picker} catalog={catalog} macros={macros} onClose={() => setPicker(null)} />
      </PageFrame>
    </Tooltip.Provider>
  );
}
