import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { answer, calls, push, release, screenshot, startBrowser, until, untilWithClock } from "./harness.mjs";
import { activity, connection, device, diagnostics, updateStatus } from "./fixtures.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const DEVELOPER = { "morvel.developerMode": "true" };
const connected = (fields = {}) =>
  connection({ connection: "connected", connectionGeneration: 2, device: device(), capabilities: ["physicalInputV1", "mascotInteraction"], ...fields });
const callsOf = async (page, cmd) => (await calls(page)).filter((call) => call.cmd === cmd);
const toasts = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("[data-sonner-toast]")].map((node) => [
      node.querySelector("[data-title]")?.textContent,
      node.querySelector("[data-description]")?.textContent ?? null,
    ]),
  );

// The clipboard of a page served from a plain address is not there: a
// stand-in keeps what was written, taking the item's text as the platform
// does once it has resolved.
function fakeClipboard() {
  window.__copied = [];
  window.ClipboardItem = class {
    constructor(items) {
      this.items = items;
    }
    async getType(type) {
      return this.items[type];
    }
  };
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: {
      async write([item]) {
        const blob = await item.getType("text/plain");
        window.__copied.push(await blob.text());
      },
    },
  });
}

// What draws the focused element's ring, in the page: the element itself or
// the frame a panel lays over the part of it in sight; null with no ring.
function ringFinder() {
  const draws = (node) => getComputedStyle(node).boxShadow.includes("0px 0px 0px 2px");
  window.ringedBy = (node) => {
    if (draws(node)) return node;
    const frame = node.querySelector(":scope > [data-ring-frame]");
    return frame !== null && getComputedStyle(frame).display !== "none" && draws(frame) ? frame : null;
  };
}

async function openSettings(answers, options = {}) {
  const opened = await browser.open("/index.html", { viewport: { width: 1100, height: 900 }, init: fakeClipboard, ...options, answers });
  await opened.page.evaluate(ringFinder);
  await opened.page.getByRole("button", { name: "Settings" }).click();
  await opened.page.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
  return opened;
}

async function openTab(page, name) {
  await page.getByRole("tab", { name }).click();
  await page.getByRole("tab", { name, selected: true }).waitFor();
}

// Presses Tab until the control is focused: it is reached by keyboard.
async function tabTo(page, locator, what) {
  for (let step = 0; step < 40; step += 1) {
    if (await locator.evaluate((node) => node === document.activeElement)) return;
    await page.keyboard.press("Tab");
  }
  assert.fail(`${what} is not reached by Tab`);
}

