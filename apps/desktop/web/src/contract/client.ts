// The main page's only road to the native core: one wrapper per command,
// one subscription per event, each checking what comes back before a page
// sees it. The pages import from here and never from the bridge modules.

import type { NativeEvent } from "../native/bridge";
import { ContractError } from "./check";
import {
  accessibilityState,
  connectionStatus,
  firmwareOffer,
  firmwareStatus,
  onboarding,
  startupSettings,
  updateStatus,
  type AccessibilityState,
  type ConnectionStatus,
  type FirmwareOffer,
  type FirmwareStatus,
  type Onboarding,
  type StartupSettings,
  type UpdateStatus,
} from "./device";
import { config, type Config, type MacroSpec, type RotateSpec, type ActionSpec, type DisplayMode } from "./config";
import { deviceInternals, diagnostics, type DeviceInternals, type Diagnostics } from "./diagnostics";
import {
  actionCatalog,
  activityLog,
  deskAction,
  deskStatus,
  isActivityEvent,
  runningApps,
  type ActionCatalogEntry,
  type ActivityEvent,
  type DeskAction,
  type DeskStatus,
  type RunningApp,
} from "./desk";

export const RUNTIME_UNAVAILABLE = "Morvel: the native runtime is unavailable.";

type Args = Record<string, unknown>;
type CommandModule = typeof import("../native/core");
type EventModule = typeof import("../native/event");

// Asked afresh on every call: the shell injects the bridge before the page's
// scripts run, and an ordinary browser never has one.
export function hasNativeBridge(): boolean {
  return typeof window !== "undefined" && typeof window.__MORVEL__ === "object" && window.__MORVEL__ !== null;
}

function unavailable(): ContractError {
  return new ContractError(RUNTIME_UNAVAILABLE);
}

// Each bridge module is fetched on first use and then reused; a failed fetch
// is tried again by the next call.
let commandModule: Promise<CommandModule> | undefined;
let eventModule: Promise<EventModule> | undefined;

function loadCommands(): Promise<CommandModule> {
  commandModule ??= import("../native/core").catch((error: unknown) => {
    commandModule = undefined;
    throw error;
  });
  return commandModule;
}

function loadEvents(): Promise<EventModule> {
  eventModule ??= import("../native/event").catch((error: unknown) => {
    eventModule = undefined;
    throw error;
  });
  return eventModule;
}

// A page calls the core as soon as it draws: the modules are asked for while
// the page's script runs rather than at its first call.
if (hasNativeBridge()) {
  loadCommands().catch(() => undefined);
  loadEvents().catch(() => undefined);
}

// The command's answer as the core sent it; a refusal of the core comes
// through unchanged.
async function invokeRaw(cmd: string, args: Args = {}): Promise<unknown> {
  if (!hasNativeBridge()) throw unavailable();
  const { invoke } = await loadCommands();
  return invoke(cmd, args);
}

async function call<T>(cmd: string, args: Args, check: (value: unknown) => T): Promise<T> {
  return check(await invokeRaw(cmd, args));
}

// Settings
export const getConfig = () => call("get_config", {}, config);
export const resetConfig = () => call("reset_config", {}, config);
export const setDisplaySettings = (defaultView: DisplayMode, secondaryView: DisplayMode | "cycle") =>
  call("set_display_settings", { defaultView, secondaryView }, config);
export const setBrightness = (step: number) => call("set_brightness", { step }, config);
export const setBuddySettings = (reactions: boolean, intensity: string) =>
  call("set_buddy_settings", { reactions, intensity }, config);
export const setBinding = (profile: string, control: string, slot: unknown) =>
  call("set_binding", { profile, control, slot }, config);
export const setRotate = (profile: string, rotate: RotateSpec | null) => call("set_rotate", { profile, rotate }, config);
export const setHeldRotate = (profile: string, rotate: RotateSpec | null) =>
  call("set_held_rotate", { profile, rotate }, config);
