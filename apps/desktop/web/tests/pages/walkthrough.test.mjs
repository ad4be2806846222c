import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { answer, calls, push, release, screenshot, startBrowser, until, untilSettled } from "./harness.mjs";
import { config, connection, device, firmwareStatus } from "./fixtures.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const FIRST_RUN = { completed: false, accessibilityAsked: false };
const READY_DEVICE = {
  connection: "connected",
  connectionGeneration: 1,
  device: device(),
  capabilities: ["physicalInputV1", "buttonInputV1", "contextButtonsV1", "deskStatusV1"],
};

const commands = async (page) => (await calls(page)).map((call) => call.cmd);
const count = async (page, cmd) => (await commands(page)).filter((name) => name === cmd).length;
const argsOf = async (page, cmd) => (await calls(page)).filter((call) => call.cmd === cmd).map((call) => call.args);
const toastTitles = (page) =>
  page.evaluate(() => [...document.querySelectorAll("[data-sonner-toast] [data-title]")].map((title) => title.textContent));
const progress = (page) => page.locator("[data-progress]").textContent();
const title = (page) => page.locator("h1").textContent();

async function shows(page, heading, step) {
  await until(async () => (await title(page)) === heading && (await progress(page)) === step, `"${heading}" as ${step}`);
}

function firstRun(fields = {}) {
  return {
    get_onboarding: { value: FIRST_RUN },
    get_connection_status: { value: connection() },
    get_config: { value: config() },
    get_accessibility: { value: "granted" },
    get_startup_settings: { value: { launchAtLogin: false, platform: "macos" } },
    complete_onboarding: { value: { completed: true, accessibilityAsked: true } },
    ...fields,
  };
}

const button = (page, name) => page.getByRole("button", { name, exact: true });

// From the welcome to the done step with the permission granted and no
// device (the plug step is skipped).
async function toDone(page) {
  await shows(page, "Welcome to Morvel", "Step 1 of 5");
  await button(page, "Get started").click();
  await button(page, "Skip this step").click();
  await button(page, "Continue").click();
  await button(page, "Continue").click();
  await until(async () => (await title(page)) !== "Make it yours", "the done step");
}