describe("settings: updates", () => {
  it("says why updates are off, and offers a check only while idle", async () => {
    const { page, errors } = await openSettings({
      get_app_info: { value: { appVersion: "0.3.1" } },
      check_for_updates: { error: "the updater is busy" },
    });
    await page.evaluate(() => {
      window.__dialogRequests = 0;
      window.addEventListener("morvel:update-dialog", () => (window.__dialogRequests += 1));
    });
    await openTab(page, "Updates");
    const section = page.locator("[data-update-state]");
    const autoCheck = page.getByRole("switch", { name: /Check for updates automatically/ });
    const checkNow = page.getByRole("button", { name: "Check now" });
    const checked = "2026-01-05T09:03:07Z";
    const rows = [
      // status, reason line, controls enabled, status line
      [updateStatus({ state: "unsupported", lastChecked: checked }), "Automatic updates are not available on macOS yet.", false, ""],
      [updateStatus({ state: "disabled", reason: "noKey", lastChecked: checked }), "Updates are off in this build: it cannot verify them yet.", false, ""],
      [updateStatus({ state: "disabled", reason: "badEndpoint" }), "Updates are off in this build.", false, ""],
      [updateStatus({ state: "idle", lastChecked: checked }), null, true, "Morvel is up to date."],
      [updateStatus({ state: "idle", lastChecked: "not a date" }), null, true, ""],
      [updateStatus({ state: "checking" }), null, "switch only", "Checking…"],
    ];
    for (const [status, reason, enabled, line] of rows) {
      const what = JSON.stringify([status.state, status.reason, status.lastChecked]);
      await push(page, "updater://status", status);
      await until(async () => (await section.getAttribute("data-update-state")) === status.state && (await page.locator("[data-last-checked]").count()) === 1, what);
      await until(async () => (await page.getByText(reason ?? "Automatic updates", { exact: false }).count()) === (reason ? 1 : 0), `${what} reason`);
      assert.equal(await autoCheck.isDisabled(), enabled === false, `${what} switch`);
      assert.equal(await checkNow.isDisabled(), enabled !== true, `${what} check now`);
      assert.equal((await section.getByRole("status").textContent()).trim(), line, `${what} line`);
      const lastChecked = await page.locator("[data-last-checked]").textContent();
      if (status.lastChecked === checked) assert.match(lastChecked, /2026/, what);
      else assert.equal(lastChecked, "Not yet", what);
      if (status.state === "unsupported") await screenshot(page, "settings-updates-unsupported");
    }

    // A check's failure says nothing: the status event tells.
    await push(page, "updater://status", updateStatus({ state: "idle" }));
    await until(async () => !(await checkNow.isDisabled()), "Check now enabled");
    await checkNow.click();
    await until(async () => (await callsOf(page, "check_for_updates")).length === 1, "the check");
    await page.waitForTimeout(100);
    assert.deepEqual(await toasts(page), []);
    assert.equal(await page.getByRole("alert").count(), 0);

    // A release that failed to install stays on offer; the dialog opens on
    // request only.
    assert.equal(await page.getByText("0.3.1", { exact: true }).count(), 1, "the app's version");
    await push(page, "updater://status", updateStatus({ state: "failed", update: { version: "0.4.0", notes: "", date: null } }));
    await page.getByText("Morvel 0.4.0 is ready.").waitFor();
    await page.getByRole("button", { name: "View update" }).click();
    assert.equal(await page.evaluate(() => window.__dialogRequests), 1);
    await page.getByRole("dialog").waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("rings the panel, a stop while it holds no enabled control, whole inside the window however tall it is", async () => {
    // Where the focused element's ring lies, and the room the bars at the
    // window's top leave.
    const focused = (page) =>
      page.evaluate(() => {
        const node = document.activeElement;
        const boxOf = (each) => {
          const { left, top, right, bottom } = each.getBoundingClientRect();
          return { left, top, right, bottom };
        };
        const bars = [...document.querySelectorAll("header, [role=tablist]")].filter((bar) => getComputedStyle(bar).position === "sticky");
        const drawer = ringedBy(node);
        return {
          role: node.getAttribute("role"),
          panel: boxOf(node),
          ring: drawer && boxOf(drawer),
          room: { left: 0, top: Math.max(...bars.map((bar) => bar.getBoundingClientRect().bottom)), right: innerWidth, bottom: innerHeight },
          scrollY,
        };
      });
    // The ring, 2 pixels wide round what draws it, lies inside the room, round
    // the part of the panel in sight.
    const expectWhole = ({ role, panel, ring, room }, where) => {
      assert.equal(role, "tabpanel", where);
      assert.ok(ring, `a ring ${where}`);
      const near = (one, other, what) => assert.ok(Math.abs(one - other) < 0.5, `${what} ${where}: ${one} and ${other}`);
      near(ring.left, Math.max(panel.left, room.left + 2), "left");
      near(ring.right, Math.min(panel.right, room.right - 2), "right");
      near(ring.top, Math.max(panel.top, room.top + 2), "top");
      near(ring.bottom, Math.min(panel.bottom, room.bottom - 2), "bottom");
      assert.ok(ring.bottom > ring.top, `a ring round some of the panel ${where}`);
    };
    const sizes = [
      // window, whether the panel is taller than the room under the bars
      [{ width: 1100, height: 900 }, false],
      [{ width: 360, height: 420 }, true],
    ];
    for (const [viewport, taller] of sizes) {
      const where = `at ${viewport.width}x${viewport.height}`;
      const { page, errors } = await openSettings(
        { get_app_info: { value: { appVersion: "0.3.1" } }, get_update_status: { value: updateStatus({ state: "unsupported" }) } },
        { viewport },
      );
      await openTab(page, "Updates");
      await page.locator("[data-update-state=unsupported]").waitFor();
      await page.keyboard.press("Tab");
      const first = await until(async () => {
        const state = await focused(page);
        return state.role === "tabpanel" && state.ring !== null && state;
      }, `the panel ringed ${where}`);
      assert.equal(first.panel.bottom - first.panel.top > first.room.bottom - first.room.top, taller, `the panel's height ${where}`);
      expectWhole(first, where);
      // The ring follows the panel as keys scroll the page under it.
      if (taller) {
        await page.keyboard.press("PageDown");
        // Where the page comes to rest: it may scroll smoothly.
        await until(
          () =>
            page.evaluate(async (from) => {
              const frame = () => new Promise((done) => requestAnimationFrame(done));
              for (let last = scrollY, still = 0; still < 3; ) {
                await frame();
                if (scrollY === last) still += 1;
                else [last, still] = [scrollY, 0];
              }
              return scrollY > from;
            }, first.scrollY),
          `the page scrolled ${where}`,
        );
        expectWhole(await focused(page), `${where}, scrolled`);
      }
      // Focus that moves on takes the ring with it.
      await page.keyboard.press("Shift+Tab");
      await until(async () => (await focused(page)).role === "tab", `the tab focused ${where}`);
      assert.equal(await page.getByRole("tabpanel").evaluate((panel) => ringedBy(panel)), null, `the panel's ring ${where}`);
      assert.deepEqual(errors, []);
      await page.close();
    }
  });

  it("tells when the automatic-check setting could not change", async () => {
    const { page } = await openSettings({
      get_update_status: { value: updateStatus({ autoCheck: true }) },
      set_auto_update_check: { error: "settings could not be saved" },
    });
    await openTab(page, "Updates");
    const autoCheck = page.getByRole("switch", { name: /Check for updates automatically/ });
    await tabTo(page, autoCheck, "the automatic-check switch");
    await page.keyboard.press("Space");
    await page.getByRole("alert").filter({ hasText: "Could not change the update setting." }).waitFor();
    assert.deepEqual((await callsOf(page, "set_auto_update_check"))[0].args, { enabled: false });
    assert.equal(await autoCheck.getAttribute("aria-checked"), "true", "the status keeps its value");
    await page.close();
  });
});

describe("settings: general", () => {
  it("switches launch at login, follows its event and shows a refused change", async () => {
    const { page, errors } = await openSettings({
      get_startup_settings: { value: { launchAtLogin: false, platform: "macos" } },
      set_launch_at_login: { error: "could not write the login entry" },
    });
    const startup = page.getByRole("switch", { name: /Start with macOS/ });
    await startup.waitFor();
    await tabTo(page, startup, "the startup switch");
    await page.keyboard.press("Space");
    const alert = page.getByRole("alert").filter({ hasText: "Could not change the startup setting." });
    await alert.waitFor();
    assert.deepEqual((await callsOf(page, "set_launch_at_login"))[0].args, { enabled: true });
    assert.equal(await startup.getAttribute("aria-checked"), "false", "the last known value stays");
    await screenshot(page, "settings-startup-refused");

    await answer(page, "set_launch_at_login", { hold: true });
    await startup.click();
    assert.equal(await alert.count(), 0, "a new change clears the alert");
    await until(async () => await startup.isDisabled(), "disabled while the change is on its way");
    await release(page, "set_launch_at_login", { value: { launchAtLogin: true, platform: "macos" } });
    await until(async () => (await startup.getAttribute("aria-checked")) === "true" && !(await startup.isDisabled()), "the answer taken");

    await push(page, "startup://changed", { launchAtLogin: false, platform: "other" });
    const other = page.getByRole("switch", { name: /Start at login/ });
    await until(async () => (await other.count()) === 1 && (await other.getAttribute("aria-checked")) === "false", "the event followed");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("shows the startup alert when the first read fails, the chosen appearance, and the accessibility card only when it applies", async () => {
    const { page } = await openSettings({
      get_startup_settings: { error: "no login items here" },
      get_accessibility: { value: "missing" },
    });
    await page.getByRole("alert").filter({ hasText: "Could not change the startup setting." }).waitFor();
    assert.equal(await page.getByRole("switch", { name: /Start/ }).count(), 0);

    const appearance = page.getByRole("radiogroup", { name: "Appearance" });
    assert.equal(await appearance.getByRole("radio", { name: "System" }).getAttribute("aria-checked"), "true");
    await appearance.getByRole("radio", { name: "Dark" }).click();
    await until(
      () => page.evaluate(() => document.documentElement.classList.contains("dark") && localStorage.getItem("morvel.theme") === "dark"),
      "the dark appearance",
    );

    const card = page.locator("[data-accessibility-card]");
    await card.getByText("Not allowed").waitFor();
    assert.equal(await card.getByRole("button", { name: "Allow access" }).count(), 1);
    await answer(page, "get_accessibility", { value: "granted" });
    await card.getByText("Morvel can press keys for your shortcuts.").waitFor();
    assert.equal(await card.getByText("Allowed", { exact: true }).count(), 1);
    assert.equal(await card.getByRole("button").count(), 0);
    await answer(page, "get_accessibility", { value: "notApplicable" });
    await card.waitFor({ state: "detached" });
    await page.close();
  });
});

describe("settings: diagnostics", () => {
  const copied = (page) => page.evaluate(() => window.__copied);
  const copyStatus = (page) => page.locator("[data-copy-status]").textContent();

  it("shows the summary in developer mode and copies it without the generation", async () => {
    const { page, errors } = await openSettings(
      { get_connection_status: { value: connected() }, get_diagnostics: { value: diagnostics() } },
      { storage: DEVELOPER, clock: true },
    );
    await openTab(page, "Diagnostics");
    const groups = page.locator("[data-diagnostics-groups]");
    await groups.getByText("Morvel One").waitFor();
    const row = (label) => groups.locator("div", { has: page.locator("dt", { hasText: new RegExp(`^${label}$`) }) }).locator("dd");
    const expected = [
      ["Connected for", "1 h 2 min"],
      ["Device uptime", "1 min 5 s"],
      ["Free memory", "244.1 KiB"],
      ["Last reply", "200 ms ago"],
      ["Capabilities", "physicalInputV1, mascotInteraction"],
      ["App volume", "Not supported"],
      ["Input permission", "Needs permission"],
      ["Status", "Upgraded"],
      ["Identity source", "Chip (provisioned)"],
    ];
    for (const [label, value] of expected) assert.equal(await row(label).textContent(), value, label);
    assert.equal(await row("Hardware revision").locator("[aria-label]").getAttribute("aria-label"), "Unknown. This unit has not been provisioned with a hardware revision.");
    assert.equal(await row("Round trip").locator("[aria-label]").getAttribute("aria-label"), "Unknown. The device has not replied yet.");

    await page.getByRole("button", { name: "Copy diagnostics" }).click();
    await until(async () => (await copyStatus(page)) === "Copied", "Copied");
    const record = diagnostics();
    delete record.connection.generation;
    record.internals = { kind: "unavailable" };
    assert.deepEqual(await copied(page), [JSON.stringify(record, null, 2)]);
    await screenshot(page, "settings-diagnostics");
    await page.clock.runFor(2000);
    await until(async () => (await copyStatus(page)) === "", "the status cleared after 2 s");

    // Device rows go with the device; the new connection is read at once.
    await answer(page, "get_diagnostics", { value: diagnostics({ generation: 3, state: "disconnected" }) });
    await push(page, "connection://status", connection({ connectionGeneration: 3 }));
    await groups.getByText("Connect your Morvel to see device details.").waitFor();
    await until(async () => (await row("State").textContent()) === "disconnected", "the new reading");
    assert.equal(await row("Product").count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("gives up a copy whose connection moved between the press and the answer", async () => {
    const { page } = await openSettings(
      { get_connection_status: { value: connected() }, get_diagnostics: { value: diagnostics() } },
      { storage: DEVELOPER, clock: true },
    );
    await openTab(page, "Diagnostics");
    const copy = page.getByRole("button", { name: "Copy diagnostics" });
    await until(async () => !(await copy.isDisabled()), "a reading");
    // The event comes on its own, or in the same task as the answer, before
    // the page has rendered what it says.
    const cases = [
      ["a connection event meanwhile", connected({ connectionGeneration: 3 }), diagnostics()],
      ["a connection event not yet shown", connected({ connectionGeneration: 4 }), diagnostics({ generation: 3 }), { unshown: true }],
      ["an answer for another connection", null, diagnostics({ generation: 5 })],
    ];
    let generation = 2;
    for (const [what, event, reply, { unshown = false } = {}] of cases) {
      await answer(page, "get_diagnostics", { value: diagnostics({ generation }) });
      // The poll reads a second after its last answer; the last case's
      // status goes 2 s after it came, so this case's is its own.
      const ready = async () => !(await copy.isDisabled()) && (await copyStatus(page)) === "";
      await untilWithClock(page, ready, `${what}: a reading and no status`, { step: 1000 });
      await answer(page, "get_diagnostics", { hold: true });
      await copy.click();
      await until(async () => page.evaluate(() => (window.__fake.held.get_diagnostics ?? []).length > 0), `${what}: the copy's read`);
      if (unshown) {
        await page.evaluate(([body, reply]) => {
          window.__MORVEL__.dispatch("connection://status", body);
          window.__fake.held.get_diagnostics.shift()(reply);
        }, [event, { value: reply }]);
      } else {
        if (event) await push(page, "connection://status", event);
        await release(page, "get_diagnostics", { value: reply });
      }
      if (event) generation = event.connectionGeneration;
      await until(async () => (await copyStatus(page)) === "Could not copy", what);
      await page.evaluate(() => {
        for (const waiting of window.__fake.held.get_diagnostics ?? []) waiting({ value: null });
        window.__fake.held.get_diagnostics = [];
      });
    }
    assert.deepEqual(await copied(page), []);
    await page.close();
  });

  it("shows only the heading, the copy and the failure line outside developer mode", async () => {
    const { page } = await openSettings(
      { get_connection_status: { value: connected() }, get_diagnostics: { value: diagnostics() } },
      { clock: true },
    );
    await openTab(page, "Diagnostics");
    const copy = page.getByRole("button", { name: "Copy diagnostics" });
    await until(async () => !(await copy.isDisabled()), "a reading");
    assert.equal(await page.locator("[data-diagnostics-groups]").count(), 0);
    await copy.click();
    await until(async () => (await copied(page)).length === 1, "the copy");
    assert.equal("internals" in JSON.parse((await copied(page))[0]), false);

    await answer(page, "get_diagnostics", { error: "diagnostics lock poisoned" });
    await page.clock.runFor(1000);
    await page.getByText("Diagnostics are unavailable right now.").waitFor();
    await answer(page, "get_diagnostics", { value: diagnostics() });
    await page.clock.runFor(1000);
    await until(async () => (await page.getByText("Diagnostics are unavailable right now.").count()) === 0, "the line gone again");
    await page.close();
  });
});

describe("settings: developer tools", () => {
  it("merges the first read under live entries, and filters and searches them", async () => {
    const { page, errors } = await openSettings({ get_activity_log: { hold: true } }, { storage: DEVELOPER });
    await openTab(page, "Developer");
    await page.getByRole("tab", { name: "Activity", selected: true }).waitFor();
    await page.getByText("Live", { exact: true }).waitFor();
    assert.deepEqual((await callsOf(page, "get_activity_log"))[0].args, { limit: 256 });

    await push(page, "activity-log://event", activity(7, { summary: "Opened as it happened" }));
    await push(page, "activity-log://event", activity(8, { type: "connectionAttempted", summary: "Opening the serial port", metadata: { connection: "connecting", retryCount: 2, elapsedMs: 0 } }));
    // Not field-checked: odd fields show as they can.
    await push(page, "activity-log://event", { id: 9, type: "configSaved", at: 12, summary: null, severity: "loud", source: "elsewhere", metadata: "none" });
    await release(page, "get_activity_log", {
      value: [
        activity(5, { severity: "warning", source: "device", type: "deviceBusy", summary: "Device busy" }),
        activity(6, { type: "connectionAttempted", summary: "Trying again", severity: "error" }),
        activity(7, { summary: "Opened as read later" }),
      ],
    });
    const log = page.getByRole("log", { name: "Session activity log" });
    const rows = log.locator("tbody tr");
    await until(async () => (await rows.count()) === 5, "five rows");
    const firstCells = await rows.evaluateAll((trs) => trs.map((tr) => tr.cells[1].innerText.split("\n")[0]));
    assert.deepEqual(firstCells, ["Config saved", "Connection attempted", "Connection opened", "Connection attempted", "Device busy"]);
    assert.match(await rows.nth(2).textContent(), /Opened as it happened/);
    assert.doesNotMatch(await log.textContent(), /read later/);
    assert.match(await rows.nth(1).textContent(), /connection connecting.*retry 2/);
    assert.deepEqual(await log.getByRole("columnheader").allTextContents(), ["Time", "Event", "Source", "Result", "Details"]);
    await page.getByText("5 of 5").waitFor();
    await screenshot(page, "settings-activity-log");

    const filters = page.getByRole("group", { name: "Activity log filters" });
    const search = filters.getByRole("searchbox", { name: "Search activity" });
    await search.fill("attempt");
    await until(async () => (await rows.count()) === 2, "the search");
    await filters.getByRole("radiogroup", { name: "Severity" }).getByRole("radio", { name: "Error" }).click();
    await until(async () => (await rows.count()) === 1, "severity and search");
    await filters.getByRole("combobox", { name: "Source" }).selectOption("device");
    await page.getByText("No session activity matches these filters.").waitFor();
    await page.getByRole("button", { name: "Clear filters" }).click();
    await until(async () => (await rows.count()) === 5, "the filters cleared");
    assert.equal(await search.inputValue(), "");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("plays reactions only with the mascot capability and shows the core's refusal", async () => {
    const { page } = await openSettings(
      {
        get_connection_status: { value: connected({ capabilities: ["physicalInputV1"] }) },
        play_mascot_action: { error: "Reactions are unavailable on this device." },
      },
      { storage: DEVELOPER },
    );
    await openTab(page, "Developer");
    await openTab(page, "Social reactions");
    await page.getByText("Reactions are unavailable for the current device session.").waitFor();
    await push(page, "connection://status", connected());
    const buttons = page.locator("[data-reactions] button");
    await until(async () => (await buttons.count()) === 5, "the five reactions");
    assert.deepEqual(await buttons.allTextContents(), ["Greet", "Pet", "Tickle", "Surprise", "Comfort"]);
    await page.getByRole("button", { name: "Greet" }).click();
    await until(async () => (await toasts(page)).length === 1, "the toast");
    assert.deepEqual(await toasts(page), [["Morvel could not play that reaction.", "Reactions are unavailable on this device."]]);
    assert.deepEqual((await callsOf(page, "play_mascot_action"))[0].args, { action: "greet" });

    // Switched off and on again, the tools open on the activity log.
    const mode = page.getByRole("switch", { name: /Developer mode/ });
    await tabTo(page, mode, "the developer-mode switch");
    await page.keyboard.press("Space");
    await page.getByText(/What developer mode shows\. Turn it on/).waitFor();
    await page.keyboard.press("Space");
    await page.getByRole("tab", { name: "Activity", selected: true }).waitFor();
    await page.close();
  });

  it("stops Tab at a tool's panel, with its ring, only while the panel holds no control of its own", async () => {
    const { page, errors } = await openSettings(
      { get_connection_status: { value: connected({ capabilities: ["physicalInputV1"] }) } },
      { storage: DEVELOPER },
    );
    await openTab(page, "Developer");
    const tabFrom = async (tab) => {
      await openTab(page, tab);
      await page.keyboard.press("Tab");
      return page.evaluate(() => {
        const node = document.activeElement;
        return {
          role: node.getAttribute("role") ?? node.tagName,
          name: node.getAttribute("role") === "tabpanel" ? null : node.textContent.trim(),
          ring: node.matches(":focus-visible") && ringedBy(node) !== null,
        };
      });
    };
    // The activity log holds its filters: Tab goes from its tab to the first.
    assert.deepEqual(await tabFrom("Activity"), { role: "radio", name: "All", ring: true });
    // Reactions the device cannot play leave their panel only text: the
    // panel itself is the stop, and shows it.
    await openTab(page, "Social reactions");
    await page.getByText("Reactions are unavailable for the current device session.").waitFor();
    assert.deepEqual(await tabFrom("Social reactions"), { role: "tabpanel", name: null, ring: true });
    // Once the device can play them, the panel holds their buttons.
    await push(page, "connection://status", connected());
    await until(async () => (await page.locator("[data-reactions] button").count()) === 5, "the five reactions");
    assert.deepEqual(await tabFrom("Social reactions"), { role: "BUTTON", name: "Greet", ring: true });
    assert.deepEqual(errors, []);
    await page.close();
  });
});
