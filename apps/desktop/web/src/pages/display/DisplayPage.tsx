// Display: the default and double-press views, the view shown right now,
// the brightness and the buddy's behaviour.

import { useEffect, useRef, useState } from "react";
import { LoaderCircle, Sun } from "lucide-react";
import { RadioGroup } from "radix-ui";
import { toast } from "sonner";
import {
  setBrightness,
  setDisplayMode,
  setDisplaySettings,
  type Capability,
  type Config,
  type ConnectionStatus,
  type DeskStatus,
  type DisplayMode,
} from "../../contract";
import { DISPLAY_MODES } from "../../contract/tokens";
import { texts } from "../../shared";
import { cn } from "../../lib/utils";
import { PageFrame } from "../../main/ui/PageFrame";
import { TabbedPage } from "../../main/ui/TabbedPage";
import { errorText, hasCapability } from "../../parts/capabilities";
import { Badge, Card, Placeholder } from "../../main/ui/surfaces";
import { SavedOnly } from "./SavedOnly";
import { BuddyCard } from "./BuddyCard";
import { chooseDefault, chooseSecondary, shown, type DisplaySettings, type Optimistic } from "./rules";
import { ViewPicker } from "./ViewPicker";

export const SHOW_NOW_LIMIT_MS = 4000;

export interface DisplayPageProps {
  connection: ConnectionStatus | null;
  desk: DeskStatus | null;
  config: Config | null;
}

function Section({ title, description, note, children }: { title: string; description: string; note?: React.ReactNode; children: React.ReactNode }) {
  return (
    <Card>
      <div className="flex items-start justify-between gap-2">
        <div>
          <h2 className="m-0 text-base font-semibold">{title}</h2>
          <p className="m-0 text-sm text-muted-foreground">{description}</p>
        </div>
        {note}
      </div>
      {children}
    </Card>
  );
}

function ViewsTab({ connection, config }: { connection: ConnectionStatus | null; config: Config | null }) {
  const [optimistic, setOptimistic] = useState<Optimistic<DisplaySettings> | null>(null);
  const current = config ? shown(optimistic, config.revision, config.display) : null;
  const has = (capability: Capability) => hasCapability(connection, capability);
  const save = (next: DisplaySettings | null) => {
    if (next === null || config === null) return;
    const mine = { revision: config.revision, value: next };
    setOptimistic(mine);
    setDisplaySettings(next.defaultView, next.secondaryView).catch((error: unknown) => {
      setOptimistic((held) => (held === mine ? null : held));
      toast.error(texts.display.saveFailed, { description: errorText(error) });
    });
  };
  return (
    <div className="flex flex-col gap-4">
      <Section
        title={texts.display.defaultView.title}
        description={texts.display.defaultView.description}
        note={<SavedOnly connection={connection} when={!has("deskStatusV1")} />}
      >
        <ViewPicker
          label={texts.display.defaultView.title}
          views={DISPLAY_MODES}
          value={current?.defaultView ?? null}
          onChoose={(view) => current && save(chooseDefault(current, view))}
        />
      </Section>
      <Section
        title={texts.display.doublePress.title}
        description={texts.display.doublePress.description}
        note={<SavedOnly connection={connection} when={!(has("physicalInputV1") && has("buttonInputV1") && has("doublePressV1"))} />}
      >
        <ViewPicker
          label={texts.display.doublePress.title}
          views={[...DISPLAY_MODES, "cycle"] as const}
          value={current?.secondaryView ?? null}
          disabled={(view) => view === current?.defaultView}
          onChoose={(view) => current && save(chooseSecondary(current, view))}
        />
      </Section>
    </div>
  );
}

interface Request {
  mode: DisplayMode;
}

