// The buddy's behaviour when nothing else happens: reactions on or off and
// how lively, saved ahead of the answer, with a retry after a failure.

import { useState } from "react";
import { RadioGroup, Switch } from "radix-ui";
import { setBuddySettings, type Config, type ConnectionStatus } from "../../contract";
import { texts } from "../../shared";
import { hasCapability } from "../../parts/capabilities";
import { BUTTON, Card } from "../home/ui";
import { SavedOnly } from "./SavedOnly";
import { shown, type Optimistic } from "./rules";

type Buddy = Config["buddy"];
const INTENSITIES = ["low", "normal", "high"] as const;

export function BuddyCard({ connection, config }: { connection: ConnectionStatus | null; config: Config | null }) {
  const [optimistic, setOptimistic] = useState<Optimistic<Buddy> | null>(null);
  const [failed, setFailed] = useState<Buddy | null>(null);
  const current = config ? shown(optimistic, config.revision, config.buddy) : null;
  const t = texts.companion;

  const save = (next: Buddy) => {
    if (config === null) return;
    const mine = { revision: config.revision, value: next };
    setOptimistic(mine);
    setFailed(null);
    setBuddySettings(next.reactions, next.intensity).catch(() => {
      setOptimistic((held) => (held === mine ? null : held));
      setFailed(next);
    });
  };
  const savedOnly = !hasCapability(connection, "mascotInteraction") && !hasCapability(connection, "idleLifeV1");
  return (
    <Card data-buddy-card="">
      <div className="flex items-start justify-between gap-2">
        <div>
          <h2 className="m-0 text-base font-semibold">{t.title}</h2>
          <p className="m-0 text-sm text-muted-foreground">{t.description}</p>
        </div>
        <SavedOnly connection={connection} when={savedOnly} />
      </div>
      <div className="flex items-center justify-between gap-4">
        <label htmlFor="buddy-reactions" className="flex flex-col text-sm">
          <span className="font-medium">{t.reactions}</span>
          <span className="text-muted-foreground">{t.reactionsHint}</span>
        </label>
        <Switch.Root
          id="buddy-reactions"
          checked={current?.reactions ?? false}
          disabled={current === null}
          onCheckedChange={(reactions) => current && save({ ...current, reactions })}
          className="relative h-5 w-9 shrink-0 rounded-full bg-input outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50 data-[state=checked]:bg-primary"
        >
          <Switch.Thumb className="block size-4 translate-x-0.5 rounded-full bg-background shadow transition-transform data-[state=checked]:translate-x-[18px]" />
        </Switch.Root>
      </div>
      <div className="flex flex-col gap-2">
        <span id="buddy-intensity" className="text-sm font-medium">
          {t.intensity}
        </span>
        <RadioGroup.Root
          aria-labelledby="buddy-intensity"
          value={current?.intensity ?? ""}
          disabled={current === null}
          onValueChange={(intensity) => current && save({ ...current, intensity: intensity as Buddy["intensity"] })}
          className="flex gap-2"
        >
          {INTENSITIES.map((intensity) => (
            <RadioGroup.Item
              key={intensity}
              value={intensity}
              className="rounded-md border border-border px-3 py-1.5 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50 data-[state=checked]:border-primary data-[state=checked]:bg-accent data-[state=checked]:text-accent-foreground"
            >
              {t.intensities[intensity]}
            </RadioGroup.Item>
          ))}
        </RadioGroup.Root>
      </div>
      {failed ? (
        <div role="alert" className="flex items-center justify-between gap-3 rounded-md border border-destructive/40 p-3 text-sm text-destructive">
          {t.saveFailed}
          <button type="button" className={BUTTON} onClick={() => save(failed)}>
            {t.retry}
          </button>
        </div>
      ) : null}
    </Card>
  );
}
