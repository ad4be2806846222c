// The few choices worth making at setup: the screen shown at start, the
// buddy's liveliness (both saved at once, shown ahead of the core's answer)
// and whether Morvel starts at login (only remembered until Finish).

import { useState, type ReactNode } from "react";
import { RadioGroup, Switch } from "radix-ui";
import { toast } from "sonner";
import {
  setBuddySettings,
  setDisplaySettings,
  type Config,
  type ConnectionStatus,
  type DisplayMode,
  type StartupSettings,
} from "../contract";
import { DISPLAY_MODES, INTENSITIES } from "../contract/tokens";
import { texts } from "../shared";
import { cn } from "../lib/utils";
import { errorText, hasCapability, supportsGesture } from "../parts/capabilities";
import { chooseDefault, shown, type DisplaySettings, type Optimistic } from "../pages/display/rules";
import { Badge } from "../main/ui/surfaces";
import { Box } from "./ui";

const t = texts.onboarding.customize;
type Intensity = (typeof INTENSITIES)[number];

function Choices<V extends string>({
  id,
  title,
  body,
  savedOnly,
  values,
  value,
  name,
  onChoose,
}: {
  id: string;
  title: string;
  body: string;
  savedOnly: boolean;
  values: readonly V[];
  value: V | null;
  name(value: V): string;
  onChoose(value: V): void;
}) {
  return (
    <section className="flex flex-col gap-2">
      <div className="flex items-start justify-between gap-2">
        <div>
          <h2 id={id} className="m-0 text-sm font-semibold">
            {title}
          </h2>
          <p className="m-0 text-sm text-muted-foreground">{body}</p>
        </div>
        {savedOnly ? <Badge className="text-muted-foreground">{texts.savedOnly}</Badge> : null}
      </div>
      <RadioGroup.Root
        aria-labelledby={id}
        value={value ?? ""}
        disabled={value === null}
        onValueChange={(chosen) => onChoose(chosen as V)}
        className="flex flex-wrap gap-2"
      >
        {values.map((entry) => (
          <RadioGroup.Item
            key={entry}
            value={entry}
            className={cn(
              "rounded-md border border-border px-3 py-1.5 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring",
              "data-[state=checked]:border-primary data-[state=checked]:bg-primary data-[state=checked]:text-primary-foreground disabled:opacity-50",
            )}
          >
            {name(entry)}
          </RadioGroup.Item>
        ))}
      </RadioGroup.Root>
    </section>
  );
}

// A value chosen here and sent, shown until the configuration moves on to
// another revision or the save fails.
function useSavedChoice<T>(config: Config | null, fallback: (config: Config) => T) {
  const [optimistic, setOptimistic] = useState<Optimistic<T> | null>(null);
  const value = config ? shown(optimistic, config.revision, fallback(config)) : null;
  const save = (next: T, send: () => Promise<unknown>) => {
    if (config === null) return;
    const mine = { revision: config.revision, value: next };
    setOptimistic(mine);
    send().catch((error: unknown) => {
      setOptimistic((held) => (held === mine ? null : held));
      toast.error(t.saveFailed, { description: errorText(error) });
    });
  };
  return [value, save] as const;
}

export function CustomizeStep({
  connection,
  config,
  startup,
  launchChoice,
  onLaunchChoice,
}: {
  connection: ConnectionStatus | null;
  config: Config | null;
  startup: StartupSettings | null;
  launchChoice: boolean;
  onLaunchChoice(on: boolean): void;
}) {
  const [display, saveDisplay] = useSavedChoice<DisplaySettings>(config, (held) => held.display);
  const [intensity, saveIntensity] = useSavedChoice<Intensity>(config, (held) => held.buddy.intensity);

  const chooseView = (view: DisplayMode) => {
    const next = display ? chooseDefault(display, view) : null;
    if (next) saveDisplay(next, () => setDisplaySettings(next.defaultView, next.secondaryView));
  };
  const chooseIntensity = (next: Intensity) => {
    if (config === null || next === intensity) return;
    saveIntensity(next, () => setBuddySettings(config.buddy.reactions, next));
  };
  const startupLabel = t.startup[startup?.platform ?? "other"];

  let pin: ReactNode = null;
  if (supportsGesture(connection, "button2Hold")) pin = <p className="m-0 text-muted-foreground">{t.pinHint}</p>;
  return (
    <>
      <p className="m-0 text-sm text-muted-foreground">{texts.savedConfiguration}</p>
      <Box title={t.profilesTitle}>
        <p className="m-0 text-muted-foreground">{t.profilesBody}</p>
        {pin}
      </Box>
      <Choices
        id="walkthrough-screen"
        title={t.screenTitle}
        body={t.screenBody}
        savedOnly={!hasCapability(connection, "deskStatusV1")}
        values={DISPLAY_MODES}
        value={display?.defaultView ?? null}
        name={(view) => texts.display.modes[view]}
        onChoose={chooseView}
      />
      <Choices
        id="walkthrough-liveliness"
        title={t.livelinessTitle}
        body={t.livelinessBody}
        savedOnly={!hasCapability(connection, "idleLifeV1") && !hasCapability(connection, "mascotInteraction")}
        values={INTENSITIES}
        value={intensity}
        name={(entry) => texts.companion.intensities[entry]}
        onChoose={chooseIntensity}
      />
      <div className="flex items-center justify-between gap-4 rounded-lg border border-border p-4">
        <label htmlFor="walkthrough-startup" className="flex flex-col text-sm">
          <span className="font-medium">{startupLabel}</span>
          <span className="text-muted-foreground">{t.startupHint}</span>
          <span className="text-muted-foreground">{t.startupApplied}</span>
        </label>
        <Switch.Root
          id="walkthrough-startup"
          checked={launchChoice}
          onCheckedChange={onLaunchChoice}
          className="relative h-5 w-9 shrink-0 rounded-full bg-input outline-none focus-visible:ring-2 focus-visible:ring-ring data-[state=checked]:bg-primary"
        >
          <Switch.Thumb className="block size-4 translate-x-0.5 rounded-full bg-background shadow transition-transform data-[state=checked]:translate-x-[18px]" />
        </Switch.Root>
      </div>
    </>
  );
}
