// An app's icon from the page's icon cache, or a round badge with the first
// letter of its name while there is none.

import { useEffect, useState } from "react";
import { getAppIcon } from "../../../contract";
import { friendlyAppName } from "./appNames";

export function AppIcon({ appId }: { appId: string }) {
  const [icon, setIcon] = useState<{ id: string; src: string } | null>(null);
  useEffect(() => {
    let live = true;
    getAppIcon(appId).then((src) => {
      if (live && src !== null) setIcon({ id: appId, src });
    });
    return () => {
      live = false;
    };
  }, [appId]);
  if (icon !== null && icon.id === appId) {
    return <img src={icon.src} alt="" aria-hidden className="size-7 shrink-0 rounded-md" data-app-icon="picture" />;
  }
  const letter = [...friendlyAppName(appId).trim()][0] ?? "?";
  return (
    <span
      aria-hidden
      data-app-icon="letter"
      className="flex size-7 shrink-0 items-center justify-center rounded-full bg-muted text-sm font-semibold text-muted-foreground"
    >
      {letter}
    </span>
  );
}
