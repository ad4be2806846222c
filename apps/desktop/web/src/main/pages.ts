// The shell's pages: which one is shown is a value of the shell, not an
// address.

import type { ComponentType } from "react";
import { House, Monitor, Settings, SlidersHorizontal, Usb } from "lucide-react";
import { texts } from "../shared";

export type PageId = "home" | "controls" | "display" | "device" | "settings";

export interface PageEntry {
  id: PageId;
  label: string;
  icon: ComponentType<{ className?: string; "aria-hidden"?: boolean }>;
}

export const MAIN_PAGES: readonly PageEntry[] = [
  { id: "home", label: texts.navigation.home, icon: House },
  { id: "controls", label: texts.navigation.controls, icon: SlidersHorizontal },
  { id: "display", label: texts.navigation.display, icon: Monitor },
  { id: "device", label: texts.navigation.device, icon: Usb },
];

export const SETTINGS_PAGE: PageEntry = { id: "settings", label: texts.navigation.settings, icon: Settings };

export function pageLabel(id: PageId): string {
  return id === "settings" ? SETTINGS_PAGE.label : (MAIN_PAGES.find((page) => page.id === id)?.label ?? "");
}
