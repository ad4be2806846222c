// A profile's apps as groups of one display name each, with a menu to move
// a group to another profile or send it back to General.

import { useState } from "react";
import { Ellipsis } from "lucide-react";
import type { Config, ProfileConfig } from "../../../contract";
import { formatText, texts } from "../../../shared";
import { groupApps, type Platform } from "./appNames";
import { AppIcon } from "./AppIcon";
import { moveGroup } from "./edits";
import { BUTTON, Menu, MenuItem, MenuLabel, MenuSeparator } from "./ui";

const words = texts.controls.profileList;
export const GROUPS_SHOWN = 6;

export function AppGroups({ config, profile, platform }: { config: Config; profile: ProfileConfig; platform: Platform }) {
  // Which profile's list is open in full; another profile starts folded.
  const [expandedFor, setExpandedFor] = useState<string | null>(null);
  const expanded = expandedFor === profile.id;
  if (profile.id === "general") return <p className="m-0 text-sm text-muted-foreground">{words.generalApps}</p>;
  if (profile.apps.length === 0) return <p className="m-0 text-sm text-muted-foreground">{words.noApps}</p>;

  const groups = groupApps(profile.apps, platform);
  const shown = expanded ? groups : groups.slice(0, GROUPS_SHOWN);
  const general = config.profiles.find((other) => other.id === "general");
  const targets = config.profiles.filter((other) => other.id !== profile.id && other.id !== "general");
  return (
    <div className="flex flex-col gap-2">
      <ul aria-label={words.apps} className="m-0 flex list-none flex-col gap-1 p-0">
        {shown.map((group) => (
          <li key={group.primary} data-primary={group.primary} className="flex items-center gap-3 rounded-md px-1 py-1">
            <AppIcon appId={group.primary} />
            <span data-app-name title={group.name} className="min-w-0 flex-1 truncate text-sm">
              {group.name}
            </span>
            <Menu label={formatText(words.appOptions, { app: group.name })} icon={<Ellipsis className="size-4" aria-hidden />}>
              {targets.map((target) => (
                <MenuItem key={target.id} onSelect={() => void moveGroup(profile, group, target)}>
                  {formatText(words.moveTo, { profile: target.name })}
                </MenuItem>
              ))}
              {targets.length > 0 ? <MenuSeparator /> : null}
              <MenuLabel>{words.removeNote}</MenuLabel>
              <MenuItem destructive onSelect={() => general && void moveGroup(profile, group, general)}>
                {formatText(words.remove, { app: group.name })}
              </MenuItem>
            </Menu>
          </li>
        ))}
      </ul>
      {groups.length > GROUPS_SHOWN ? (
        <div>
          <button type="button" className={BUTTON} aria-expanded={expanded} onClick={() => setExpandedFor(expanded ? null : profile.id)}>
            {expanded ? words.fewer : formatText(words.more, { count: groups.length - GROUPS_SHOWN })}
          </button>
        </div>
      ) : null}
    </div>
  );
}
