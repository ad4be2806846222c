// The frame of the main page. It follows the records every page needs,
// reports the page ready once, gives the connection notices, and shows
// either the first-run walkthrough or the sidebar, header and current page,
// with the dialogs that may come up over either.

import { useCallback, useEffect, useRef, useState } from "react";
import { PanelLeft } from "lucide-react";
import { Toaster, toast } from "sonner";
import type { ConnectionStatus, DeskStatus, Config } from "../contract";
import { texts } from "../shared";
import { HomePage } from "../pages/home/HomePage";
import { DisplayPage } from "../pages/display/DisplayPage";
import { ControlsPage } from "../pages/controls/ControlsPage";
import { DevicePage } from "../pages/device/DevicePage";
import { SettingsPage } from "../pages/settings/SettingsPage";
import { ConnectionPill } from "./ConnectionPill";
import { useDeveloperMode } from "./developerMode";
import { pageLabel, type PageId } from "./pages";
import { pillState, type PillState } from "./pill";
import {
  useAppInfo,
  useConfig,
  useConnectionStatus,
  useDeskStatus,
  useFirmwareOffer,
  useFirmwareUpdateAvailable,
  useOnboarding,
  useUpdateStatus,
} from "./records";
import { useConnectionNotices, useLegacyMascotMigration, useReadyReport } from "./shellEffects";
import { Sidebar } from "./Sidebar";
import { useNarrowWindow, useSidebarOpen } from "./sidebarState";
import { useTheme } from "./useTheme";
import { PageBoundary } from "./ui/PageBoundary";
import { stickyBar } from "./ui/stickyBars";
import { Walkthrough } from "../walkthrough/Walkthrough";
import { noticeOffset } from "./noticeClearance";
import { AccessibilityAskDialog } from "../dialogs/AccessibilityAskDialog";
import { AppUpdateDialog } from "../dialogs/AppUpdateDialog";
import { FirmwareOfferDialog } from "../dialogs/FirmwareOfferDialog";

function focusPageTitle(): void {
  document.querySelector<HTMLElement>("[data-page-title]")?.focus({ preventScroll: true });
}

// When what the page shows changes under the user (a device comes or goes,
// developer mode flips) the focused control may vanish and focus fall back
// to the body: it then moves to the page title instead.
function useFocusRepair(watched: string): void {
  const last = useRef<Element | null>(null);
  useEffect(() => {
    const remember = (event: FocusEvent) => {
      last.current = event.target instanceof Element ? event.target : null;
    };
    document.addEventListener("focusin", remember);
    return () => document.removeEventListener("focusin", remember);
  }, []);
  useEffect(() => {
    const remembered = last.current;
    if (remembered && !remembered.isConnected && document.activeElement === document.body) focusPageTitle();
  }, [watched]);
}

function repairKey(connection: ConnectionStatus | null, developer: boolean, appInfo: Record<string, unknown> | null): string {
  const device = connection?.device;
  return JSON.stringify([
    connection?.connection ?? null,
    connection?.connectionGeneration ?? null,
    device ? device.identity?.known === true : false,
    connection?.capabilities ?? [],
    developer,
    appInfo?.deviceStudioEnabled ?? null,
  ]);
}

interface FullShellProps {
  pill: PillState;
  connection: ConnectionStatus | null;
  desk: DeskStatus | null;
  config: Config | null;
  appInfo: Record<string, unknown> | null;
  firmwareUpdate: boolean;
  onRunSetupAgain(): void;
}

