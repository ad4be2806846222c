// What the user reads for an app id: a display name for the well-known apps,
// else a name made from the id; and a profile's ids gathered by that name,
// so one app listed under its executable and its bundle id shows once.

import type { StartupSettings } from "../../../contract";

const WELL_KNOWN: readonly (readonly [string, readonly string[]])[] = [
  ["Chrome", ["chrome", "com.google.chrome"]],
  ["Edge", ["msedge", "com.microsoft.edgemac"]],
  ["Firefox", ["firefox", "org.mozilla.firefox"]],
  ["Brave", ["brave", "com.brave.browser"]],
  ["Safari", ["safari", "com.apple.safari"]],
  ["Arc", ["arc", "company.thebrowser.browser"]],
  ["VS Code", ["code", "com.microsoft.vscode"]],
  ["Cursor", ["cursor", "com.todesktop.230313mzl4w4u92"]],
  ["Visual Studio", ["devenv"]],
  ["Xcode", ["xcode", "com.apple.dt.xcode"]],
  ["IntelliJ IDEA", ["idea", "idea64", "com.jetbrains.intellij"]],
  ["PyCharm", ["pycharm", "pycharm64", "com.jetbrains.pycharm"]],
  ["WebStorm", ["webstorm", "webstorm64", "com.jetbrains.webstorm"]],
  ["GoLand", ["goland", "goland64", "com.jetbrains.goland"]],
  ["CLion", ["clion", "clion64", "com.jetbrains.clion"]],
  ["Rider", ["rider", "rider64", "com.jetbrains.rider"]],
  ["RustRover", ["rustrover", "rustrover64", "com.jetbrains.rustrover"]],
  ["Spotify", ["spotify", "com.spotify.client"]],
  ["Zoom", ["zoom", "zoom.us", "us.zoom.xos"]],
  ["Teams", ["ms-teams", "teams", "com.microsoft.teams", "com.microsoft.teams2"]],
  ["OBS Studio", ["obs", "obs64", "com.obsproject.obs-studio"]],
  ["Figma", ["figma", "com.figma.desktop"]],
  ["CapCut", ["capcut", "com.lemon.lvoverseas"]],
  ["Photoshop", ["photoshop", "com.adobe.photoshop"]],
  ["After Effects", ["afterfx", "com.adobe.aftereffects"]],
  ["Premiere Pro", ["adobe premiere pro", "com.adobe.premierepro.15", "com.adobe.premierepro.22", "com.adobe.premierepro.23"]],
  ["Blender", ["blender", "org.blenderfoundation.blender"]],
  ["Slack", ["slack", "com.tinyspeck.slackmacgap"]],
  ["Discord", ["discord", "com.hnc.discord"]],
];

const BY_ID = new Map(WELL_KNOWN.flatMap(([name, ids]) => ids.map((id) => [id, name] as const)));

const BUNDLE_PART = /^[a-z0-9_-]+$/i;

// Three or more dot-separated parts of letters, digits, "_" and "-", and no
// executable: how a Mac names its apps.
function bundleLike(id: string): boolean {
  if (id.toLowerCase().endsWith(".exe")) return false;
  const parts = id.split(".");
  return parts.length >= 3 && parts.every((part) => BUNDLE_PART.test(part));
}

function normalised(id: string): string {
  return id.trim().toLowerCase().replace(/\.(exe|app)$/, "");
}

export function friendlyAppName(id: string): string {
  const plain = normalised(id);
  const known = BY_ID.get(plain);
  if (known !== undefined) return known;
  const base = bundleLike(plain) ? plain.slice(plain.lastIndexOf(".") + 1) : plain;
  const words = base
    .replace(/(?<=\p{L})(64|32)$/u, "")
    .split(/[\s_-]+/u)
    .filter((word) => word.length > 0)
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1));
  return words.length > 0 ? words.join(" ") : id;
}

// The platform as the core reports it; null until it has answered.
export type Platform = StartupSettings["platform"] | null;

// An id that names the app for another system than this one: an executable
// on a Mac, a bundle id elsewhere. Nothing is foreign while the platform is
// unknown.
function foreign(id: string, platform: Platform): boolean {
  if (platform === null) return false;
  if (platform === "macos") return id.trim().toLowerCase().endsWith(".exe");
  return bundleLike(id.trim());
}

export interface AppGroup {
  name: string;
  primary: string;
  ids: string[];
}

export function groupApps(apps: readonly string[], platform: Platform): AppGroup[] {
  const groups = new Map<string, AppGroup>();
  for (const id of apps) {
    const name = friendlyAppName(id);
    const key = name.toLowerCase();
    const group = groups.get(key);
    if (group) group.ids.push(id);
    else groups.set(key, { name, primary: id, ids: [id] });
  }
  return [...groups.values()].map((group) => ({
    ...group,
    primary: group.ids.find((id) => !foreign(id, platform)) ?? group.ids[0],
  }));
}

// The profile an app is in: the first one whose list holds its id in lower
// case.
export function profileOfApp<P extends { apps: readonly string[] }>(profiles: readonly P[], appId: string): P | undefined {
  const id = appId.toLowerCase();
  return profiles.find((profile) => profile.apps.includes(id));
}
