// What the shell does once per page life or on a change of the connection:
// the ready report, the connection notices and the carrying over of the old
// mascot preferences.

import { useEffect, useRef } from "react";
import { toast } from "sonner";
import { appReady, setBuddySettings, type Config } from "../contract";
import { texts } from "../shared";
import { migrateLegacyMascot } from "./legacyMascot";
import { connectionNotice, type PillState } from "./pill";
import { pageStorage } from "./storage";

// Per page load, not per mount: start-up waits for exactly one report.
let readyReported = false;
let legacyHandled = false;

// The first connection status, by fetch or event, tells start-up the page is
// up, whichever of the walkthrough or the pages is shown.
export function useReadyReport(pill: PillState): void {
  useEffect(() => {
    if (pill === "loading" || readyReported) return;
    readyReported = true;
    void appReady();
  }, [pill]);
}

export function useConnectionNotices(pill: PillState): void {
  const previous = useRef<PillState>("loading");
  useEffect(() => {
    const notice = connectionNotice(previous.current, pill);
    previous.current = pill;
    if (notice === "connected") toast.success(texts.connection.toastConnected);
    else if (notice === "lost") toast.warning(texts.connection.toastLost);
  }, [pill]);
}

export function useLegacyMascotMigration(config: Config | null): void {
  useEffect(() => {
    if (config === null || legacyHandled) return;
    legacyHandled = true;
    void migrateLegacyMascot(pageStorage(), config, setBuddySettings);
  }, [config]);
}
