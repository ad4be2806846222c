import { describe, expect, it } from "vitest";
import { ContractError } from "./check";
import { config } from "./config";
import { accessibilityState, connectionStatus, firmwareOffer, firmwareStatus, onboarding, startupSettings, updateStatus } from "./device";
import { actionCatalog, activityLog, deskStatus, runningApps, deskAction } from "./desk";
import { deviceInternals, diagnostics } from "./diagnostics";
import * as sample from "./samples";

const DROP = Symbol("drop");

// A copy of `record` with the value at the dotted path replaced (or, with
// DROP, its key removed).
function change(record: unknown, path: string, value: unknown): unknown {
  const copy = structuredClone(record) as Record<string, unknown>;
  const keys = path.split(".");
  let at = copy as Record<string, unknown>;
  for (const key of keys.slice(0, -1)) at = at[key] as Record<string, unknown>;
  const last = keys[keys.length - 1];
  if (value === DROP) delete at[last];
  else at[last] = value;
  return copy;
}

type Check = (value: unknown) => unknown;

function failure(run: () => unknown): string {
  try {
    run();
  } catch (error) {
    return error instanceof ContractError ? error.message : `not a contract error: ${String(error)}`;
  }
  return "passed";
}

const invalid = (word: string) => `Morvel: invalid ${word}.`;
const unexpected = (word: string) => `Morvel: unexpected ${word} token.`;

describe("well-formed records pass unchanged", () => {
  it.each<[string, Check, () => unknown]>([
    ["config", config, sample.configSample],
    ["connection status", connectionStatus, sample.connectionSample],
    ["desk status", deskStatus, sample.deskSample],
    ["update status", updateStatus, sample.updateSample],
    ["firmware offer", firmwareOffer, sample.offerSample],
    ["firmware status", firmwareStatus, sample.firmwareSample],
    ["diagnostics", diagnostics, sample.diagnosticsSample],
    ["device internals", deviceInternals, sample.internalsSample],
    ["action catalog", actionCatalog, () => [sample.catalogEntrySample()]],
    ["activity log", activityLog, () => [sample.activitySample()]],
    ["onboarding", onboarding, () => ({ completed: true, accessibilityAsked: false })],
    ["startup settings", startupSettings, () => ({ launchAtLogin: false, platform: "macos" })],
    ["running apps", runningApps, () => [{ id: "com.apple.Safari", name: "Safari" }]],
  ])("%s", (_name, check, make) => {
    expect(check(make())).toEqual(make());
  });

  it("drops the fields a record's table does not list, but the connection status keeps its own", () => {
    expect(config({ ...sample.configSample(), extra: 1 })).not.toHaveProperty("extra");
    expect(deskAction({ action: "mute", result: "error", permissionRequired: true, note: "x" })).toEqual({
      action: "mute",
      result: "error",
      permissionRequired: true,
    });
    const status = connectionStatus({ ...sample.connectionSample(), extra: 1 }) as Record<string, unknown>;
    expect(status.extra).toBe(1);
    const device = change(sample.connectionSample(), "device.identity.extra", 1);
    expect(connectionStatus(device)).toEqual(sample.connectionSample());
  });
});

