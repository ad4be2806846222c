// The General tab: appearance, launch at login, the accessibility
// permission and running the setup again.

import { useEffect, useState } from "react";
import { Check, Monitor, Moon, Sun, TriangleAlert } from "lucide-react";
import { RadioGroup } from "radix-ui";
import { getStartupSettings, onStartupChanged, setLaunchAtLogin, type StartupSettings } from "../../contract";
import { setTheme, texts, type Theme } from "../../shared";
import { useTheme } from "../../main/useTheme";
import { liveHolder } from "../../main/liveRecord";
import { useAccessibilityActions, useAccessibilityWatch } from "../../parts/accessibility";
import { AccessibilitySteps } from "../../parts/AccessibilityHelp";
import { Badge, BUTTON, Card } from "../../main/ui/surfaces";
import { SwitchRow } from "../../main/ui/controls";
import { CardHeading, ErrorAlert } from "./ui";

const THEMES = [
  { value: "light", icon: Sun },
  { value: "dark", icon: Moon },
  { value: "system", icon: Monitor },
] as const;

function AppearanceCard() {
  const { theme } = useTheme();
  return (
    <Card>
      <CardHeading title={texts.settings.appearance} description={texts.settings.appearanceDescription} />
      <RadioGroup.Root
        aria-label={texts.settings.appearance}
        value={theme}
        onValueChange={(choice) => setTheme(choice as Theme)}
        className="grid grid-cols-3 gap-2"
      >
        {THEMES.map(({ value, icon: Icon }) => (
          <RadioGroup.Item
            key={value}
            value={value}
            className="flex flex-col items-center gap-1 rounded-md border border-border p-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring data-[state=checked]:border-primary data-[state=checked]:bg-accent data-[state=checked]:text-accent-foreground"
          >
            <Icon className="size-5" aria-hidden />
            {texts.theme[value]}
          </RadioGroup.Item>
        ))}
      </RadioGroup.Root>
    </Card>
  );
}

// Read once, then kept current from "startup://changed" (an event that
// arrives first wins over the late answer); a change takes its answer as
// the new settings.
function useStartupSettings() {
  const [settings, setSettings] = useState<StartupSettings | null>(null);
  const [failed, setFailed] = useState(false);
  const [changing, setChanging] = useState(false);
  useEffect(() => {
    let active = true;
    let stop: (() => void) | undefined;
    const holder = liveHolder<StartupSettings>((record) => {
      if (active) setSettings(record);
    });
    onStartupChanged((record) => holder.fromEvent(record)).then(
      (unsubscribe) => {
        if (active) stop = unsubscribe;
        else unsubscribe();
      },
      () => undefined,
    );
    getStartupSettings().then(
      (record) => holder.fromFetch(record),
      () => {
        if (active) setFailed(true);
      },
    );
    return () => {
      active = false;
      stop?.();
    };
  }, []);
  const change = (enabled: boolean) => {
    setFailed(false);
    setChanging(true);
    setLaunchAtLogin(enabled)
      .then(setSettings, () => setFailed(true))
      .finally(() => setChanging(false));
  };
  return { settings, failed, changing, change };
}

function StartupCard() {
  const { settings, failed, changing, change } = useStartupSettings();
  if (settings === null && !failed) return null;
  const t = texts.device.startup;
  return (
    <Card data-startup-card="">
      <CardHeading title={t.title} />
      {settings ? (
        <SwitchRow
          label={t[settings.platform]}
          hint={t.hint}
          checked={settings.launchAtLogin}
          disabled={changing}
          onChange={change}
        />
      ) : null}
      {failed ? <ErrorAlert>{t.failed}</ErrorAlert> : null}
    </Card>
  );
}

function AccessibilityCard() {
  const watch = useAccessibilityWatch(true);
  const actions = useAccessibilityActions(watch);
  if (watch.state !== "granted" && watch.state !== "missing") return null;
  const t = texts.accessibility;
  const granted = watch.state === "granted";
  return (
    <Card data-accessibility-card="">
      <CardHeading
        title={t.settingsTitle}
        description={t.settingsDescription}
        aside={
          granted ? (
            <Badge className="border-success/40 text-success">
              <Check className="size-3.5" aria-hidden />
              {t.allowed}
            </Badge>
          ) : (
            <Badge className="border-warning/40 text-warning">
              <TriangleAlert className="size-3.5" aria-hidden />
              {t.notAllowed}
            </Badge>
          )
        }
      />
      {granted ? (
        <p className="m-0 text-sm">{t.granted}</p>
      ) : (
        <div className="flex flex-col gap-2 text-sm">
          <AccessibilitySteps watch={watch} actions={actions} />
        </div>
      )}
    </Card>
  );
}

function SetupCard({ onRunSetupAgain }: { onRunSetupAgain(): void }) {
  const t = texts.onboarding.runAgain;
  return (
    <Card>
      <CardHeading title={t.title} description={t.description} />
      <div>
        <button type="button" className={BUTTON} onClick={onRunSetupAgain}>
          {t.button}
        </button>
      </div>
    </Card>
  );
}

export function GeneralTab({ onRunSetupAgain }: { onRunSetupAgain(): void }) {
  return (
    <div className="flex flex-col gap-4">
      <div className="grid gap-4 md:grid-cols-2">
        <AppearanceCard />
        <StartupCard />
      </div>
      <AccessibilityCard />
      <SetupCard onRunSetupAgain={onRunSetupAgain} />
    </div>
  );
}
