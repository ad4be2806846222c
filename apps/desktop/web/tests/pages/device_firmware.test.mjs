import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { answer, calls, release, screenshot, startBrowser, until } from "./harness.mjs";
import { connection, device, firmwareStatus } from "./fixtures.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const connected = (fields = {}) => connection({ connection: "connected", connectionGeneration: 2, device: device(), ...fields });
const incompatible = () =>
  connection({ connection: "incompatible", incompatibleReason: "Protocol 1.0 is newer than this app.", device: device({ presentation: null }) });
const count = async (page, cmd) => (await calls(page)).filter((call) => call.cmd === cmd).length;
const argsOf = async (page, cmd) => (await calls(page)).filter((call) => call.cmd === cmd).map((call) => call.args);
const panel = (page) => page.locator("[data-firmware-panel]");
const line = (page) => page.locator("[data-firmware-line]");
const button = (page, name) => page.getByRole("button", { name, exact: true });
const enabled = async (page, name) => (await button(page, name).count()) === 1 && (await button(page, name).isEnabled());

async function openFirmware(answers, options = {}) {
  const opened = await browser.open("/index.html", {
    viewport: { width: 1024, height: 900 },
    ...options,
    answers: { get_connection_status: { value: connected() }, get_firmware_status: { value: firmwareStatus("upToDate") }, ...answers },
  });
  const { page } = opened;
  await page.locator("nav").waitFor();
  // The shell asks once for its own advice as soon as the connection is known.
  await until(async () => (await count(page, "get_firmware_status")) >= 1, "the shell's firmware read");
  return opened;
}

async function showFirmware(page) {
  await page.getByRole("button", { name: "Device" }).click();
  await page.getByRole("tab", { name: "Firmware" }).click();
  await panel(page).waitFor();
}

const PHASE_STEPS = [
  ["preparing", ["current", "pending", "pending", "pending"]],
  ["flashing", ["done", "current", "pending", "pending"]],
  ["reconnecting", ["done", "done", "current", "pending"]],
  ["succeeded", ["done", "done", "done", "done"]],
];