// One defect per case; the message of the first failed check.
const rejects: Array<[string, Check, unknown, string]> = [
  // settings
  ["config not an object", config, null, invalid("config")],
  ["config version 1.5", config, change(sample.configSample(), "version", 1.5), invalid("config version")],
  ["config revision -1", config, change(sample.configSample(), "revision", -1), invalid("config revision")],
  ["reactions a word", config, change(sample.configSample(), "buddy.reactions", "yes"), invalid("reactions")],
  ["profiles not a list", config, change(sample.configSample(), "profiles", {}), invalid("profiles")],
  ["macros absent", config, change(sample.configSample(), "macros", DROP), invalid("macros")],
  ["display absent", config, change(sample.configSample(), "display", DROP), invalid("display settings")],
  ["brightness 6", config, change(sample.configSample(), "display.brightness", 6), invalid("brightness")],
  ["brightness 0", config, change(sample.configSample(), "display.brightness", 0), invalid("brightness")],
  ["secondary view unknown", config, change(sample.configSample(), "display.secondaryView", "wide"), unexpected("display mode")],
  ["intensity unknown", config, change(sample.configSample(), "buddy.intensity", "max"), unexpected("intensity")],
  ["notice unknown", config, change(sample.configSample(), "notice", "lost"), unexpected("config notice")],
  ["custom id with five digits", config, change(sample.configSample(), "profiles.0.id", "custom-12345"), unexpected("profile")],
  ["profile id in capitals", config, change(sample.configSample(), "profiles.0.id", "General"), unexpected("profile")],
  ["held rotation appVolume", config, change(sample.configSample(), "profiles.0.heldRotate", { kind: "appVolume", app: "a" }), invalid("held rotate")],
  ["held rotation unknown kind", config, change(sample.configSample(), "profiles.0.heldRotate.kind", "spin"), unexpected("rotate kind")],
  ["rotate not overridable", config, change(sample.configSample(), "profiles.0.rotate.overridden", null), invalid("overridden")],
  ["apps not a list", config, change(sample.configSample(), "profiles.0.apps", "com.a"), invalid("apps")],
  ["app id of 129", config, change(sample.configSample(), "profiles.0.apps.0", "a".repeat(129)), invalid("app id")],
  ["two buttons", config, change(sample.configSample(), "profiles.0.buttons", [{}, {}]), invalid("buttons")],
  ["slot overridden absent", config, change(sample.configSample(), "profiles.0.press.overridden", DROP), invalid("overridden")],
  ["button hold another word", config, change(sample.configSample(), "profiles.0.buttons.1.hold", "lock"), invalid("slot")],
  ["held rotate overridden a word", config, change(sample.configSample(), "profiles.0.heldRotateOverridden", "no"), invalid("heldRotateOverridden")],
  ["action kind unknown", config, change(sample.configSample(), "profiles.0.press.action.kind", "sleep"), unexpected("action kind")],
  ["shortcut without keys", config, change(sample.configSample(), "profiles.0.buttons.0.press.action.keys", DROP), invalid("shortcut")],
  ["macro id of 65", config, change(sample.configSample(), "profiles.0.buttons.2.press.action.id", "m".repeat(65)), invalid("macro id")],
  ["shortcut rotation without label", config, change(sample.configSample(), "profiles.0.heldRotate.label", DROP), invalid("label")],
  ["macro of 9 steps", config, change(sample.configSample(), "macros.0.steps", Array(9).fill({ kind: "delay", ms: 100 })), invalid("steps")],
  ["delay of 49", config, change(sample.configSample(), "macros.0.steps.1.ms", 49), invalid("delay")],
  ["delay of 2001", config, change(sample.configSample(), "macros.0.steps.1.ms", 2001), invalid("delay")],
  ["step running a macro", config, change(sample.configSample(), "macros.0.steps.0.action", { kind: "macro", id: "m2" }), invalid("step")],
  ["step kind unknown", config, change(sample.configSample(), "macros.0.steps.0.kind", "wait"), unexpected("step kind")],
  // connection
  ["connection status null", connectionStatus, null, invalid("connection status")],
  ["capabilities a mask", connectionStatus, change(sample.connectionSample(), "capabilities", 3), invalid("capabilities")],
  ["capability unknown", connectionStatus, change(sample.connectionSample(), "capabilities.1", "teleportV1"), unexpected("capability")],
  ["device a word", connectionStatus, change(sample.connectionSample(), "device", "morvel"), invalid("device")],
  ["host unknown", connectionStatus, change(sample.connectionSample(), "host", "away"), unexpected("host presence")],
  ["identity source unknown", connectionStatus, change(sample.connectionSample(), "device.identity.source", "usb"), unexpected("identity source")],
  ["product name of 97", connectionStatus, change(sample.connectionSample(), "device.identity.product", "p".repeat(97)), invalid("product name")],
  ["hardware revision -1", connectionStatus, change(sample.connectionSample(), "device.identity.hwRev", -1), invalid("hardware revision")],
  ["art key with a capital", connectionStatus, change(sample.connectionSample(), "device.presentation.art", "Morvel"), invalid("product art key")],
  ["art key ending in a hyphen", connectionStatus, change(sample.connectionSample(), "device.presentation.art", "morvel-"), invalid("product art key")],
  ["control layout unknown", connectionStatus, change(sample.connectionSample(), "device.presentation.controlLayout", "dial"), unexpected("control layout")],
  ["display name absent", connectionStatus, change(sample.connectionSample(), "device.presentation.displayName", DROP), invalid("product display name")],
  // desk
  ["desk status an array", deskStatus, [], invalid("desk status")],
  ["highLoad 1", deskStatus, change(sample.deskSample(), "highLoad", 1), invalid("highLoad")],
  ["pinned absent", deskStatus, change(sample.deskSample(), "pinned", DROP), invalid("pinned")],
  ["two button labels", deskStatus, change(sample.deskSample(), "buttonLabels", ["a", "b"]), invalid("buttonLabels")],
  ["a button label null", deskStatus, change(sample.deskSample(), "buttonLabels.1", null), invalid("buttonLabels")],
  ["four button actions", deskStatus, change(sample.deskSample(), "buttonActions", [null, null, null, null]), invalid("buttonActions")],
  ["button hold action unknown", deskStatus, change(sample.deskSample(), "buttonHoldActions.0", "jump"), unexpected("desk action")],
  ["mode unknown", deskStatus, change(sample.deskSample(), "mode", "wide"), unexpected("display mode")],
  ["volume 101", deskStatus, change(sample.deskSample(), "volumePercent", 101), invalid("volumePercent")],
  ["muted a word", deskStatus, change(sample.deskSample(), "muted", "no"), invalid("muted")],
  ["double press null", deskStatus, change(sample.deskSample(), "doublePressAction", null), unexpected("double-press action")],
  ["rotate label null", deskStatus, change(sample.deskSample(), "rotateLabel", null), invalid("rotateLabel")],
  ["profile id unknown", deskStatus, change(sample.deskSample(), "profileId", "custom-"), unexpected("profile")],
  ["last action result unknown", deskStatus, change(sample.deskSample(), "lastAction.result", "done"), unexpected("desk result")],
  ["last action permission absent", deskStatus, change(sample.deskSample(), "lastAction.permissionRequired", DROP), invalid("desk action")],
  ["mic live absent", deskStatus, change(sample.deskSample(), "mic.live", DROP), invalid("mic")],
  ["mic in use a word", deskStatus, change(sample.deskSample(), "mic.inUse", "yes"), invalid("mic")],
  ["mic muted unknown", deskStatus, change(sample.deskSample(), "mic.muted", "some"), unexpected("mic muted")],
  ["mic device state unknown", deskStatus, change(sample.deskSample(), "mic.devices.0.state", "off"), unexpected("mic device state")],
  ["recent app id of 129", deskStatus, change(sample.deskSample(), "recentApp.id", "a".repeat(129)), invalid("app id")],
  ["running apps an object", runningApps, {}, "Morvel: invalid running apps."],
  ["one running app without a name", runningApps, [{ id: "a", name: "A" }, { id: "b" }], invalid("app name")],
  // updater
  ["failed without an update", updateStatus, { ...(sample.updateSample() as object), state: "failed", update: null }, invalid("update")],
  ["idle with an update", updateStatus, change(sample.updateSample(), "state", "idle"), invalid("update")],
  ["state unknown", updateStatus, change(sample.updateSample(), "state", "paused"), unexpected("update state")],
  ["disabled without a reason", updateStatus, { ...(sample.updateSample() as object), state: "disabled", update: null }, unexpected("update disabled reason")],
  ["progress a number", updateStatus, change(sample.updateSample(), "progress", 5), invalid("progress")],
  ["autoCheck absent", updateStatus, change(sample.updateSample(), "autoCheck", DROP), invalid("autoCheck")],
  ["current version of 65", updateStatus, change(sample.updateSample(), "currentVersion", "1".repeat(65)), invalid("current version")],
  ["notes of 65,537", updateStatus, change(sample.updateSample(), "update.notes", "n".repeat(65537)), invalid("release notes")],
  // firmware offer
  ["offer kind unknown", firmwareOffer, change(sample.offerSample(), "kind", "maybe"), unexpected("firmware offer kind")],
  ["optional offer without from", firmwareOffer, change(sample.offerSample(), "from", null), invalid("offer from")],
  ["offer key of 257", firmwareOffer, change(sample.offerSample(), "key", "k".repeat(257)), invalid("offer key")],
  ["required without a reason", firmwareOffer, change(sample.offerSample(), "kind", "required"), unexpected("firmware required reason")],
  [
    "required for capabilities without a target",
    firmwareOffer,
    { ...(sample.offerSample() as object), kind: "required", reason: "missingCapabilities", to: null },
    invalid("offer to"),
  ],
  // firmware status
  ["restore choices an object", firmwareStatus, change(sample.firmwareSample(), "restoreChoices", {}), "Invalid recovery choices"],
  ["restore choices while idle", firmwareStatus, change(sample.firmwareSample(), "phase", "idle"), "Unexpected recovery choices"],
  ["restore choices for another failure", firmwareStatus, change(sample.firmwareSample(), "failure", "timeout"), "Unexpected recovery choices"],
  ["duplicate restore target", firmwareStatus, change(sample.firmwareSample(), "restoreChoices.1.board", "rev-b"), "Invalid or duplicate recovery target"],
  ["restore id not kebab", firmwareStatus, change(sample.firmwareSample(), "restoreChoices.0.id", "Morvel_One"), "Invalid or duplicate recovery target"],
  ["restore board with a double hyphen", firmwareStatus, change(sample.firmwareSample(), "restoreChoices.0.board", "rev--b"), "Invalid or duplicate recovery target"],
  ["phase unknown", firmwareStatus, change(sample.firmwareSample(), "phase", "writing"), unexpected("firmware phase")],
  ["failure unknown", firmwareStatus, change(sample.firmwareSample(), "failure", "melted"), unexpected("firmware failure")],
  ["advice unknown", firmwareStatus, change(sample.firmwareSample(), "advice", "soon"), unexpected("update advice")],
  ["image size -1", firmwareStatus, change(sample.firmwareSample(), "imageSize", -1), invalid("firmware image size")],
  ["wrong product a word", firmwareStatus, change(sample.firmwareSample(), "wrongProduct", "x"), invalid("wrong product")],
  // diagnostics
  ["diagnostics without host", diagnostics, change(sample.diagnosticsSample(), "host", DROP), invalid("host services")],
  ["health a list", diagnostics, change(sample.diagnosticsSample(), "health", []), invalid("device health")],
  ["version capabilities absent", diagnostics, change(sample.diagnosticsSample(), "versions.capabilities", DROP), invalid("capabilities")],
  ["connection state unknown", diagnostics, change(sample.diagnosticsSample(), "connection.state", "open"), unexpected("connection state")],
  ["reconnects null", diagnostics, change(sample.diagnosticsSample(), "connection.reconnects", null), invalid("reconnects")],
  ["protocol of 17", diagnostics, change(sample.diagnosticsSample(), "versions.protocol", "0".repeat(17)), invalid("protocol version")],
  ["focus unknown", diagnostics, change(sample.diagnosticsSample(), "host.focus", "front"), unexpected("host focus")],
  ["config status unknown", diagnostics, change(sample.diagnosticsSample(), "config.status", "fine"), unexpected("config status")],
  ["device internals without supported", deviceInternals, change(sample.internalsSample(), "supported", DROP), invalid("device internals")],
  ["temperature 12.5", deviceInternals, change(sample.internalsSample(), "snapshot.temperatureDeciCelsius", 12.5), invalid("temperatureDeciCelsius")],
  ["busy 101 percent", deviceInternals, change(sample.internalsSample(), "snapshot.busyPercent", 101), invalid("busyPercent")],
  ["chip model unknown", deviceInternals, change(sample.internalsSample(), "snapshot.chipModel", "esp32"), unexpected("chip model")],
  ["chip minor -1", deviceInternals, change(sample.internalsSample(), "snapshot.chipRevision.minor", -1), invalid("chip minor")],
  ["reset reason unknown", deviceInternals, change(sample.internalsSample(), "snapshot.resetReason", "panic"), unexpected("reset reason")],
  ["snapshot absent", deviceInternals, change(sample.internalsSample(), "snapshot", DROP), invalid("internals snapshot")],
  // application records
  ["onboarding flag a word", onboarding, { completed: "yes", accessibilityAsked: false }, invalid("onboarding state")],
  ["launch at login absent", startupSettings, { platform: "macos" }, invalid("launchAtLogin")],
  ["platform unknown", startupSettings, { launchAtLogin: true, platform: "linux" }, unexpected("startup platform")],
  ["accessibility unknown", accessibilityState, "denied", unexpected("accessibility")],
  // action catalog
  ["catalog an object", actionCatalog, {}, invalid("action catalog")],
  ["catalog id empty", actionCatalog, [change(sample.catalogEntrySample(), "id", "")], invalid("catalog id")],
  ["catalog reason a number", actionCatalog, [change(sample.catalogEntrySample(), "reason", 1)], invalid("catalog reason")],
  ["runsWhenProtected absent", actionCatalog, [change(sample.catalogEntrySample(), "runsWhenProtected", DROP)], invalid("runsWhenProtected")],
  ["catalog scope unknown", actionCatalog, [change(sample.catalogEntrySample(), "scope", "world")], unexpected("catalog scope")],
  ["catalog params unknown", actionCatalog, [change(sample.catalogEntrySample(), "params", "many")], unexpected("catalog params")],
  ["activity log an object", activityLog, {}, invalid("activity log")],
];