function FullShell({ pill, connection, desk, config, appInfo, firmwareUpdate, onRunSetupAgain }: FullShellProps) {
  const [page, setPage] = useState<PageId>("home");
  const rail = useNarrowWindow();
  const [open, toggle] = useSidebarOpen(rail);
  const developer = useDeveloperMode();
  useFocusRepair(repairKey(connection, developer, appInfo));

  const navigate = useCallback((next: PageId) => {
    setPage(next);
    window.scrollTo(0, 0);
    requestAnimationFrame(focusPageTitle);
  }, []);

  const version = typeof appInfo?.appVersion === "string" ? appInfo.appVersion : null;
  const label = pageLabel(page);
  return (
    <div className="flex min-h-screen bg-background text-foreground">
      <Sidebar page={page} collapsed={rail || !open} version={version} onNavigate={navigate} />
      <div className="flex min-w-0 flex-1 flex-col">
        <header ref={stickyBar} className="sticky top-0 z-20 flex h-14 shrink-0 items-center gap-2 border-b border-border bg-background px-3">
          {rail ? null : (
            <button
              type="button"
              aria-label={texts.navigation.toggle}
              aria-expanded={open}
              onClick={toggle}
              className="flex size-8 items-center justify-center rounded-md outline-none hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring"
            >
              <PanelLeft className="size-4" aria-hidden />
            </button>
          )}
          <span aria-hidden className="min-w-0 flex-1 truncate text-sm font-medium">
            {label}
          </span>
          <ConnectionPill state={pill} />
        </header>
        <main className="flex-1">
          <PageBoundary key={page} title={label}>
            {page === "home" ? (
              <HomePage connection={connection} desk={desk} firmwareUpdate={firmwareUpdate} navigate={navigate} />
            ) : null}
            {page === "controls" ? <ControlsPage connection={connection} desk={desk} config={config} /> : null}
            {page === "display" ? <DisplayPage connection={connection} desk={desk} config={config} /> : null}
            {page === "device" ? <DevicePage connection={connection} appInfo={appInfo} /> : null}
            {page === "settings" ? (
              <SettingsPage connection={connection} appInfo={appInfo} onRunSetupAgain={onRunSetupAgain} />
            ) : null}
          </PageBoundary>
        </main>
      </div>
    </div>
  );
}

export function AppShell() {
  const connection = useConnectionStatus();
  const desk = useDeskStatus();
  const config = useConfig();
  const update = useUpdateStatus();
  const offer = useFirmwareOffer();
  const appInfo = useAppInfo();
  const onboarding = useOnboarding();
  const firmwareUpdate = useFirmwareUpdateAvailable(connection);
  const { resolved } = useTheme();
  const pill = pillState(connection);
  useReadyReport(pill);
  useConnectionNotices(pill);
  useLegacyMascotMigration(config);

  const { restart, markAsked } = onboarding;
  const runSetupAgain = useCallback(() => {
    restart().catch(() => toast.error(texts.onboarding.runAgain.failed));
  }, [restart]);
  const askShown = useCallback(() => {
    markAsked().catch(() => undefined);
  }, [markAsked]);

  return (
    <>
      {onboarding.state?.completed === false ? (
        <Walkthrough connection={connection} config={config} firmwareUpdate={firmwareUpdate} complete={onboarding.complete} />
      ) : (
        <>
          <FullShell
            pill={pill}
            connection={connection}
            desk={desk}
            config={config}
            appInfo={appInfo}
            firmwareUpdate={firmwareUpdate}
            onRunSetupAgain={runSetupAgain}
          />
          <AccessibilityAskDialog
            ready={onboarding.state?.completed === true}
            asked={onboarding.state?.accessibilityAsked ?? true}
            onShown={askShown}
          />
        </>
      )}
      {/* Mounted for the page's whole life: each remembers what it already showed. */}
      <FirmwareOfferDialog offer={offer} update={update} />
      <AppUpdateDialog status={update} />
      <Toaster
        position="bottom-right"
        richColors
        closeButton
        theme={resolved}
        // A notice quoting a name of a thousand characters stays a few lines tall, its close button in the window.
        toastOptions={{ classNames: { title: "line-clamp-3 wrap-anywhere", description: "line-clamp-6 wrap-anywhere" } }}
        offset={{ bottom: noticeOffset(24) }}
        mobileOffset={{ bottom: noticeOffset(16) }}
      />
    </>
  );
}
