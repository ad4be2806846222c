// Where a custom profile is made: for the app the user was in before
// Morvel, or for one picked from the running apps.

import { useId, useState } from "react";
import { LIMITS, type Config, type DeskStatus } from "../../../contract";
import { formatText, texts } from "../../../shared";
import { cn } from "../../../lib/utils";
import { AppPicker, type PickerTarget } from "./AppPicker";
import { newProfileFor } from "./edits";
import { BUTTON, PRIMARY } from "./ui";

const words = texts.controls.profileList;

export interface NewProfileSectionProps {
  config: Config;
  desk: DeskStatus | null;
  // Receives the id of the profile just made and the revision of the
  // settings the core answered with, the first that hold it.
  onCreated(profileId: string, revision: number): void;
  // Where the host already titles the section, its heading is for
  // assistive technology only.
  headingHidden?: boolean;
}

export function NewProfileSection({ config, desk, onCreated, headingHidden = true }: NewProfileSectionProps) {
  const [picker, setPicker] = useState<PickerTarget | null>(null);
  const heading = useId();
  const custom = config.profiles.filter((profile) => profile.custom).length;
  const full = custom >= LIMITS.customProfiles;
  const recent = desk?.recentApp ?? null;
  const hint = full
    ? words.limit
    : recent
      ? formatText(words.recentHint, { app: recent.name })
      : words.switchHint;
  const addText = recent ? formatText(words.addRecent, { app: recent.name }) : words.addFront;
  return (
    <section aria-labelledby={heading} className="flex flex-col gap-3" data-new-profile>
      <h3 id={heading} className={cn("m-0 text-base font-semibold", headingHidden && "sr-only")}>
        {words.newTitle}
      </h3>
      <div className="flex flex-wrap gap-2">
        {/* An app's name may be a thousand characters of one word: cut to the row, whole in the tooltip. */}
        <button
          type="button"
          title={recent ? addText : undefined}
          className={cn(PRIMARY, "max-w-full")}
          disabled={recent === null || full}
          onClick={() => recent && void newProfileFor(config, recent, onCreated)}
        >
          <span className="truncate">{addText}</span>
        </button>
        <button type="button" className={BUTTON} disabled={full} onClick={() => setPicker({ profile: null })}>
          {words.pickRunning}
        </button>
      </div>
      <p title={recent ? hint : undefined} className="m-0 line-clamp-3 text-sm text-muted-foreground wrap-anywhere">
        {hint}
      </p>
      <p className="m-0 text-xs text-muted-foreground">
        {formatText(words.count, { count: custom, max: LIMITS.customProfiles })}
      </p>
      <AppPicker
        target={picker}
        config={config}
        onClose={() => setPicker(null)}
        onPick={(_, app) => void newProfileFor(config, app, onCreated)}
      />
    </section>
  );
}
