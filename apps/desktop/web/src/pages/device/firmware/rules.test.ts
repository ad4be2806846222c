import { describe, expect, it } from "vitest";
import { firmwareStatus, type FirmwareOffer } from "../../../contract/device";
import { firmwareSample } from "../../../contract/samples";
import { advice, derive, failureText, restoreOffered, restoreOnlyVisible, steps, type PanelFacts } from "./rules";

type Fields = Record<string, unknown>;

function status(fields: Fields = {}) {
  return firmwareStatus({ ...firmwareSample(), phase: "idle", failure: null, restoreChoices: [], advice: "upToDate", ...fields });
}

function facts(fields: Partial<PanelFacts> = {}): PanelFacts {
  return {
    status: status(),
    starting: false,
    connected: true,
    incompatible: false,
    readError: null,
    commandError: null,
    choice: null,
    restoreOpen: false,
    restoreOnly: false,
    ...fields,
  };
}

const CHOICES = [{ id: "morvel-one", name: "Morvel One", board: "rev-b", boardName: "Rev B" }];
const chooseProduct = (choices = CHOICES) => status({ phase: "failed", failure: "chooseProduct", restoreChoices: choices });

describe("what the panel allows", () => {
  it.each([
    // what differs from a connected, idle, readable device with a bundled image; busy, can flash, can restore
    ["nothing", {}, false, true, true],
    ["no bundled version", { status: status({ bundledVersion: null }) }, false, false, true],
    ["incompatible without a bundled version", { connected: false, incompatible: true, status: status({ bundledVersion: null }) }, false, true, true],
    ["disconnected", { connected: false }, false, false, true],
    ["image not available", { status: status({ available: false }) }, false, false, false],
    ["no status yet", { status: null }, false, false, false],
    ["a read error", { readError: "Morvel: invalid firmware phase." }, false, false, false],
    ["a command starting", { starting: true }, true, false, false],
    ["preparing", { status: status({ phase: "preparing" }) }, true, false, false],
    ["flashing", { status: status({ phase: "flashing" }) }, true, false, false],
    ["reconnecting", { status: status({ phase: "reconnecting" }) }, true, false, false],
    ["succeeded", { status: status({ phase: "succeeded" }) }, false, true, true],
    ["failed", { status: status({ phase: "failed", failure: "timeout" }) }, false, true, true],
  ] as const)("%s", (_, fields, busy, canFlash, canRestore) => {
    const derived = derive(facts(fields as Partial<PanelFacts>));
    expect([derived.busy, derived.canFlash, derived.canRestore]).toEqual([busy, canFlash, canRestore]);
  });

  it("shows the command error before the read error", () => {
    expect(derive(facts({ readError: "read", commandError: "command" })).shownError).toBe("command");
    expect(derive(facts({ readError: "read" })).shownError).toBe("read");
    expect(derive(facts()).shownError).toBeNull();
  });

  it.each([
    ["no choice", chooseProduct(), null, true],
    ["an offered choice", chooseProduct(), { id: "morvel-one", board: "rev-b" }, true],
    ["a board no longer offered", chooseProduct(), { id: "morvel-one", board: "rev-c" }, false],
    ["choices gone with the failure", status({ phase: "failed", failure: "timeout" }), { id: "morvel-one", board: "rev-b" }, false],
    ["a new job started", status({ phase: "preparing" }), { id: "morvel-one", board: "rev-b" }, false],
  ] as const)("a choice is valid with %s", (_, current, choice, valid) => {
    expect(derive(facts({ status: current, choice })).choiceValid).toBe(valid);
  });

  it("reads a failed job without a failure as unknown", () => {
    expect(derive(facts({ status: status({ phase: "failed", failure: null }) })).failure).toBe("unknown");
    expect(derive(facts({ status: status({ phase: "idle", failure: "timeout" }) })).failure).toBeNull();
  });
});

