// The sheet that picks an app: the apps running now, listed afresh on every
// opening, or an id typed by hand.

import { useEffect, useState } from "react";
import { clip, listRunningApps, type Config, type RunningApp } from "../../../contract";
import { formatText, texts } from "../../../shared";
import { profileOfApp } from "./appNames";
import { AppIcon } from "./AppIcon";
import { BUTTON, PRIMARY, Sheet, TextField } from "./ui";

const words = texts.controls.profileList.picker;
export const APP_ID_MAX = 128;

// Into which profile the picked app goes; null for a new profile.
export type PickerTarget = { profile: { id: string; name: string } | null };

function RunningList({ config, onPick }: { config: Config; onPick(app: RunningApp): void }) {
  // Null while the listing runs; a failed listing is an empty one.
  const [apps, setApps] = useState<RunningApp[] | null>(null);
  useEffect(() => {
    let live = true;
    listRunningApps().then(
      (listed) => live && setApps(listed),
      () => live && setApps([]),
    );
    return () => {
      live = false;
    };
  }, []);
  if (apps === null) return <p className="m-0 text-sm text-muted-foreground">{words.loading}</p>;
  if (apps.length === 0) return <p className="m-0 text-sm text-muted-foreground">{words.empty}</p>;
  return (
    <ul aria-label={words.running} className="m-0 flex list-none flex-col gap-1 p-0">
      {apps.map((app) => {
        const home = profileOfApp(config.profiles, app.id);
        const homeText = home ? formatText(words.inProfile, { profile: home.name }) : null;
        return (
          <li key={app.id}>
            <button
              type="button"
              onClick={() => onPick(app)}
              className="flex w-full items-center gap-3 rounded-md px-2 py-1.5 text-left text-sm outline-none hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring"
            >
              <AppIcon appId={app.id} />
              <span data-app-name title={app.name} className="min-w-0 flex-1 truncate">
                {app.name}
              </span>
              {homeText !== null ? (
                <span data-app-home title={homeText} className="max-w-2/5 truncate text-xs text-muted-foreground">
                  {homeText}
                </span>
              ) : null}
            </button>
          </li>
        );
      })}
    </ul>
  );
}

function TypedApp({ onPick, onCancel }: { onPick(app: RunningApp): void; onCancel(): void }) {
  const [typed, setTyped] = useState("");
  const id = typed.trim().toLowerCase();
  return (
    <form
      className="flex flex-col gap-2 border-t border-border pt-4"
      onSubmit={(event) => {
        event.preventDefault();
        if (id !== "") onPick({ id, name: "" });
      }}
    >
      {/* Held to the core's limit in characters: the field's own limit would count UTF-16 units. */}
      <TextField label={words.typeTitle} value={typed} onChange={(value) => setTyped(clip(value, APP_ID_MAX))} line={words.typeHint} />
      <div className="flex justify-end gap-2">
        <button type="button" className={BUTTON} onClick={onCancel}>
          {words.cancel}
        </button>
        <button type="submit" className={PRIMARY} disabled={id === ""}>
          {words.add}
        </button>
      </div>
    </form>
  );
}

export function AppPicker({
  target,
  config,
  onClose,
  onPick,
}: {
  target: PickerTarget | null;
  config: Config;
  onClose(): void;
  onPick(target: PickerTarget, app: RunningApp): void;
}) {
  // Each opening starts afresh: the list and the typed text live inside the
  // sheet's content, which is mounted anew every time.
  return (
    <Sheet
      open={target !== null}
      onClose={onClose}
      title={words.title}
      description={
        target?.profile ? formatText(words.description, { profile: target.profile.name }) : words.newDescription
      }
    >
      {target ? (
        <>
          <p className="m-0 text-sm">{words.note}</p>
          <RunningList
            config={config}
            onPick={(app) => {
              onClose();
              onPick(target, app);
            }}
          />
          <TypedApp
            onCancel={onClose}
            onPick={(app) => {
              onClose();
              onPick(target, app);
            }}
          />
        </>
      ) : null}
    </Sheet>
  );
}