describe("walkthrough steps", () => {
  it("lists the permission step only while it is missing and moves on 900 ms after it is granted", async () => {
    const { page, errors } = await browser.open("/index.html", {
      clock: true,
      answers: firstRun({ get_accessibility: { value: "missing" } }),
    });
    await shows(page, "Welcome to Morvel", "Step 1 of 6");
    await button(page, "Get started").click();
    await shows(page, "Plug in your Morvel", "Step 2 of 6");
    assert.equal(await button(page, "Continue").isDisabled(), true, "no device yet");
    await button(page, "Skip this step").click();

    await shows(page, "Let Morvel press keys for you", "Step 3 of 6");
    assert.equal(await page.evaluate(() => document.activeElement?.tagName), "H1", "the heading takes focus");
    await page.getByText("Accessibility access is not on yet.").waitFor();
    assert.equal(await button(page, "Allow").count(), 1);
    assert.equal(await button(page, "Not now").count(), 1);
    await until(async () => (await count(page, "mark_accessibility_asked")) === 1, "the asked mark");

    await answer(page, "get_accessibility", { value: "granted" });
    await page.clock.runFor(1000);
    await page.getByText("Accessibility access is on.").waitFor();
    await page.clock.runFor(800);
    assert.equal(await title(page), "Let Morvel press keys for you", "still in sight");
    assert.equal(await progress(page), "Step 3 of 6", "the count holds while the step is current");
    await page.clock.runFor(150);
    await shows(page, "Try your Morvel", "Step 3 of 5");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Try your Morvel");
    await page.getByText("No device controls are available right now. You can continue setup and try them later.").waitFor();

    // Going back passes straight from the tour to the plug step now.
    await button(page, "Back").click();
    await shows(page, "Plug in your Morvel", "Step 2 of 5");
    assert.equal(await count(page, "mark_accessibility_asked"), 1);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("never shows the permission step when it is granted, and lists a skipped plug on done until the device comes", async () => {
    const { page } = await browser.open("/index.html", { answers: firstRun() });
    await toDone(page);
    await shows(page, "Almost done", "Step 5 of 5");
    await page.getByText("Plug in your Morvel. It connects by itself whenever you do.").waitFor();
    assert.equal(await page.locator('[data-step="permissions"]').count(), 0);
    assert.deepEqual(
      await page.locator("ol[aria-hidden] li").evaluateAll((dots) => dots.map((dot) => [dot.dataset.step, "open" in dot.dataset])),
      [["welcome", false], ["plug", true], ["tour", false], ["customize", false], ["done", false]],
    );
    await screenshot(page, "walkthrough-open-steps");

    await push(page, "connection://status", connection(READY_DEVICE));
    await shows(page, "You are all set", "Step 5 of 5");
    assert.equal(await page.locator("[data-open-steps]").count(), 0);
    assert.equal(await page.locator("[data-open]").count(), 0);

    // The tour now names the controls this device has.
    await button(page, "Back").click();
    await button(page, "Back").click();
    await shows(page, "Try your Morvel", "Step 3 of 5");
    for (const name of ["Turn the rotary control", "Press the push-switch", "Press a context button"]) {
      await page.getByRole("heading", { name }).waitFor();
    }
    await page.close();
  });

  it("says how far the device got on the plug step, with cable tips until it is connected", async () => {
    const { page } = await browser.open("/index.html", {
      answers: firstRun({ get_firmware_status: { value: firmwareStatus("updateAvailable") } }),
    });
    await shows(page, "Welcome to Morvel", "Step 1 of 5");
    await button(page, "Get started").click();
    const line = page.locator("main [role=status]").first();
    const tips = page.getByRole("heading", { name: "Cable tips" });
    const rows = [
      [{ connection: "disconnected" }, "Looking for your Morvel…", true],
      [{ connection: "connecting", retryCount: 2 }, "Looking for your Morvel…", true],
      [{ connection: "connecting", retryCount: 3 }, "Still cannot connect. You can restore your Morvel with its BOOT button.", true],
      [{ connection: "error", retryCount: 5 }, "Still cannot connect. You can restore your Morvel with its BOOT button.", true],
      [{ connection: "incompatible" }, "Your Morvel needs a firmware update before it can work with this app.", true],
      [{ connection: "connected", device: device({ identity: null }) }, "Reading your Morvel’s identity…", false],
      [
        { connection: "connected", device: device({ identity: { product: "x", board: "y", hwRev: null, source: "chip", known: false } }) },
        "This Morvel is not supported by this app. Update the app, or skip this step to finish setup.",
        false,
      ],
      [
        { connection: "connected", device: device(), capabilities: ["productIdentityV1"] },
        "Your Morvel’s firmware needs attention. Skip this step and open Device after setup to check its matching firmware.",
        false,
      ],
      [READY_DEVICE, "Your Morvel is connected.", false],
    ];
    for (const [fields, text, withTips] of rows) {
      await push(page, "connection://status", connection(fields));
      await until(async () => (await line.textContent()) === text, text);
      assert.equal(await tips.count(), withTips ? 1 : 0, `tips for ${JSON.stringify(fields)}`);
    }
    await page.getByText("Your Morvel can be updated. You can do that from the Device page once setup is done.").waitFor();
    assert.equal(await button(page, "Skip this step").count(), 0);
    assert.equal(await button(page, "Continue").isDisabled(), false);
    await page.close();
  });
});

describe("walkthrough restore", () => {
  it("offers the BOOT-button restore on the plug step while the device keeps failing, and nothing while it is fine", async () => {
    const { page } = await browser.open("/index.html", {
      answers: firstRun({ get_firmware_status: { value: firmwareStatus("unknown") } }),
    });
    await shows(page, "Welcome to Morvel", "Step 1 of 5");
    await button(page, "Get started").click();
    await shows(page, "Plug in your Morvel", "Step 2 of 5");
    const restore = button(page, "Restore with the BOOT button");
    await until(async () => (await count(page, "get_firmware_status")) >= 2, "the panel's reads");
    assert.equal(await restore.count(), 0, "nothing to restore while the device is merely absent");

    await push(page, "connection://status", connection({ connection: "connecting", retryCount: 3 }));
    await restore.click();
    await page.getByRole("heading", { name: "Restore your Morvel" }).waitFor();
    await screenshot(page, "walkthrough-plug-restore");
    await button(page, "Restore now").click();
    await until(async () => (await count(page, "restore_firmware")) === 1, "the restore");
    assert.deepEqual(await argsOf(page, "restore_firmware"), [{ product: null, board: null }]);

    await push(page, "connection://status", connection(READY_DEVICE));
    await page.getByText("Your Morvel is connected.").waitFor();
    await until(async () => (await restore.count()) === 0, "the restore gone once connected");
    await page.close();
  });
});

describe("walkthrough restore advice", () => {
  // The record the core publishes when the installation has no firmware it may write to the device.
  const NONE = firmwareStatus("unknown", { available: false, message: "This installation carries no firmware for the device.", imageSize: 0, bundledVersion: null });
  const STUCK = { connection: "connecting", retryCount: 3 };
  const INCOMPATIBLE = { connection: "incompatible" };
  const rows = [
    // firmware status, connection, the plug step's line, restore offered
    ["firmware carried", firmwareStatus("unknown"), STUCK, "Still cannot connect. You can restore your Morvel with its BOOT button.", true],
    ["firmware carried", firmwareStatus("unknown"), INCOMPATIBLE, "Your Morvel needs a firmware update before it can work with this app.", true],
    ["no firmware carried", NONE, STUCK, "Still cannot connect. Try another cable or USB port, or skip this step to finish setup.", false],
    [
      "no firmware carried",
      NONE,
      INCOMPATIBLE,
      "Your Morvel needs a firmware update before it can work with this app. Update the app, or skip this step to finish setup.",
      false,
    ],
  ];
  for (const [carried, status, fields, text, offered] of rows) {
    it(`with ${carried} and a device ${fields.connection === "incompatible" ? "that needs an update" : "that keeps failing"}, ${offered ? "offers" : "does not offer"} the BOOT-button restore`, async () => {
      const { page, errors } = await browser.open("/index.html", { answers: firstRun({ get_firmware_status: { value: status } }) });
      await shows(page, "Welcome to Morvel", "Step 1 of 5");
      await button(page, "Get started").click();
      await shows(page, "Plug in your Morvel", "Step 2 of 5");
      await until(async () => (await count(page, "get_firmware_status")) >= 1, "the panel's first read");
      await push(page, "connection://status", connection(fields));
      const line = page.locator("main [role=status]").first();
      await until(async () => (await line.textContent()) === text, text);
      const restore = button(page, "Restore with the BOOT button");
      if (offered) {
        await until(() => restore.isEnabled(), `the restore offered ${text}`);
      } else {
        // The panel says why there is nothing to restore with, and offers nothing.
        await page.locator("[data-firmware-line]", { hasText: "This installation carries no firmware for the device." }).waitFor();
        assert.equal(await restore.count(), 0, text);
      }
      // The way on that the line names is there.
      assert.equal(await button(page, "Skip this step").count(), 1, text);
      assert.equal(await line.textContent(), text, "the line stays once the panel has read");
      await screenshot(page, `walkthrough-plug-${offered ? "restore" : "no-firmware"}-${fields.connection}`);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

describe("walkthrough finish", () => {
  const cases = [
    {
      what: "turns launch at login on before completing when the choice differs",
      startup: { launchAtLogin: false, platform: "macos" },
      answers: {},
      sent: [{ enabled: true }],
    },
    {
      what: "completes all the same when the startup change fails, and says so",
      startup: { launchAtLogin: false, platform: "macos" },
      answers: { set_launch_at_login: { error: "could not change launch at login" } },
      sent: [{ enabled: true }],
      toast: "Morvel could not change the startup setting. You can change it in Settings.",
    },
    {
      what: "leaves the startup setting alone when the choice matches it",
      startup: { launchAtLogin: true, platform: "macos" },
      answers: {},
      sent: [],
    },
  ];
  for (const { what, startup, answers, sent, toast } of cases) {
    it(what, async () => {
      const { page } = await browser.open("/index.html", {
        answers: firstRun({ get_startup_settings: { value: startup }, ...answers }),
      });
      await toDone(page);
      await button(page, "Finish").click();
      await page.locator("nav").waitFor();
      assert.deepEqual(await argsOf(page, "set_launch_at_login"), sent);
      const order = (await commands(page)).filter((cmd) => cmd === "set_launch_at_login" || cmd === "complete_onboarding");
      assert.deepEqual(order, [...sent.map(() => "set_launch_at_login"), "complete_onboarding"]);
      if (toast) await until(async () => (await toastTitles(page)).includes(toast), "the startup notice");
      await page.close();
    });
  }

  it("stays open with the alert when completing fails, and sends the switched-off choice", async () => {
    const { page } = await browser.open("/index.html", {
      answers: firstRun({
        get_startup_settings: { value: { launchAtLogin: true, platform: "windows" } },
        complete_onboarding: { hold: true },
      }),
    });
    await shows(page, "Welcome to Morvel", "Step 1 of 5");
    await button(page, "Get started").click();
    await button(page, "Skip this step").click();
    await button(page, "Continue").click();
    await page.getByRole("switch", { name: /Start with Windows/ }).click();
    await button(page, "Continue").click();
    await button(page, "Finish").click();
    await button(page, "Finishing…").waitFor();
    assert.equal(await button(page, "Finishing…").isDisabled(), true);
    assert.equal(await button(page, "Skip setup").isDisabled(), true);
    await until(async () => (await count(page, "complete_onboarding")) === 1, "the completion");
    assert.deepEqual(await argsOf(page, "set_launch_at_login"), [{ enabled: false }]);
    await release(page, "complete_onboarding", { error: "Settings could not be saved; nothing changed." });
    await page.getByRole("alert").filter({ hasText: "Could not finish setup. Try again." }).waitFor();
    assert.equal(await button(page, "Finish").isDisabled(), false);
    assert.equal(await page.locator("nav").count(), 0);
    await page.close();
  });
});

describe("walkthrough customize", () => {
  it("saves the screen and liveliness ahead of the core and takes a refused save back", async () => {
    const { page } = await browser.open("/index.html", {
      answers: firstRun({
        get_config: { value: config({ display: { defaultView: "buddy", secondaryView: "clock", brightness: 3 } }) },
        set_display_settings: { hold: true },
      }),
    });
    await shows(page, "Welcome to Morvel", "Step 1 of 5");
    await button(page, "Get started").click();
    await button(page, "Skip this step").click();
    await button(page, "Continue").click();
    await shows(page, "Make it yours", "Step 4 of 5");
    assert.equal(await page.getByText("Saved only", { exact: true }).count(), 2, "no device: both are saved only");
    await page.getByRole("switch", { name: /Start with macOS/ }).waitFor();

    const screen = page.getByRole("radiogroup", { name: "Screen at start" });
    await screen.getByRole("radio", { name: "Clock" }).click();
    assert.equal(await screen.getByRole("radio", { name: "Clock" }).getAttribute("aria-checked"), "true", "shown at once");
    assert.deepEqual(await argsOf(page, "set_display_settings"), [{ defaultView: "clock", secondaryView: "buddy" }]);
    await release(page, "set_display_settings", { error: "Settings could not be saved; nothing changed." });
    await until(async () => (await toastTitles(page)).includes("Could not save that setting."), "the failure notice");
    assert.equal(await screen.getByRole("radio", { name: "Buddy" }).getAttribute("aria-checked"), "true", "taken back");

    const liveliness = page.getByRole("radiogroup", { name: "Buddy liveliness" });
    await liveliness.getByRole("radio", { name: "High" }).click();
    await until(async () => (await count(page, "set_buddy_settings")) === 1, "the buddy save");
    assert.deepEqual(await argsOf(page, "set_buddy_settings"), [{ reactions: true, intensity: "high" }]);
    // The core's answer (the fake's null) fails its check: the value drops.
    await until(
      async () => (await liveliness.getByRole("radio", { name: "Normal" }).getAttribute("aria-checked")) === "true",
      "the dropped value",
    );

    await push(page, "connection://status", connection(READY_DEVICE));
    await until(async () => (await page.getByText("Saved only", { exact: true }).count()) === 1, "the screen saved for real");
    await screenshot(page, "walkthrough-customize");
    await page.close();
  });

  it("skips setup from any step, and a failure keeps the walkthrough with a notice", async () => {
    const { page } = await browser.open("/index.html", {
      answers: firstRun({ complete_onboarding: { error: "Settings could not be saved; nothing changed." } }),
    });
    await shows(page, "Welcome to Morvel", "Step 1 of 5");
    await button(page, "Get started").click();
    await button(page, "Skip setup").click();
    await until(async () => (await toastTitles(page)).includes("Could not finish setup. Try again."), "the failure notice");
    assert.equal(await button(page, "Skip setup").isDisabled(), false);
    await answer(page, "complete_onboarding", { value: { completed: true, accessibilityAsked: false } });
    await button(page, "Skip setup").click();
    await page.locator("nav").waitFor();
    await page.close();
  });
});

// What a person sees without scrolling: the element's box inside the window
// and the element itself (not something drawn over it) at its centre.
async function inSight(locator) {
  return locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    if (box.width === 0 || box.top < 0 || box.left < 0 || box.bottom > innerHeight || box.right > innerWidth) return false;
    const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return top !== null && element.contains(top);
  });
}

// Scrolls everything that scrolls to its end, as a person reading a long
// step does before choosing Continue.
const scrollToEnd = (page) =>
  page.evaluate(() => {
    window.scrollTo(0, document.documentElement.scrollHeight);
    for (const element of document.querySelectorAll("*")) {
      if (element.scrollHeight > element.clientHeight) element.scrollTop = element.scrollHeight;
    }
  });

// Boxes of the walkthrough's own buttons that a notice overlaps.
const coveredButtons = (page) =>
  page.evaluate(() => {
    const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const notices = [...document.querySelectorAll("[data-sonner-toast]")].map((toast) => toast.getBoundingClientRect());
    return [...document.querySelectorAll("[data-walkthrough] header button, [data-walkthrough] footer button")]
      .filter((button) => notices.some((notice) => overlap(notice, button.getBoundingClientRect())))
      .map((button) => button.textContent);
  });

describe("walkthrough in a small window", () => {
  for (const viewport of [
    { width: 400, height: 480 },
    { width: 360, height: 420 },
  ]) {
    it(`opens every step at its top with Back and Continue in sight at ${viewport.width}x${viewport.height}`, async () => {
      const { page, errors } = await browser.open("/index.html", {
        viewport,
        answers: firstRun({ get_connection_status: { value: connection(READY_DEVICE) } }),
      });
      const steps = [
        ["Welcome to Morvel", "Get started"],
        ["Plug in your Morvel", "Continue"],
        ["Try your Morvel", "Continue"],
        ["Make it yours", "Continue"],
        ["You are all set", "Finish"],
      ];
      for (const [index, [heading, forward]] of steps.entries()) {
        await shows(page, heading, `Step ${index + 1} of 5`);
        assert.equal(await inSight(page.locator("h1")), true, `the heading of "${heading}" in sight`);
        assert.equal(await inSight(button(page, forward)), true, `${forward} in sight on "${heading}"`);
        if (index > 0) assert.equal(await inSight(button(page, "Back")), true, `Back in sight on "${heading}"`);
        if (forward === "Finish") break;
        await scrollToEnd(page);
        assert.equal(await inSight(button(page, forward)), true, `${forward} still in sight at the end of "${heading}"`);
        await button(page, forward).click();
      }
      await screenshot(page, `walkthrough-done-${viewport.width}x${viewport.height}`);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  it("makes the step's box a Tab stop, named by its heading, only while it scrolls with nothing in it that Tab stops at", async () => {
    const { page, errors } = await browser.open("/index.html", {
      viewport: { width: 400, height: 480 },
      answers: firstRun({ get_connection_status: { value: connection(READY_DEVICE) } }),
    });
    const box = page.locator("[data-walkthrough-step]");
    const stop = () =>
      box.evaluate((element) => ({
        tabIndex: element.getAttribute("tabindex"),
        role: element.getAttribute("role"),
        name: element.hasAttribute("aria-labelledby") ? document.getElementById(element.getAttribute("aria-labelledby"))?.textContent : null,
      }));
    const none = { tabIndex: null, role: null, name: null };
    await shows(page, "Welcome to Morvel", "Step 1 of 5");
    await button(page, "Get started").click();
    await shows(page, "Plug in your Morvel", "Step 2 of 5");
    await button(page, "Continue").click();
    await shows(page, "Try your Morvel", "Step 3 of 5");
    // The tour only tells, and runs past the window's height.
    await until(async () => (await stop()).tabIndex === "0", "the tour's box as a stop");
    assert.deepEqual(await stop(), { tabIndex: "0", role: "region", name: "Try your Morvel" });
    // A window that shows the whole tour leaves its box out.
    await page.setViewportSize({ width: 1280, height: 1600 });
    await until(async () => (await stop()).tabIndex === null, "the whole tour's box left out");
    assert.deepEqual(await stop(), none);
    await page.setViewportSize({ width: 400, height: 480 });
    await until(async () => (await stop()).tabIndex === "0", "the tour's box a stop again");
    // The next step's choices are stops of their own.
    await button(page, "Continue").click();
    await shows(page, "Make it yours", "Step 4 of 5");
    await until(async () => (await stop()).tabIndex === null, "the choices' box left out");
    assert.deepEqual(await stop(), none);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("keeps the connection notices off the header and footer buttons", async () => {
    for (const viewport of [
      { width: 400, height: 480 },
      { width: 360, height: 420 },
      { width: 1280, height: 800 },
    ]) {
      const { page } = await browser.open("/index.html", { viewport, answers: firstRun() });
      await shows(page, "Welcome to Morvel", "Step 1 of 5");
      await button(page, "Get started").click();
      await shows(page, "Plug in your Morvel", "Step 2 of 5");
      await push(page, "connection://status", connection(READY_DEVICE));
      await push(page, "connection://status", connection());
      await push(page, "connection://status", connection(READY_DEVICE));
      await until(async () => (await toastTitles(page)).length >= 2, "the connection notices");
      // Past the notices' entrance, where they come to rest.
      await untilSettled(page);
      assert.deepEqual(await coveredButtons(page), [], `nothing covered at ${viewport.width}x${viewport.height}`);
      for (const name of ["Back", "Continue"]) assert.equal(await inSight(button(page, name)), true, `${name} reachable`);
      if (viewport.width === 400) await screenshot(page, "walkthrough-notices-400x480");
      await page.close();
    }
  });
});
