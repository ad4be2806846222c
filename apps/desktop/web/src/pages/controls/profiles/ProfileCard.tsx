// The card of the profile being edited: its name and kind, pinning, the pin
// cycle, its apps and options, and the Controls page's workbench below.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { EllipsisVertical, Plus } from "lucide-react";
import { Switch } from "radix-ui";
import {
  deleteProfile,
  getStartupSettings,
  pinProfile,
  setProfilePinCycle,
  type Config,
  type DeskStatus,
  type ProfileConfig,
} from "../../../contract";
import { formatText, texts } from "../../../shared";
import { Badge, Card } from "../../../main/ui/surfaces";
import { giveFocusBack } from "../../../main/ui/focusReturn";
import type { Platform } from "./appNames";
import { AppGroups } from "./AppGroups";
import { AppPicker, type PickerTarget } from "./AppPicker";
import { addToProfile, attempt } from "./edits";
import { RenameForm } from "./RenameForm";
import { Confirm } from "../ui";
import { BUTTON, Menu, MenuItem } from "./ui";

const words = texts.controls.profileList;

// Built-in profiles the middle button's hold may visit, besides every
// custom one.
const PIN_CYCLE_BUILT_INS = ["capcut", "photoshop", "aftereffects", "premiere", "blender", "claudecode", "codex", "opencode"];
// Profiles for agents that run in a terminal, which no foreground app
// reveals.
const AGENT_PROFILES = ["claudecode", "codex", "opencode"];

// The platform as the core reports it, asked once; unknown until then and
// after a failure.
function usePlatform(): Platform {
  const [platform, setPlatform] = useState<Platform>(null);
  useEffect(() => {
    let live = true;
    getStartupSettings().then(
      (settings) => live && setPlatform(settings.platform),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return platform;
}

function PinControls({ profile, desk }: { profile: ProfileConfig; desk: DeskStatus | null }) {
  const pinnedHere = desk?.pinned === true && desk.profileId === profile.id;
  const cycles = profile.custom || PIN_CYCLE_BUILT_INS.includes(profile.id);
  return (
    <div className="flex flex-wrap items-start gap-x-6 gap-y-3">
      {pinnedHere ? (
        <button type="button" className={BUTTON} onClick={() => void attempt(() => pinProfile(null))}>
          {words.follow}
        </button>
      ) : (
        <div className="flex flex-col gap-1">
          <div>
            <button type="button" className={BUTTON} onClick={() => void attempt(() => pinProfile(profile.id))}>
              {words.use}
            </button>
          </div>
          <p className="m-0 text-xs text-muted-foreground">{words.useHint}</p>
        </div>
      )}
      {cycles ? (
        <div className="flex flex-col gap-1">
          <label className="flex items-center gap-2 text-sm">
            <Switch.Root
              checked={profile.inPinCycle}
              onCheckedChange={(enabled) => void attempt(() => setProfilePinCycle(profile.id, enabled))}
              className="relative h-5 w-9 shrink-0 rounded-full bg-muted outline-none focus-visible:ring-2 focus-visible:ring-ring data-[state=checked]:bg-primary"
            >
              <Switch.Thumb className="block size-4 translate-x-0.5 rounded-full bg-background shadow transition-transform data-[state=checked]:translate-x-4.5" />
            </Switch.Root>
            {words.inPinCycle}
          </label>
          <p className="m-0 text-xs text-muted-foreground">{words.pinCycleHint}</p>
        </div>
      ) : null}
    </div>
  );
}

export interface ProfileCardProps {
  config: Config;
  desk: DeskStatus | null;
  profile: ProfileConfig;
  // The Controls page's workbench, shown under the profile's own parts.
  children?: ReactNode;
}

export function ProfileCard({ config, desk, profile, children }: ProfileCardProps) {
  const platform = usePlatform();
  const [picker, setPicker] = useState<PickerTarget | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const options = useRef<HTMLButtonElement>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const toDelete = config.profiles.find((other) => other.id === deleting) ?? null;

  // Where the options button was on screen as the rename form closed. The
  // heading that takes the form's place is shorter and the button moves up
  // with it: under the sticky header, when the page was scrolled down to the
  // form's buttons, where its focus ring cannot be seen. The page scrolls to
  // keep the button in place, as a browser that anchors scrolling does itself.
  const optionsTop = useRef<number | null>(null);
  useLayoutEffect(() => {
    const button = options.current;
    if (renaming !== null || optionsTop.current === null || button === null) return;
    const moved = button.getBoundingClientRect().top - optionsTop.current;
    optionsTop.current = null;
    if (moved !== 0) window.scrollBy(0, moved);
  }, [renaming]);

  return (
    <Card aria-labelledby={`profile-${profile.id}`} data-profile-card={profile.id}>
      <div className="flex flex-wrap items-start justify-between gap-3">
        {renaming === profile.id ? (
          <div className="min-w-0 flex-1 basis-64">
            <RenameForm
              profileId={profile.id}
              initial={profile.name}
              onClose={() => {
                // The field is about to go: focus goes back to the menu it came from.
                if (options.current) {
                  giveFocusBack(options.current);
                  optionsTop.current = options.current.getBoundingClientRect().top;
                }
                setRenaming(null);
              }}
            />
          </div>
        ) : (
          <div className="flex min-w-0 flex-wrap items-center gap-2">
            <h2 id={`profile-${profile.id}`} className="m-0 min-w-0 text-lg font-semibold wrap-anywhere">
              {profile.name}
            </h2>
            <Badge>{profile.custom ? words.custom : words.builtIn}</Badge>
          </div>
        )}
        <div className="flex items-center gap-1">
          {profile.id !== "general" ? (
            <button type="button" className={BUTTON} onClick={() => setPicker({ profile: { id: profile.id, name: profile.name } })}>
              <Plus className="size-4" aria-hidden />
              {words.addApp}
              <span className="sr-only"> {profile.name}</span>
            </button>
          ) : null}
          {profile.custom ? (
            <Menu
              label={formatText(words.options, { profile: profile.name })}
              icon={<EllipsisVertical className="size-4" aria-hidden />}
              triggerRef={options}
            >
              <MenuItem opens onSelect={() => setRenaming(profile.id)}>
                {words.rename}
                <span className="sr-only"> {profile.name}</span>
              </MenuItem>
              <MenuItem opens destructive onSelect={() => setDeleting(profile.id)}>
                {words.delete}
                <span className="sr-only"> {profile.name}</span>
              </MenuItem>
            </Menu>
          ) : null}
        </div>
      </div>
      <PinControls profile={profile} desk={desk} />
      {AGENT_PROFILES.includes(profile.id) ? <p className="m-0 text-sm text-muted-foreground">{words.agentNote}</p> : null}
      <AppGroups config={config} profile={profile} platform={platform} />
      {children}
      <AppPicker
        target={picker}
        config={config}
        onClose={() => setPicker(null)}
        onPick={(target, app) => {
          const into = config.profiles.find((other) => other.id === target.profile?.id);
          if (into) void addToProfile(config, into, app);
        }}
      />
      <Confirm
        open={toDelete !== null}
        onClose={() => setDeleting(null)}
        title={formatText(words.deleteTitle, { profile: toDelete?.name ?? "" })}
        body={words.deleteBody}
        keep={words.keep}
        confirm={words.confirmDelete}
        onConfirm={() => {
          setDeleting(null);
          if (toDelete) void attempt(() => deleteProfile(toDelete.id));
        }}
      />
    </Card>
  );
}