export const saveMacro = (spec: MacroSpec) => call("save_macro", { spec }, config);
export const deleteMacro = (id: string) => call("delete_macro", { id }, config);
export const resetProfile = (profile: string) => call("reset_profile", { profile }, config);
export const addCustomProfile = (appId: string | null, name: string | null) =>
  call("add_custom_profile", { appId, name }, config);
export const assignApp = (profile: string, appId: string) => call("assign_app", { profile, appId }, config);
export const renameProfile = (profile: string, name: string) => call("rename_profile", { profile, name }, config);
export const deleteProfile = (profile: string) => call("delete_profile", { profile }, config);
export const setProfilePinCycle = (profile: string, enabled: boolean) =>
  call("set_profile_pin_cycle", { profile, enabled }, config);

// Application updates
export const getUpdateStatus = () => call("get_update_status", {}, updateStatus);
export const checkForUpdates = () => call("check_for_updates", {}, updateStatus);
export const installUpdate = () => call("install_update", {}, updateStatus);
export const snoozeUpdate = () => call("snooze_update", {}, updateStatus);
export const skipUpdateVersion = () => call("skip_update_version", {}, updateStatus);
export const setAutoUpdateCheck = (enabled: boolean) => call("set_auto_update_check", { enabled }, updateStatus);

// First run and the accessibility permission
export const getOnboarding = () => call("get_onboarding", {}, onboarding);
export const completeOnboarding = () => call("complete_onboarding", {}, onboarding);
export const restartOnboarding = () => call("restart_onboarding", {}, onboarding);
export const markAccessibilityAsked = () => call("mark_accessibility_asked", {}, onboarding);
export const getAccessibility = () => call("get_accessibility", {}, accessibilityState);
export const requestAccessibility = () => call("request_accessibility", {}, accessibilityState);
export const resetAccessibility = () => call("reset_accessibility", {}, accessibilityState);
export const openAccessibilitySettings = () => invokeRaw("open_accessibility_settings");

// Firmware
export const getFirmwareOffer = () => call("get_firmware_offer", {}, firmwareOffer);
export const dismissFirmwareOffer = () => call("dismiss_firmware_offer", {}, firmwareOffer);
export const acceptFirmwareOffer = () => invokeRaw("accept_firmware_offer");
export const getFirmwareStatus = () => call("get_firmware_status", {}, firmwareStatus);
export const flashFirmware = () => invokeRaw("flash_firmware");
export const restoreFirmware = (product?: string | null, board?: string | null) =>
  invokeRaw("restore_firmware", { product: product ?? null, board: board ?? null });

// Start-up
export const getStartupSettings = () => call("get_startup_settings", {}, startupSettings);
export const setLaunchAtLogin = (enabled: boolean) => call("set_launch_at_login", { enabled }, startupSettings);

// Device and desk
export const getConnectionStatus = () => call("get_connection_status", {}, connectionStatus);
export const getDiagnostics = () => call("get_diagnostics", {}, diagnostics);
export const getDeviceInternals = () => call("get_device_internals", {}, deviceInternals);
export const getDeskStatus = () => call("get_desk_status", {}, deskStatus);
export const testAction = (action: ActionSpec) => call("test_action", { action }, deskAction);
export const testRotate = (rotate: RotateSpec) => call("test_rotate", { rotate }, deskAction);
export const listActionCatalog = () => call("list_action_catalog", {}, actionCatalog);
export const listRunningApps = () => call("list_running_apps", {}, runningApps);
export const getActivityLog = (limit: number) => call("get_activity_log", { limit }, activityLog);
export const getAppInfo = () => invokeRaw("get_app_info");
export const pinProfile = (profile: string | null) => invokeRaw("pin_profile", { profile });
export const playMascotAction = (action: string) => invokeRaw("play_mascot_action", { action });
export const setDisplayMode = (mode: DisplayMode) => invokeRaw("set_display_mode", { mode });