function ShowNowTab({ connection, desk }: { connection: ConnectionStatus | null; desk: DeskStatus | null }) {
  const [request, setRequest] = useState<Request | null>(null);
  const generation = connection?.connectionGeneration ?? null;
  const offered = hasCapability(connection, "deskStatusV1");
  const requestRef = useRef<Request | null>(null);
  requestRef.current = request;

  // A request ends when the device shows it, after a while, or when the
  // session or the capability changes under it.
  useEffect(() => {
    if (request === null) return;
    const timer = setTimeout(() => setRequest((held) => (held === request ? null : held)), SHOW_NOW_LIMIT_MS);
    return () => clearTimeout(timer);
  }, [request]);
  useEffect(() => {
    if (request !== null && desk?.mode === request.mode) setRequest(null);
  }, [desk, request]);
  useEffect(() => setRequest(null), [generation, offered]);

  if (desk === null) {
    return (
      <Section title={texts.display.showNow.title} description={texts.display.showNow.description}>
        <div className="grid grid-cols-[repeat(auto-fill,minmax(9rem,1fr))] gap-3">
          {DISPLAY_MODES.map((mode) => (
            <Placeholder key={mode} className="aspect-square" />
          ))}
        </div>
      </Section>
    );
  }
  const selected = request?.mode ?? desk.mode;
  const choose = (mode: DisplayMode) => {
    if (mode === selected || !offered) return;
    const mine = { mode };
    setRequest(mine);
    setDisplayMode(mode).catch((error: unknown) => {
      setRequest((held) => (held === mine ? null : held));
      toast.error(texts.display.showNow.failed, { description: errorText(error) });
    });
  };
  return (
    <Section title={texts.display.showNow.title} description={texts.display.showNow.description}>
      <ViewPicker
        label={texts.display.showNow.title}
        views={DISPLAY_MODES}
        value={selected}
        onChoose={choose}
        detail={(mode) => texts.display.modeDescriptions[mode]}
        badge={(mode) =>
          request?.mode === mode ? (
            <Badge className="w-fit" data-show-now="applying">
              <LoaderCircle className="size-3.5 motion-safe:animate-spin" aria-hidden />
              {texts.display.showNow.applying}
            </Badge>
          ) : desk.mode === mode ? (
            <Badge className="w-fit border-success/40 text-success" data-show-now="on-device">
              {texts.display.showNow.onDevice}
            </Badge>
          ) : null
        }
      />
    </Section>
  );
}

const STEPS = [1, 2, 3, 4, 5] as const;

function BrightnessTab({ connection, config }: { connection: ConnectionStatus | null; config: Config | null }) {
  const [optimistic, setOptimistic] = useState<Optimistic<number> | null>(null);
  const current = config ? shown(optimistic, config.revision, config.display.brightness) : null;
  const choose = (step: number) => {
    if (config === null || step === current) return;
    const mine = { revision: config.revision, value: step };
    setOptimistic(mine);
    setBrightness(step).catch((error: unknown) => {
      setOptimistic((held) => (held === mine ? null : held));
      toast.error(texts.display.saveFailed, { description: errorText(error) });
    });
  };
  return (
    <Section
      title={texts.display.brightness.title}
      description={texts.display.brightness.description}
      note={<SavedOnly connection={connection} when={!hasCapability(connection, "idleLifeV1")} />}
    >
      <RadioGroup.Root
        aria-label={texts.display.brightness.title}
        value={current === null ? "" : String(current)}
        disabled={current === null}
        onValueChange={(value) => choose(Number(value))}
        className="flex flex-wrap gap-2"
      >
        {STEPS.map((step) => (
          <RadioGroup.Item
            key={step}
            value={String(step)}
            className={cn(
              "flex w-20 flex-col items-center gap-1 rounded-lg border border-border p-2 text-xs outline-none focus-visible:ring-2 focus-visible:ring-ring",
              current === step && "ring-2 ring-primary",
            )}
          >
            <Sun
              aria-hidden
              style={{ width: 12 + 3 * step, height: 12 + 3 * step }}
              className={current !== null && step <= current ? "text-warning" : "text-muted-foreground/50"}
            />
            {texts.display.brightness.step(step)}
          </RadioGroup.Item>
        ))}
      </RadioGroup.Root>
    </Section>
  );
}

export function DisplayPage({ connection, desk, config }: DisplayPageProps) {
  const { views, showNow, brightness, buddy } = texts.display.tabs;
  const tabs = [
    { value: "views", label: views, content: <ViewsTab connection={connection} config={config} /> },
    ...(hasCapability(connection, "deskStatusV1")
      ? [{ value: "show-now", label: showNow, content: <ShowNowTab connection={connection} desk={desk} /> }]
      : []),
    { value: "brightness", label: brightness, content: <BrightnessTab connection={connection} config={config} /> },
    { value: "buddy", label: buddy, content: <BuddyCard connection={connection} config={config} /> },
  ];
  return (
    <PageFrame title={texts.display.title} description={texts.display.description}>
      <TabbedPage page="display" label={texts.display.tabsLabel} tabs={tabs} />
      <p className="m-0 text-xs text-muted-foreground">{texts.savedConfiguration}</p>
    </PageFrame>
  );
}
