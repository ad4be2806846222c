// The buddy's behaviour when nothing else happens: reactions on or off and
// how lively, saved ahead of the answer, with a retry after a failure.

import { useState } from "react";
import { setBuddySettings, type Config, type ConnectionStatus } from "../../contract";
import { texts } from "../../shared";
import { hasCapability } from "../../parts/capabilities";
import { Choices, SwitchRow } from "../../main/ui/controls";
import { BUTTON, Card } from "../../main/ui/surfaces";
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
      <SwitchRow
        id="buddy-reactions"
        label={t.reactions}
        hint={t.reactionsHint}
        checked={current?.reactions ?? false}
        disabled={current === null}
        onChange={(reactions) => current && save({ ...current, reactions })}
      />
      <div className="flex flex-col gap-2">
        <span id="buddy-intensity" className="text-sm font-medium">
          {t.intensity}
        </span>
        <Choices
          aria-labelledby="buddy-intensity"
          value={current?.intensity ?? ""}
          options={INTENSITIES.map((intensity) => ({ value: intensity, label: t.intensities[intensity] }))}
          disabled={current === null}
          onChange={(intensity) => current && save({ ...current, intensity })}
        />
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