describe("the restore offer", () => {
  const failed = (failure: string | null) => status({ phase: "failed", failure, ...(failure === "chooseProduct" ? { restoreChoices: CHOICES } : {}) });
  it.each([
    // facts, offered on the Device page, offered in the walkthrough
    ["connected and idle", {}, false, false],
    ["incompatible", { incompatible: true, connected: false }, true, true],
    ["failed without update mode", { status: failed("noDownloadMode") }, true, true],
    ["failed without a failure", { status: failed(null) }, true, true],
    ["failed on a busy port", { status: failed("portBusy") }, false, true],
    ["failed to identify the device", { status: failed("chooseProduct") }, false, false],
    ["busy", { status: status({ phase: "flashing" }) }, false, true],
    ["a refused command", { commandError: "A firmware update is already in progress." }, false, true],
    ["incompatible, with no firmware carried", { incompatible: true, connected: false, status: status({ available: false }) }, true, false],
    ["failed, with no firmware carried", { status: status({ available: false, phase: "failed", failure: "noDownloadMode" }) }, true, false],
    ["incompatible, before the first read", { incompatible: true, connected: false, status: null }, true, false],
  ] as const)("%s", (_, fields, page, walkthrough) => {
    for (const [restoreOnly, expected] of [[false, page], [true, walkthrough]] as const) {
      const current = facts({ ...(fields as Partial<PanelFacts>), restoreOnly });
      expect(restoreOffered(current, derive(current)), `restoreOnly ${restoreOnly}`).toBe(expected);
    }
  });

  it.each([
    ["connected and idle", {}, false],
    ["connected with a refused command", { commandError: "refused" }, false],
    ["disconnected and idle", { connected: false }, false],
    ["disconnected after a failure", { connected: false, status: failed("timeout") }, true],
    ["disconnected with a read error", { connected: false, readError: "gone" }, true],
    ["incompatible", { connected: false, incompatible: true }, true],
    ["busy while connected", { status: status({ phase: "reconnecting" }) }, true],
    ["its restore dialog open", { restoreOpen: true }, true],
  ] as const)("the walkthrough shows the panel %s: %s", (_, fields, visible) => {
    const current = facts({ ...(fields as Partial<PanelFacts>), restoreOnly: true });
    expect(restoreOnlyVisible(current, derive(current))).toBe(visible);
  });
});

describe("the step list", () => {
  it.each([
    ["idle", null],
    ["preparing", ["current", "pending", "pending", "pending"]],
    ["flashing", ["done", "current", "pending", "pending"]],
    ["reconnecting", ["done", "done", "current", "pending"]],
    ["succeeded", ["done", "done", "done", "done"]],
    ["failed", ["pending", "pending", "pending", "pending"]],
  ] as const)("%s", (phase, expected) => {
    expect(steps(phase)).toEqual(expected);
  });
});

describe("texts", () => {
  it("names both sides of a wrong product, with dashes for what is missing", () => {
    expect(failureText("wrongProduct", { device: "Morvel One (Rev B)", image: "Morvel Mini (Rev A)" })).toBe(
      "This firmware is not for your device, so nothing was changed. Your device is Morvel One (Rev B); the firmware in this app is for Morvel Mini (Rev A).",
    );
    expect(failureText("wrongProduct", null)).toBe(
      "This firmware is not for your device, so nothing was changed. Your device is —; the firmware in this app is for —.",
    );
    expect(failureText(null, null)).toBe(failureText("unknown", null));
  });

  it("turns the advice to a newer device when the offer says to update the app", () => {
    const offer = (kind: FirmwareOffer["kind"]) => ({ kind, product: null, from: null, to: null, reason: null, key: null });
    expect(advice(status({ advice: "updateAvailable" }), offer("updateApp"))).toBe("deviceNewer");
    expect(advice(status({ advice: "updateAvailable" }), offer("none"))).toBe("updateAvailable");
    expect(advice(status({ advice: "deviceNewer" }), null)).toBe("deviceNewer");
    expect(advice(null, null)).toBeNull();
  });
});
