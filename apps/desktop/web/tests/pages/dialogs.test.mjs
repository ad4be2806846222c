import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { answer, calls, push, release, screenshot, startBrowser, until } from "./harness.mjs";
import { connection, device, firmwareStatus } from "./fixtures.mjs";
import { firmwareOffer, updateStatus } from "./update_fixtures.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const DONE = { completed: true, accessibilityAsked: true };
const CONNECTED = { connection: "connected", connectionGeneration: 1, device: device(), capabilities: ["physicalInputV1"] };

const commands = async (page) => (await calls(page)).map((call) => call.cmd);
const count = async (page, cmd) => (await commands(page)).filter((name) => name === cmd).length;
const dialog = (page, name) => page.locator(`[data-dialog="${name}"]`);
const button = (scope, name) => scope.getByRole("button", { name, exact: true });

async function isOpen(page, name, open = true) {
  await until(async () => ((await dialog(page, name).count()) === 1) === open, `${name} ${open ? "open" : "closed"}`);
}

// Nothing moves for a while: a dialog that should stay as it is does.
async function settle(page) {
  await page.waitForTimeout(150);
}

function phase(name, fields = {}) {
  return { ...firmwareStatus("updateAvailable"), phase: name, ...fields };
}

const available = (version = "0.4.0", fields = {}) =>
  updateStatus({ state: "available", update: { version, notes: "Smoother knob.", date: "2026-11-02T12:00:00Z" }, ...fields });