describe("a record with one defect fails with the first failed check's message", () => {
  it.each(rejects)("%s", (_name, check, record, message) => {
    expect(failure(() => check(record))).toBe(message);
  });
});

// The core counts its limits in characters (code points); a text the core
// lets through must pass here too, however many UTF-16 units it takes.
describe("texts are counted in characters, as the core counts them", () => {
  const EMOJI = "\u{1F600}";
  const cases: Array<[string, number, string, (text: string) => unknown, Check]> = [
    ["profile app id", 128, "app id", (id) => change(sample.configSample(), "profiles.0.apps.0", id), config],
    ["app-volume rotation", 128, "app", (id) => change(sample.configSample(), "profiles.0.rotate.spec", { kind: "appVolume", app: id }), config],
    ["app mute", 128, "app", (id) => change(sample.configSample(), "profiles.0.press.action", { kind: "appMute", app: id }), config],
    ["recent app", 128, "app id", (id) => change(sample.deskSample(), "recentApp.id", id), deskStatus],
    ["running app", 128, "app id", (id) => [{ id, name: "Emoji" }], runningApps],
    ["profile name", 1024, "profile name", (name) => change(sample.configSample(), "profiles.0.name", name), config],
    ["product name", 96, "product name", (name) => change(sample.connectionSample(), "device.identity.product", name), connectionStatus],
  ];

  it.each(cases)("%s: %i characters pass, one more fails", (_name, max, word, make, check) => {
    for (const unit of [EMOJI, "\u00e9", "a"]) {
      expect(check(make(unit.repeat(max)))).toEqual(make(unit.repeat(max)));
      expect(failure(() => check(make(unit.repeat(max + 1))))).toBe(invalid(word));
    }
    // A lone surrogate is a character of its own.
    expect(failure(() => check(make("\ud83d".repeat(max + 1))))).toBe(invalid(word));
    expect(check(make(`${"\ud83d".repeat(max - 1)}${EMOJI}`))).toEqual(make(`${"\ud83d".repeat(max - 1)}${EMOJI}`));
  });
});

