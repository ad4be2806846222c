// Resets behind confirmations, and how the controls and their results
// work.

import { useState } from "react";
import { ChevronDown, RotateCcw } from "lucide-react";
import { Collapsible } from "radix-ui";
import { toast } from "sonner";
import { resetConfig, resetProfile, type Config, type ProfileConfig } from "../../contract";
import { DESK_RESULTS } from "../../contract/tokens";
import { formatText, texts } from "../../shared";
import { errorText } from "../../parts/capabilities";
import { ResultBadge } from "../../parts/ResultBadge";
import { Card } from "../../main/ui/surfaces";
import { BUTTON, Confirm } from "./ui";

const t = texts.controls;

export function ResetTab({ config, profile }: { config: Config | null; profile: ProfileConfig | null }) {
  const [asking, setAsking] = useState<"profile" | "all" | null>(null);
  const reset = (run: () => Promise<unknown>) => {
    setAsking(null);
    run().catch((error: unknown) => toast.error(t.resetFailed, { description: errorText(error) }));
  };
  const name = profile?.name ?? "";
  const profileQuestion = profile?.custom
    ? { title: formatText(t.resets.customTitle, { profile: name }), body: t.resets.customBody }
    : { title: formatText(t.resets.profileTitle, { profile: name }), body: t.resets.profileBody };

  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-wrap gap-2">
        <button type="button" className={BUTTON} disabled={profile === null} onClick={() => setAsking("profile")}>
          <RotateCcw className="size-4" aria-hidden />
          {profile?.custom ? t.resets.toGeneral : t.resets.profile}
        </button>
        <button type="button" className={BUTTON} disabled={config === null} onClick={() => setAsking("all")}>
          <RotateCcw className="size-4" aria-hidden />
          {t.resets.everything}
        </button>
      </div>
      <Confirm
        open={asking === "profile"}
        onClose={() => setAsking(null)}
        title={profileQuestion.title}
        body={profileQuestion.body}
        keep={t.resets.keep}
        confirm={t.resets.confirm}
        onConfirm={() => profile && reset(() => resetProfile(profile.id))}
      />
      <Confirm
        open={asking === "all"}
        onClose={() => setAsking(null)}
        title={t.resets.everythingTitle}
        body={t.resets.everythingBody}
        keep={t.resets.keep}
        confirm={t.resets.confirm}
        onConfirm={() => reset(resetConfig)}
      />

      <div role="note" className="flex flex-col gap-1 rounded-lg border border-warning/40 bg-warning/10 p-4 text-sm">
        <p className="m-0 font-medium">{t.help.restartTitle}</p>
        <p className="m-0">{t.help.restartBody}</p>
      </div>

      <Collapsible.Root defaultOpen className="flex flex-col gap-2 rounded-lg border border-border bg-card p-4">
        <Collapsible.Trigger className="group flex items-center justify-between gap-2 rounded-md text-left text-base font-semibold outline-none focus-visible:ring-2 focus-visible:ring-ring">
          {t.help.title}
          <ChevronDown className="size-4 transition-transform group-data-[state=open]:rotate-180" aria-hidden />
        </Collapsible.Trigger>
        <Collapsible.Content className="flex flex-col gap-2 text-sm">
          <p className="m-0">{texts.savedConfiguration}</p>
          <p className="m-0">{t.help.micMute}</p>
          <p className="m-0">{t.help.holds}</p>
          <p className="m-0">{t.help.test}</p>
        </Collapsible.Content>
      </Collapsible.Root>

      <Card>
        <h2 className="m-0 text-base font-semibold">{t.help.resultsTitle}</h2>
        <p className="m-0 text-sm text-muted-foreground">{t.help.resultsBody}</p>
        <ul className="m-0 flex list-none flex-col gap-2 p-0">
          {DESK_RESULTS.map((result) => (
            <li key={result} className="flex items-center gap-3 text-sm">
              <ResultBadge result={result} />
              <span>{texts.resultHelp[result]}</span>
            </li>
          ))}
        </ul>
      </Card>
    </div>
  );
}