describe("firmware offer dialog", () => {
  it("opens once per offer key, waiting for the update status and for an app update to go", async () => {
    const { page, errors } = await browser.open("/index.html", {
      answers: {
        get_onboarding: { value: DONE },
        get_connection_status: { value: connection(CONNECTED) },
        get_update_status: { hold: true },
        get_firmware_offer: { value: firmwareOffer("offerOptional") },
        dismiss_firmware_offer: { value: firmwareOffer("none") },
      },
    });
    await until(async () => (await count(page, "get_firmware_offer")) === 1, "the offer read");
    await settle(page);
    assert.equal(await dialog(page, "firmware-offer").count(), 0, "the update status is not known yet");
    await release(page, "get_update_status", { value: available() });
    await isOpen(page, "app-update");
    assert.equal(await dialog(page, "firmware-offer").count(), 0, "the app update comes first");

    await push(page, "updater://status", updateStatus());
    await isOpen(page, "app-update", false);
    await isOpen(page, "firmware-offer");
    const offer = dialog(page, "firmware-offer");
    await offer.getByRole("heading", { name: "Update your Morvel?" }).waitFor();
    for (const text of ["Morvel One", "Firmware 0.1.4 → 0.1.5", "About 30 seconds. Keep it plugged in."]) {
      await offer.getByText(text, { exact: true }).waitFor();
    }
    await screenshot(page, "firmware-offer-ask");
    await button(offer, "Later").click();
    await isOpen(page, "firmware-offer", false);
    assert.equal(await count(page, "dismiss_firmware_offer"), 1);

    // The same key again stays closed; the tray's item opens it anyway.
    await push(page, "firmware://offer", firmwareOffer("offerOptional"));
    await settle(page);
    assert.equal(await dialog(page, "firmware-offer").count(), 0);
    const home = page.getByRole("button", { name: "Home" });
    await home.focus();
    await push(page, "firmware://show-offer", null);
    await isOpen(page, "firmware-offer");
    // Focus is held inside while it is open, and comes back when it closes.
    for (let step = 0; step < 4; step += 1) {
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => Boolean(document.activeElement?.closest("[data-dialog]"))), true);
    }
    await page.keyboard.press("Escape");
    await isOpen(page, "firmware-offer", false);
    await until(async () => (await home.evaluate((node) => node === document.activeElement)), "focus back on Home");

    // A new key opens; an offer put off for an app update closes it and may
    // open again; a required offer replaces the one being asked.
    await push(page, "firmware://offer", firmwareOffer("offerOptional", { key: "k2" }));
    await isOpen(page, "firmware-offer");
    await push(page, "firmware://offer", firmwareOffer("deferredForAppUpdate"));
    await isOpen(page, "firmware-offer", false);
    await push(page, "firmware://offer", firmwareOffer("offerOptional", { key: "k2" }));
    await isOpen(page, "firmware-offer");
    await push(page, "firmware://offer", firmwareOffer("required", { key: "k3", to: "0.2.0" }));
    await dialog(page, "firmware-offer").getByRole("heading", { name: "Your Morvel needs a firmware update" }).waitFor();
    await offer.getByText("Firmware 0.2.0", { exact: true }).waitFor();
    await offer.getByText("Its firmware is too old to work with this app.").waitFor();
    await button(offer, "Not now").click();
    await isOpen(page, "firmware-offer", false);
    assert.equal(await count(page, "dismiss_firmware_offer"), 1, "Not now tells the core nothing");
    await push(page, "firmware://offer", firmwareOffer("none"));
    await push(page, "firmware://offer", firmwareOffer("required", { key: "k3", to: "0.2.0" }));
    await settle(page);
    assert.equal(await dialog(page, "firmware-offer").count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("runs the update it starts: polled every 750 ms, impossible to dismiss, ending up to date or with the failure", async () => {
    const { page } = await browser.open("/index.html", {
      clock: true,
      answers: {
        get_onboarding: { value: DONE },
        get_connection_status: { value: connection(CONNECTED) },
        get_update_status: { value: updateStatus() },
        get_firmware_offer: { value: firmwareOffer("offerOptional") },
        accept_firmware_offer: { error: "A firmware update is already in progress." },
        get_firmware_status: { value: phase("preparing") },
      },
    });
    await isOpen(page, "firmware-offer");
    const offer = dialog(page, "firmware-offer");
    await button(offer, "Update now").click();
    await offer.getByRole("alert").filter({ hasText: "The update could not start. Nothing was changed." }).waitFor();
    assert.equal(await button(offer, "Update now").isDisabled(), false, "still asking");

    // The core withdraws the offer it acts on before the page hears that the
    // start went through: the dialog stays and follows the update.
    await answer(page, "accept_firmware_offer", { hold: true });
    const reads = await count(page, "get_firmware_status");
    await button(offer, "Update now").click();
    await until(async () => (await count(page, "accept_firmware_offer")) === 2, "the second start");
    assert.equal(await button(offer, "Later").isDisabled(), true, "no second command while one runs");
    await push(page, "firmware://offer", firmwareOffer("none"));
    await settle(page);
    await release(page, "accept_firmware_offer", { value: null });
    const bar = offer.getByRole("progressbar", { name: "Firmware update progress" });
    await bar.waitFor();
    assert.equal(await offer.getByRole("alert").count(), 0, "the start failure is cleared");
    assert.equal(await button(offer, "Update now").isDisabled(), true);
    const steps = [
      [null, "25", "Getting ready…"],
      [phase("flashing"), "50", "Updating your Morvel… Keep it plugged in."],
      [{ error: "status lock" }, "50", "Updating your Morvel… Keep it plugged in."],
      [phase("reconnecting"), "75", "Restarting your Morvel…"],
    ];
    for (const [status, value, line] of steps) {
      if (status) {
        await answer(page, "get_firmware_status", "error" in status ? status : { value: status });
        await page.clock.runFor(750);
      }
      await until(async () => (await bar.getAttribute("aria-valuenow")) === value && (await offer.getByText(line).count()) === 1, line);
    }
    assert.equal(await count(page, "get_firmware_status"), reads + 4, "one read at once, then one each 750 ms");
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    await settle(page);
    assert.equal(await dialog(page, "firmware-offer").count(), 1, "cannot be dismissed while running");
    await screenshot(page, "firmware-offer-running");

    await answer(page, "get_firmware_status", { value: phase("succeeded") });
    await page.clock.runFor(750);
    await offer.getByText("Your Morvel is up to date.").waitFor();
    const finalReads = await count(page, "get_firmware_status");
    await page.clock.runFor(3000);
    assert.equal(await count(page, "get_firmware_status"), finalReads, "the poll ended");
    await button(offer, "Close").click();
    await isOpen(page, "firmware-offer", false);

    // A failed run names its failure.
    await answer(page, "get_firmware_status", { value: phase("failed", { failure: "portBusy" }) });
    await push(page, "firmware://offer", firmwareOffer("offerOptional"));
    await push(page, "firmware://show-offer", null);
    await button(dialog(page, "firmware-offer"), "Update now").click();
    await release(page, "accept_firmware_offer", { value: null });
    await dialog(page, "firmware-offer")
      .getByRole("alert")
      .filter({ hasText: "Another program is using your Morvel. Close other apps that use USB serial devices (such as a serial monitor), then try again." })
      .waitFor();
    await page.close();
  });
});

describe("app update dialog", () => {
  it("opens once per version, follows the download and cannot be closed while it works", async () => {
    const { page } = await browser.open("/index.html", {
      answers: {
        get_onboarding: { value: DONE },
        get_connection_status: { value: connection() },
        get_update_status: { value: available() },
        snooze_update: { value: updateStatus({ state: "idle" }) },
        skip_update_version: { error: "Settings could not be saved; nothing changed." },
      },
    });
    await isOpen(page, "app-update");
    const box = dialog(page, "app-update");
    await box.getByRole("heading", { name: "Morvel 0.4.0 is ready" }).waitFor();
    const have = await box.getByText(/^You have 0\.3\.1\./).textContent();
    const local = await page.evaluate(() => new Date("2026-11-02T12:00:00Z").toLocaleDateString());
    assert.equal(have, `You have 0.3.1. Released ${local}.`);
    await box.getByText("Smoother knob.").waitFor();
    assert.deepEqual(
      await box.getByRole("button").allTextContents(),
      ["Skip this version", "Later", "Install & restart"],
    );
    await button(box, "Skip this version").click();
    await box.getByRole("alert").filter({ hasText: "The update could not be installed. Nothing was changed." }).waitFor();
    await button(box, "Later").click();
    await isOpen(page, "app-update", false);
    assert.equal(await count(page, "snooze_update"), 1);

    // The same version stays closed; the tray and "View update" open it.
    await push(page, "updater://status", available());
    await settle(page);
    assert.equal(await dialog(page, "app-update").count(), 0);
    await push(page, "updater://show", null);
    await isOpen(page, "app-update");
    await page.keyboard.press("Escape");
    await isOpen(page, "app-update", false);
    await page.evaluate(() => window.dispatchEvent(new Event("morvel:update-dialog")));
    await isOpen(page, "app-update");

    const update = { version: "0.4.0", notes: "", date: "not a date" };
    await push(page, "updater://status", updateStatus({ state: "downloading", update, progress: { downloaded: 1_500_000, total: 3_000_000 } }));
    const bar = box.getByRole("progressbar", { name: "Downloading the update…" });
    await until(async () => (await bar.getAttribute("aria-valuenow")) === "50", "half downloaded");
    await box.getByText("Downloading the update… 1.5 MB of 3.0 MB").waitFor();
    await box.getByText("No release notes.").waitFor();
    assert.equal(await box.getByText(/^You have/).textContent(), "You have 0.3.1.");
    assert.deepEqual(await box.getByRole("button").allTextContents(), ["Install & restart"]);
    assert.equal(await button(box, "Install & restart").isDisabled(), true);
    await page.keyboard.press("Escape");
    await settle(page);
    assert.equal(await dialog(page, "app-update").count(), 1, "open while downloading");
    await screenshot(page, "app-update-downloading");

    await push(page, "updater://status", updateStatus({ state: "downloading", update, progress: { downloaded: 700_000, total: null } }));
    await until(async () => (await bar.getAttribute("aria-valuenow")) === null, "a bar without an end");
    assert.equal(await box.getByRole("status").textContent(), "Downloading the update…");
    await push(page, "updater://status", updateStatus({ state: "readyToRestart", update }));
    await box.getByText("Installing. Morvel restarts as soon as the device is free.").waitFor();
    await page.keyboard.press("Escape");
    await settle(page);
    assert.equal(await dialog(page, "app-update").count(), 1, "open while ready to restart");

    await push(page, "updater://status", updateStatus({ state: "failed", update }));
    await box.getByRole("alert").filter({ hasText: "The update could not be installed. Nothing was changed." }).waitFor();
    assert.deepEqual(await box.getByRole("button").allTextContents(), ["Later", "Try again"]);
    await push(page, "updater://status", updateStatus());
    await isOpen(page, "app-update", false);
    await push(page, "updater://status", available("0.5.0"));
    await isOpen(page, "app-update");
    await page.close();
  });
});

describe("accessibility ask dialog", () => {
  it("asks once when the permission is missing and goes away by itself once it is not", async () => {
    const { page } = await browser.open("/index.html", {
      answers: {
        get_onboarding: { value: { completed: true, accessibilityAsked: false } },
        get_connection_status: { value: connection() },
        get_accessibility: { value: "missing" },
        request_accessibility: { value: "missing" },
        mark_accessibility_asked: { value: { completed: true, accessibilityAsked: true } },
      },
    });
    await isOpen(page, "accessibility-ask");
    const box = dialog(page, "accessibility-ask");
    await box.getByRole("heading", { name: "Let Morvel press keys for you?" }).waitFor();
    await box.getByText("You can allow it later in Settings.").waitFor();
    await until(async () => (await count(page, "mark_accessibility_asked")) >= 1, "the asked mark");
    await button(box, "Allow").click();
    await box.getByText("Switch Morvel on in the Accessibility list, then come back here. This closes by itself.").waitFor();
    await until(async () => (await count(page, "open_accessibility_settings")) === 1, "System Settings opened");
    assert.equal(await count(page, "request_accessibility"), 1);
    assert.deepEqual(await box.getByRole("button").allTextContents(), ["Close"]);

    // Back from System Settings still off: the older approval is in the way.
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await box.locator("[data-stale-note]").waitFor();
    await answer(page, "get_accessibility", { value: "granted" });
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await isOpen(page, "accessibility-ask", false);
    await page.close();
  });

  const quiet = [
    ["once asked before", { completed: true, accessibilityAsked: true }],
    ["during the walkthrough", { completed: false, accessibilityAsked: false }],
  ];
  for (const [what, onboarding] of quiet) {
    it(`stays away ${what}`, async () => {
      const { page } = await browser.open("/index.html", {
        answers: {
          get_onboarding: { value: onboarding },
          get_connection_status: { value: connection() },
          get_accessibility: { value: "missing" },
        },
      });
      await until(async () => (await count(page, "get_accessibility")) >= 1, "the permission read");
      await settle(page);
      assert.equal(await dialog(page, "accessibility-ask").count(), 0);
      await page.close();
    });
  }
});