describe("firmware panel", () => {
  it("reads the status 750 ms after each read has finished, and only while it is shown", async () => {
    const { page, errors } = await openFirmware({}, { clock: true });
    await answer(page, "get_firmware_status", { hold: true });
    const before = await count(page, "get_firmware_status");
    await showFirmware(page);
    await until(async () => (await count(page, "get_firmware_status")) === before + 1, "the read on opening");
    assert.equal(await line(page).textContent(), "Checking firmware availability…");

    // Nothing more while a read is out, however long it takes.
    await page.clock.runFor(5000);
    assert.equal(await count(page, "get_firmware_status"), before + 1);
    await release(page, "get_firmware_status", { value: firmwareStatus("upToDate", { message: "Firmware 0.1.5 is ready." }) });
    await until(async () => (await line(page).textContent()) === "Firmware 0.1.5 is ready.", "the first status");
    await page.clock.runFor(749);
    assert.equal(await count(page, "get_firmware_status"), before + 1);
    await page.clock.runFor(1);
    await until(async () => (await count(page, "get_firmware_status")) === before + 2, "the next read 750 ms later");

    // Leaving the tab stops the poll; the read still out is dropped.
    await page.getByRole("tab", { name: "Overview" }).click();
    await until(async () => (await panel(page).count()) === 0, "the panel gone");
    await release(page, "get_firmware_status", { value: firmwareStatus("upToDate") });
    await page.clock.runFor(5000);
    assert.equal(await count(page, "get_firmware_status"), before + 2);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("flashes after a confirmation made from the keyboard and follows the job through its steps", async () => {
    const { page, errors } = await openFirmware({ get_firmware_status: { value: firmwareStatus("updateAvailable") } });
    await showFirmware(page);
    const advice = page.locator("[data-advice]");
    await advice.waitFor();
    assert.equal(await advice.textContent(), "Update available. This app includes newer firmware than your Morvel runs.");
    assert.match(await panel(page).textContent(), /Firmware in this app0\.1\.5/);
    await until(() => enabled(page, "Flash firmware"), "Flash enabled");

    const dialog = page.getByRole("alertdialog", { name: "Flash Morvel firmware?" });
    const focused = () => page.evaluate(() => document.activeElement?.textContent);
    await button(page, "Flash firmware").focus();
    await page.keyboard.press("Enter");
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /This replaces the device firmware\. Keep USB connected until the update finishes\./);
    assert.equal(await focused(), "Cancel", "focus starts on Cancel");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await count(page, "flash_firmware"), 0);

    await until(async () => (await focused()) === "Flash firmware", "focus back on the button");
    await page.keyboard.press("Enter");
    await dialog.waitFor();
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "Flash now");
    // The panel goes on reading the status behind the question: a new one
    // leaves the focus, and what Enter does, where the user put them.
    await answer(page, "get_firmware_status", { value: firmwareStatus("updateAvailable", { message: "Firmware 0.1.5 is ready to write." }) });
    await until(async () => (await line(page).textContent()) === "Firmware 0.1.5 is ready to write.", "a status read while the question is open");
    assert.equal(await focused(), "Flash now", "focus stays on Flash now");

    // The core reports the job once it has taken the command: the status
    // says so only after the flash has been asked for.
    await answer(page, "flash_firmware", { hold: true });
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    await until(async () => (await count(page, "flash_firmware")) === 1, "the flash command");
    assert.equal(await line(page).textContent(), "Preparing firmware update…");
    await answer(page, "get_firmware_status", { value: firmwareStatus("updateAvailable", { phase: "preparing", message: "Preparing the firmware image." }) });
    await release(page, "flash_firmware", { value: null });
    await until(async () => (await line(page).textContent()) === "Preparing the firmware image.", "the job's first step");

    const states = () => page.locator("[data-step-state]").evaluateAll((items) => items.map((item) => item.dataset.stepState));
    for (const [phase, expected] of PHASE_STEPS) {
      const message = phase === "succeeded" ? "Firmware update verified." : `Phase ${phase}.`;
      await answer(page, "get_firmware_status", { value: firmwareStatus("upToDate", { phase, message }) });
      await until(async () => (await line(page).textContent()) === message, message);
      assert.deepEqual(await states(), expected, phase);
      const busy = phase !== "succeeded";
      assert.equal(await button(page, busy ? "Updating firmware…" : "Flash firmware").isDisabled(), busy, phase);
      await screenshot(page, `device-firmware-${phase}`);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("starts no second job when one is already running behind the open question", async () => {
    const { page, errors } = await openFirmware({ get_firmware_status: { value: firmwareStatus("updateAvailable") } });
    await showFirmware(page);
    await until(() => enabled(page, "Flash firmware"), "Flash enabled");
    const dialog = page.getByRole("alertdialog", { name: "Flash Morvel firmware?" });
    await button(page, "Flash firmware").click();
    await dialog.waitFor();
    await button(page, "Flash now").focus();

    // An update accepted elsewhere (its offer) is already writing the device.
    await answer(page, "get_firmware_status", { value: firmwareStatus("updateAvailable", { phase: "flashing", message: "Writing the firmware." }) });
    await until(async () => (await line(page).textContent()) === "Writing the firmware.", "the running job read behind the question");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Flash now", "focus stays on Flash now");
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    // A read the panel began after the Enter: a flash the Enter asked for
    // would have been sent before it.
    const reads = await count(page, "get_firmware_status");
    await until(async () => (await count(page, "get_firmware_status")) > reads, "the next status read");
    assert.equal(await count(page, "flash_firmware"), 0, "no flash asked for over the running job");
    assert.equal(await button(page, "Updating firmware…").isDisabled(), true);
    assert.deepEqual(await page.locator("[data-step-state]").evaluateAll((items) => items.map((item) => item.dataset.stepState)), ["done", "current", "pending", "pending"]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("words every failure, and offers the BOOT-button restore where it helps", async () => {
    const { page } = await openFirmware({}, { clock: true });
    await showFirmware(page);
    const failed = (failure, fields = {}) => firmwareStatus("upToDate", { phase: "failed", failure, message: "ignored", ...fields });
    const rows = [
      [failed("toolMissing"), "The update tool is missing from this installation. Reinstall Morvel, then try again. If your antivirus removed it, allow it and reinstall.", false],
      [failed("portBusy"), "Another program is using your Morvel. Close other apps that use USB serial devices (such as a serial monitor), then try again.", false],
      [failed("noDownloadMode"), "Your Morvel did not switch to update mode. Use the BOOT button to restore it.", true],
      [failed("timeout"), "The update took too long and was stopped. Keep USB connected and try again.", false],
      [failed("cancelled"), "The update was cancelled. Your Morvel may need to be restored.", false],
      [failed("imageUnavailable"), "The firmware could not be prepared. This build of Morvel has no usable firmware.", false],
      [failed("reconnectTimedOut"), "The update finished, but Morvel could not confirm your device afterwards. Unplug it, plug it in again, and check the Device page.", false],
      [
        failed("wrongProduct", { wrongProduct: { device: "Morvel One (Rev B)", image: "Morvel Mini (Rev A)" } }),
        "This firmware is not for your device, so nothing was changed. Your device is Morvel One (Rev B); the firmware in this app is for Morvel Mini (Rev A).",
        false,
      ],
      [failed("wrongProduct"), "This firmware is not for your device, so nothing was changed. Your device is —; the firmware in this app is for —.", false],
      [
        failed("chooseProduct", { restoreChoices: [{ id: "morvel-one", name: "Morvel One", board: "rev-b", boardName: "Rev B" }] }),
        "Morvel could not identify this device. Choose its product and board, then confirm the restore.",
        false,
      ],
      [failed("unknown"), "The update did not finish. If your Morvel no longer works, restore it with the BOOT button.", true],
      [failed(null), "The update did not finish. If your Morvel no longer works, restore it with the BOOT button.", true],
    ];
    for (const [status, text, restore] of rows) {
      await answer(page, "get_firmware_status", { value: status });
      await page.clock.runFor(800);
      await until(async () => (await line(page).textContent()) === text, text);
      assert.equal(await button(page, "Restore with the BOOT button").count(), restore ? 1 : 0, text);
    }
    assert.match(await line(page).getAttribute("class"), /text-destructive/);
    await page.close();
  });

  it("lets an incompatible device flash without a bundled version, and disables both buttons after a read error", async () => {
    const { page } = await openFirmware({
      get_connection_status: { value: incompatible() },
      get_firmware_status: { value: firmwareStatus("unknown", { bundledVersion: null }) },
    });
    await showFirmware(page);
    await until(async () => (await enabled(page, "Flash firmware")) && (await enabled(page, "Restore with the BOOT button")), "both enabled");
    assert.match(await panel(page).textContent(), /Firmware in this appUnknown/);
    assert.equal(await page.locator("[data-advice]").count(), 0, "no text for an unknown advice");

    await answer(page, "get_firmware_status", { error: "Morvel: invalid firmware phase." });
    const alert = panel(page).getByRole("alert");
    await until(async () => (await alert.count()) === 1 && (await alert.textContent()) === "Morvel: invalid firmware phase.", "the read error");
    assert.equal(await button(page, "Flash firmware").isDisabled(), true);
    assert.equal(await button(page, "Restore with the BOOT button").isDisabled(), true);

    await answer(page, "get_firmware_status", { value: firmwareStatus("unknown", { bundledVersion: null }) });
    await until(async () => (await alert.count()) === 0, "the error cleared by a good read");
    assert.equal(await enabled(page, "Flash firmware"), true);

    // The BOOT-button restore without a choice names no product or board.
    await button(page, "Restore with the BOOT button").click();
    const dialog = page.getByRole("alertdialog", { name: "Restore your Morvel" });
    await dialog.waitFor();
    assert.doesNotMatch(await dialog.textContent(), /Restore firmware for/);
    assert.match(await dialog.textContent(), /Hold down the BOOT button, and keep holding it while you plug the USB cable back in\./);
    await button(page, "Restore now").click();
    await until(async () => (await count(page, "restore_firmware")) === 1, "the restore");
    assert.deepEqual(await argsOf(page, "restore_firmware"), [{ product: null, board: null }]);
    await page.close();
  });

  it("says that the installation carries no firmware for the device, and neither flashes nor restores", async () => {
    // The record the core publishes when it has nothing it may write.
    const none = firmwareStatus("unknown", {
      available: false,
      message: "This installation carries no firmware for the device.",
      imageSize: 0,
      bundledVersion: null,
    });
    const cases = [
      ["a connected device", connected(), false],
      ["a device that needs a restore", incompatible(), true],
    ];
    for (const [what, status, restoreShown] of cases) {
      const { page, errors } = await openFirmware({ get_connection_status: { value: status }, get_firmware_status: { value: none } });
      await showFirmware(page);
      await until(async () => (await line(page).textContent()) === "This installation carries no firmware for the device.", what);
      assert.equal(await button(page, "Flash firmware").isDisabled(), true, what);
      assert.equal(await button(page, "Restore with the BOOT button").count(), restoreShown ? 1 : 0, what);
      if (restoreShown) assert.equal(await button(page, "Restore with the BOOT button").isDisabled(), true, what);
      assert.equal(await page.locator("[data-advice]").count(), 0, what);
      await button(page, "Flash firmware").click({ force: true });
      assert.equal(await page.getByRole("alertdialog").count(), 0, what);
      assert.equal(await count(page, "flash_firmware") + (await count(page, "restore_firmware")), 0, what);
      assert.deepEqual(errors, [], what);
      await page.close();
    }
  });

  it("shows a refused command's sentence unchanged, or its own when the core gave none", async () => {
    const { page } = await openFirmware({ flash_firmware: { error: "A firmware update is already in progress." } });
    await showFirmware(page);
    const alert = panel(page).getByRole("alert");
    for (const [refusal, shown] of [
      ["A firmware update is already in progress.", "A firmware update is already in progress."],
      ["", "Unable to start the firmware update."],
    ]) {
      await answer(page, "flash_firmware", { error: refusal });
      await until(() => enabled(page, "Flash firmware"), "Flash enabled");
      await button(page, "Flash firmware").click();
      await button(page, "Flash now").click();
      await until(async () => (await alert.count()) === 1 && (await alert.textContent()) === shown, shown);
    }
    await page.close();
  });

  it("restores the chosen product and board, and closes the dialog once the choice is no longer offered", async () => {
    const choice = (board, boardName) => ({ id: "morvel-one", name: "Morvel One", board, boardName });
    const choose = (...choices) => firmwareStatus("unknown", { phase: "failed", failure: "chooseProduct", restoreChoices: choices });
    const { page } = await openFirmware({ get_firmware_status: { value: choose(choice("rev-b", "Rev B"), choice("rev-c", "Rev C")) } });
    await showFirmware(page);
    const list = page.getByRole("group", { name: "Morvel could not identify this device. Choose its product and board, then confirm the restore." });
    await list.getByRole("button").nth(1).waitFor();
    assert.deepEqual(await list.getByRole("button").allTextContents(), ["Choose Morvel One on Rev B", "Choose Morvel One on Rev C"]);

    // From the keyboard: the choice opens the dialog, Tab reaches the
    // confirmation past Cancel.
    const dialog = page.getByRole("alertdialog", { name: "Restore your Morvel" });
    await button(page, "Choose Morvel One on Rev B").focus();
    await page.keyboard.press("Enter");
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /Restore firmware for Morvel One \/ Rev B\./);
    await screenshot(page, "device-firmware-restore-dialog");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Restore now");
    await page.keyboard.press("Enter");
    await until(async () => (await count(page, "restore_firmware")) === 1, "the restore");
    assert.deepEqual(await argsOf(page, "restore_firmware"), [{ product: "morvel-one", board: "rev-b" }]);

    await button(page, "Choose Morvel One on Rev C").click();
    await dialog.waitFor();
    await answer(page, "get_firmware_status", { value: choose(choice("rev-b", "Rev B")) });
    await dialog.waitFor({ state: "detached" });
    assert.equal(await count(page, "restore_firmware"), 1);
    await page.close();
  });

  it("tells a device newer than the app to update the app, and asks for the update dialog", async () => {
    const offered = { version: "0.4.0", notes: "", date: null };
    const { page } = await openFirmware(
      {
        get_firmware_offer: { value: { kind: "updateApp", product: null, from: null, to: null, reason: null, key: null } },
        get_update_status: { value: { state: "available", reason: null, currentVersion: "0.3.1", lastChecked: null, autoCheck: true, update: offered, progress: null } },
      },
      { init: () => window.addEventListener("morvel:update-dialog", () => (window.__updateDialogAsked = (window.__updateDialogAsked ?? 0) + 1)) },
    );
    // The offered update opens its dialog by itself once; it is put away
    // before the Device page is visited.
    const dialog = page.getByRole("dialog", { name: "Morvel 0.4.0 is ready" });
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await showFirmware(page);
    await until(async () => (await page.locator("[data-advice]").textContent().catch(() => null)) === "This Morvel has newer firmware than this app — update the Morvel app.", "the advice");
    await button(page, "View update").click();
    assert.equal(await page.evaluate(() => window.__updateDialogAsked), 1);
    await dialog.waitFor();
    await page.close();
  });
});