// Tells the core the page is up. Never fails towards the page, and does
// nothing in an ordinary browser.
export async function appReady(): Promise<void> {
  if (!hasNativeBridge()) return;
  try {
    await invokeRaw("app_ready");
  } catch {
    // The core shows the window itself after a while.
  }
}

export const PRODUCT_ART_MAX = 700_000;
const PNG_DATA = "data:image/png;base64,";
const PRODUCT_ART = /^data:image\/png;base64,[A-Za-z0-9+/]+={0,2}$/;

// Product pictures by product key, for the life of the page. A rejected
// picture stays cached as null; a failed call is forgotten.
const productArt = new Map<string, Promise<string | null>>();

export function getProductArt(product: string): Promise<string | null> {
  if (!hasNativeBridge()) return Promise.resolve(null);
  let pending = productArt.get(product);
  if (!pending) {
    pending = invokeRaw("get_product_art", { product }).then(
      (value) => (typeof value === "string" && value.length <= PRODUCT_ART_MAX && PRODUCT_ART.test(value) ? value : null),
      () => {
        productArt.delete(product);
        return null;
      },
    );
    productArt.set(product, pending);
  }
  return pending;
}

// Application icons by application id, for the life of the page. Only an
// icon stays cached: without one the next request asks again.
const appIcons = new Map<string, Promise<string | null>>();

export function getAppIcon(appId: string): Promise<string | null> {
  if (!hasNativeBridge()) return Promise.resolve(null);
  let pending = appIcons.get(appId);
  if (!pending) {
    pending = invokeRaw("get_app_icon", { appId })
      .then(
        (value) => (typeof value === "string" && value.startsWith(PNG_DATA) ? value : null),
        () => null,
      )
      .then((icon) => {
        if (icon === null) appIcons.delete(appId);
        return icon;
      });
    appIcons.set(appId, pending);
  }
  return pending;
}

export type Unsubscribe = () => void;

async function listenRaw(event: string, handler: (event: NativeEvent) => void): Promise<Unsubscribe> {
  if (!hasNativeBridge()) throw unavailable();
  const { listen } = await loadEvents();
  return listen(event, handler);
}

// A payload that fails its check is dropped, and so is a failure of the
// handler: a page keeps its last good record.
function checkedEvent<T>(event: string, check: (value: unknown) => T) {
  return (handler: (record: T) => void): Promise<Unsubscribe> =>
    listenRaw(event, ({ payload }) => {
      let record: T;
      try {
        record = check(payload);
      } catch {
        return;
      }
      try {
        handler(record);
      } catch {
        // Swallowed: one page's fault must not stop the others' handlers.
      }
    });
}

export const onConnectionStatus = checkedEvent("connection://status", connectionStatus);
export const onDeskStatus = checkedEvent("desk://status", deskStatus);
export const onConfigChanged = checkedEvent("config://changed", config);
export const onFirmwareOffer = checkedEvent("firmware://offer", firmwareOffer);
export const onStartupChanged = checkedEvent("startup://changed", startupSettings);
export const onUpdateStatus = checkedEvent("updater://status", updateStatus);

export function onActivityEvent(handler: (event: ActivityEvent) => void): Promise<Unsubscribe> {
  return listenRaw("activity-log://event", ({ payload }) => {
    if (isActivityEvent(payload)) handler(payload);
  });
}

export const onUpdaterShow = (handler: () => void) => listenRaw("updater://show", () => handler());
export const onShowFirmwareOffer = (handler: () => void) => listenRaw("firmware://show-offer", () => handler());

export type {
  AccessibilityState,
  ActionCatalogEntry,
  ActivityEvent,
  Config,
  ConnectionStatus,
  DeskAction,
  DeskStatus,
  DeviceInternals,
  Diagnostics,
  FirmwareOffer,
  FirmwareStatus,
  Onboarding,
  RunningApp,
  StartupSettings,
  UpdateStatus,
};
