// The profile edits the card and the new-profile section make, each telling
// the user how it went: a success text by case, or "Couldn't change the
// profiles" with the core's text.

import { toast } from "sonner";
import { addCustomProfile, assignApp, type Config, type ProfileConfig, type RunningApp } from "../../../contract";
import { formatText, texts } from "../../../shared";
import { errorText } from "../../../parts/capabilities";
import { friendlyAppName, profileOfApp, type AppGroup } from "./appNames";

const words = texts.controls.profileList;

export function failed(error: unknown): void {
  toast.error(words.changeFailed, { description: errorText(error) });
}

// Runs an edit and reports its failure; true when it went through.
export async function attempt(edit: () => Promise<unknown>): Promise<boolean> {
  try {
    await edit();
    return true;
  } catch (error) {
    failed(error);
    return false;
  }
}

export function appName(app: RunningApp): string {
  return app.name === "" ? friendlyAppName(app.id) : app.name;
}

export async function addToProfile(config: Config, profile: ProfileConfig, app: RunningApp): Promise<void> {
  const from = profileOfApp(config.profiles, app.id);
  if (!(await attempt(() => assignApp(profile.id, app.id)))) return;
  const name = appName(app);
  toast.success(
    from && from.id !== profile.id
      ? formatText(words.moved, { app: name, from: from.name, profile: profile.name })
      : formatText(words.added, { app: name, profile: profile.name }),
  );
}

// One id after the other; the first refusal ends the move and leaves the
// ids before it moved.
export async function moveGroup(from: ProfileConfig, group: AppGroup, target: ProfileConfig): Promise<void> {
  for (const id of group.ids) {
    if (!(await attempt(() => assignApp(target.id, id)))) return;
  }
  toast.success(
    target.id === "general"
      ? formatText(words.removed, { app: group.name, from: from.name })
      : formatText(words.moved, { app: group.name, from: from.name, profile: target.name }),
  );
}

// The new profile is the last one of the configuration the core answers;
// `onCreated` gets its id and the revision of that configuration.
export async function newProfileFor(
  config: Config,
  app: RunningApp,
  onCreated: (profileId: string, revision: number) => void,
): Promise<void> {
  const from = profileOfApp(config.profiles, app.id);
  let answer: Config;
  try {
    answer = await addCustomProfile(app.id, app.name);
  } catch (error) {
    failed(error);
    return;
  }
  const created = answer.profiles.at(-1);
  if (created === undefined) return;
  toast.success(
    from
      ? formatText(words.moved, { app: appName(app), from: from.name, profile: created.name })
      : formatText(words.created, { profile: created.name }),
  );
  onCreated(created.id, answer.revision);
}