describe("normalised values", () => {
  it("clips desk texts to 200 characters, never splitting one", () => {
    const labels = ["x".repeat(250), "\u{1F600}".repeat(200), "\u{1F600}".repeat(201)];
    const status = deskStatus(change(sample.deskSample(), "buttonLabels", labels));
    expect(status.buttonLabels).toEqual(["x".repeat(200), "\u{1F600}".repeat(200), "\u{1F600}".repeat(200)]);
  });

  it("passes a custom id of one digit and an absent held-rotation override as false", () => {
    const profile = change(change(sample.profileSample(), "id", "custom-1"), "heldRotateOverridden", DROP);
    const checked = config({ ...sample.configSample(), profiles: [profile] });
    expect(checked.profiles[0].id).toBe("custom-1");
    expect(checked.profiles[0].heldRotateOverridden).toBe(false);
  });

  it("keeps an app-volume rotation's label only when it is a text", () => {
    const profile = (label: unknown) =>
      change(sample.profileSample(), "rotate.spec", { kind: "appVolume", app: "com.spotify", label, cw: "x" });
    expect(config({ ...sample.configSample(), profiles: [profile("Music")] }).profiles[0].rotate.spec).toEqual({
      kind: "appVolume",
      app: "com.spotify",
      label: "Music",
    });
    expect(config({ ...sample.configSample(), profiles: [profile(null)] }).profiles[0].rotate.spec).toEqual({
      kind: "appVolume",
      app: "com.spotify",
    });
  });

  it("keeps a disabled status's reason and nulls it in any other state", () => {
    const disabled = { ...(sample.updateSample() as object), state: "disabled", reason: "noKey", update: null };
    expect(updateStatus(disabled).reason).toBe("noKey");
    expect(updateStatus(change(sample.updateSample(), "reason", "devBuild")).reason).toBeNull();
  });

  it("keeps release notes to their first 16,384 characters and progress only while downloading", () => {
    const long = updateStatus(change(sample.updateSample(), "update.notes", "n".repeat(20000)));
    expect(long.update?.notes).toBe("n".repeat(16384));
    const progress = { downloaded: 10 };
    expect(updateStatus({ ...(sample.updateSample() as object), state: "downloading", progress }).progress).toEqual({
      downloaded: 10,
      total: null,
    });
    expect(updateStatus({ ...(sample.updateSample() as object), progress }).progress).toBeNull();
  });

  it("reads firmware offers by kind", () => {
    const required = { ...(sample.offerSample() as object), kind: "required", reason: "protocolTooOld", to: null };
    expect(firmwareOffer(required)).toEqual({ ...required, from: null });
    expect(firmwareOffer({ ...(sample.offerSample() as object), kind: "none", reason: "protocolTooOld" })).toEqual({
      kind: "none",
      product: null,
      from: null,
      to: null,
      reason: null,
      key: null,
    });
  });

  it("reads firmware status defaults", () => {
    const status = firmwareStatus({ ...(sample.firmwareSample() as object), available: 1, restoreChoices: undefined, phase: "idle" });
    expect(status.available).toBe(false);
    expect(status.restoreChoices).toEqual([]);
  });

  it("reads a device's identity as unknown unless it is exactly known", () => {
    const status = connectionStatus(change(sample.connectionSample(), "device.identity.known", "true"));
    expect((status.device as { identity: { known: boolean } }).identity.known).toBe(false);
    expect(connectionStatus(change(sample.connectionSample(), "capabilities", DROP)).capabilities).toEqual([]);
    for (const device of [null, false]) {
      expect(connectionStatus(change(sample.connectionSample(), "device", device)).device).toBe(device);
    }
  });

  it("accepts activity entries by type and action word, keeping their order", () => {
    const entry = (type: unknown, action?: unknown) => ({
      ...(sample.activitySample() as object),
      type,
      metadata: action === undefined ? null : { retryCount: 0, elapsedMs: 0, action },
    });
    const kept = [entry("socialActionApplied", "greet"), entry("deskActionFailed", "macro"), entry("configSaved")];
    const log = [kept[0], entry("somethingNew"), kept[1], entry("deskActionFailed", "dance"), null, entry("actionFailed", 3), kept[2]];
    expect(activityLog(log)).toEqual(kept);
  });
});
