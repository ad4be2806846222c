import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { answer, calls, push, release, screenshot, startBrowser, until, untilWithClock } from "./harness.mjs";
import { config, connection, desk, device } from "./fixtures.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const ALL = ["physicalInputV1", "buttonInputV1", "doublePressV1", "deskStatusV1", "idleLifeV1", "mascotInteraction"];
const connected = (fields = {}) => connection({ connection: "connected", connectionGeneration: 2, device: device(), capabilities: ALL, ...fields });
const callsOf = async (page, cmd) => (await calls(page)).filter((call) => call.cmd === cmd);
const toastTitles = (page) => page.evaluate(() => [...document.querySelectorAll("[data-sonner-toast] [data-title]")].map((node) => node.textContent));

// The page sees its window hidden or shown, as the web view tells it.
const setVisibility = (page, state) =>
  page.evaluate((value) => {
    Object.defineProperty(document, "visibilityState", { value, configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
  }, state);

async function openHome(answers, options = {}) {
  const opened = await browser.open("/index.html", { viewport: { width: 1024, height: 900 }, ...options, answers });
  await opened.page.locator("nav").waitFor();
  return opened;
}

describe("home", () => {
  it("chooses its hero by what is known of the device, then the connection", async () => {
    const { page, errors } = await openHome({ get_desk_status: { value: desk() } });
    const hero = page.locator("[data-hero]");
    const rows = [
      [connection(), "disconnected", "Plug in your Morvel"],
      [connected({ device: device({ identity: null }) }), "readingIdentity", "Reading device identity…"],
      [connected({ device: device({ identity: { product: "X", board: "Y", hwRev: null, source: "chip", known: false } }) }), "unsupported", "This device is not supported by this app"],
      [connected({ capabilities: ["productIdentityV1"] }), "attention", "Device firmware needs attention"],
      [connected(), "connected", "Morvel is ready"],
      [connection({ connection: "connecting", retryCount: 0 }), "connecting", "Connecting to Morvel…"],
      [connection({ connection: "error" }), "reconnecting", "Reconnecting…"],
      [connection({ connection: "incompatible", incompatibleReason: "Protocol 1.0 is newer than this app." }), "incompatible", "Morvel needs a firmware update"],
    ];
    for (const [status, kind, heading] of rows) {
      await push(page, "connection://status", status);
      await until(async () => (await hero.getAttribute("data-hero")) === kind, kind);
      assert.equal(await page.locator("[data-hero] h2").first().textContent(), heading, kind);
    }
    assert.match(await hero.textContent(), /Protocol 1\.0 is newer than this app\./);
    assert.equal(await page.getByRole("button", { name: "Open Device" }).count(), 1);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("shows the view and offers to change it only with the desk status capability", async () => {
    const { page } = await openHome({ get_desk_status: { value: desk({ mode: "clock" }) }, get_connection_status: { value: connected() } });
    await page.getByText("Morvel is ready").waitFor();
    assert.match(await page.locator("[data-hero] dl").textContent(), /ShowingClock/);
    // Link health is for developer mode only, and nothing reads it otherwise.
    assert.equal(await page.locator("[data-link-health]").count(), 0);
    assert.equal((await callsOf(page, "get_diagnostics")).length, 0);
    await page.getByRole("button", { name: "Change view" }).click();
    await page.getByRole("tab", { name: "Show now", selected: true }).waitFor();
    await page.getByRole("button", { name: "Home" }).click();

    await push(page, "connection://status", connected({ capabilities: ["physicalInputV1", "buttonInputV1"] }));
    await until(async () => (await page.getByRole("button", { name: "Change view" }).count()) === 0, "no Change view");
    assert.doesNotMatch(await page.locator("[data-hero] dl").textContent(), /Showing/);
    await screenshot(page, "home-connected");
    await page.close();
  });

  it("colours the load by its thresholds and the high-load flag", async () => {
    const { page } = await openHome({ get_desk_status: { value: desk() } });
    const tone = (id) => page.locator(`[data-load=${id}]`).getAttribute("data-tone");
    for (const [cpu, highLoad, expected] of [[74, false, "normal"], [75, false, "warning"], [90, false, "danger"], [10, true, "danger"], [null, false, "normal"]]) {
      await push(page, "desk://status", desk({ cpuPercent: cpu, highLoad, ramPercent: 89 }));
      await until(async () => (await tone("cpu")) === expected, `cpu ${cpu} ${highLoad}`);
      assert.equal(await tone("memory"), "warning");
      assert.equal(await page.getByText("High load").count(), highLoad ? 1 : 0);
    }
    // A missing reading is "Unknown" with its reason, reachable by keyboard.
    const unknown = page.locator("[data-load=cpu] [aria-label]");
    assert.equal(await unknown.getAttribute("aria-label"), "Unknown. Not measured yet. The first reading arrives within a few seconds.");
    assert.equal(await unknown.getAttribute("tabindex"), "0");
    await page.close();
  });

  it("keeps keyboard focus on an Unknown whose value arrives, and Tab goes on from there", async () => {
    // The last action's help below holds a stop after every reading.
    const unread = {
      cpuPercent: null,
      ramPercent: null,
      volumePercent: null,
      muted: null,
      media: null,
      mediaTitle: null,
      mediaArtist: null,
      lastAction: { action: "shortcut", result: "error", permissionRequired: true },
    };
    const { page, errors } = await openHome({ get_desk_status: { value: desk(unread) }, get_accessibility: { value: "missing" } });
    // Each "Unknown" on Home in the Tab order: where it lies, the reading
    // that arrives and what it then shows.
    const rows = [
      ["[data-load=cpu]", { cpuPercent: 42 }, "42%"],
      ["[data-load=memory]", { ramPercent: 61 }, "61%"],
      ["[data-load=volume] > span:not([data-mute])", { volumePercent: 30 }, "30%"],
      ["[data-mute]", { muted: false }, "Sound on"],
      ["[data-now-playing] > div", { media: "playing" }, "Playing"],
      ["[data-now-playing] > p:nth-of-type(1)", { mediaTitle: "Song" }, "Song"],
      ["[data-now-playing] > p:nth-of-type(2)", { mediaArtist: "Band" }, "Band"],
    ];
    const UNKNOWN = "[aria-label^='Unknown. ']";
    for (const [where, reading, text] of rows) {
      await push(page, "desk://status", desk(unread));
      await until(async () => (await page.locator(`main ${UNKNOWN}`).count()) === rows.length, `every reading unknown before ${where}`);
      // Tab from the page's title to the line's "Unknown", as a reader does.
      await page.locator("[data-page-title]").click();
      const unknown = page.locator(`${where} ${UNKNOWN}`);
      for (let tabs = 0; !(await unknown.evaluate((node) => node === document.activeElement)); tabs += 1) {
        assert.ok(tabs < 20, `Tab never reached the Unknown in ${where}`);
        await page.keyboard.press("Tab");
      }
      const held = await unknown.elementHandle();
      const tips = page.locator("[role=tooltip]");
      // The stops on either side of it, as Tab and Shift+Tab find them.
      const focused = () => page.evaluateHandle(() => document.activeElement);
      const isFocused = (handle) => handle.evaluate((node) => node === document.activeElement);
      await page.keyboard.press("Shift+Tab");
      const before = await focused();
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      const after = await focused();
      await page.keyboard.press("Shift+Tab");
      assert.ok(await isFocused(held), `Tab and Shift+Tab round the Unknown in ${where} came back to it`);
      await until(async () => (await tips.count()) > 0, `the reason beside the Unknown in ${where}`);

      await push(page, "desk://status", desk({ ...unread, ...reading }));
      await until(async () => (await page.locator(where).textContent()).includes(text), `${text} in ${where}`);
      // The reason goes with the Unknown.
      await until(async () => (await tips.count()) === 0, `no reason beside ${text} in ${where}`);
      const focus = await held.evaluate((node) => ({
        kept: node === document.activeElement,
        text: node.textContent,
        ring: node.matches(":focus-visible") && getComputedStyle(node).boxShadow.includes("0px 0px 0px 2px"),
        on: document.activeElement.outerHTML.slice(0, 80),
      }));
      assert.ok(focus.kept, `focus left ${where} for ${focus.on} as ${text} arrived`);
      assert.equal(focus.text, text, where);
      assert.ok(focus.ring, `no ring round ${text} in ${where}`);
      if (where === rows[0][0]) await screenshot(page, "home-focus-kept-on-a-value-that-arrived");
      // Tab goes on to the stop after it, and Shift+Tab from there back to
      // the one before it: the value, shown plain now, is no stop.
      await page.keyboard.press("Tab");
      assert.ok(await isFocused(after), `Tab from ${text} in ${where} went to ${await page.evaluate(() => document.activeElement.outerHTML.slice(0, 80))}`);
      await page.keyboard.press("Shift+Tab");
      assert.ok(await isFocused(before), `Shift+Tab past ${where} went to ${await page.evaluate(() => document.activeElement.outerHTML.slice(0, 80))}`);
      assert.equal(await page.locator(`${where} [tabindex]`).count(), 0, `${text} in ${where} shown plain`);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("draws no reading while the window is hidden, and the newest when it shows", async () => {
    const { page } = await openHome({ get_desk_status: { value: desk({ cpuPercent: 10 }) } });
    const tone = () => page.locator("[data-load=cpu]").getAttribute("data-tone");
    await until(async () => (await tone()) === "normal", "the fetched reading");
    await setVisibility(page, "hidden");
    await push(page, "desk://status", desk({ cpuPercent: 95 }));
    await push(page, "desk://status", desk({ cpuPercent: 80 }));
    // Time for the page to draw, had it drawn.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 300))));
    assert.equal(await tone(), "normal");
    await setVisibility(page, "visible");
    await until(async () => (await tone()) === "warning", "the newest reading on showing");
    await page.close();
  });

  it("shows the stale note after Allow when the permission is still off on return", async () => {
    const { page } = await openHome({
      get_desk_status: { value: desk({ lastAction: { action: "shortcut", result: "error", permissionRequired: true } }) },
      get_accessibility: { value: "missing" },
      request_accessibility: { value: "missing" },
    }, { clock: true });
    await page.getByText("Allow Accessibility access").waitFor();
    // A periodic "missing" alone never makes it stale.
    const reads = (await callsOf(page, "get_accessibility")).length;
    await page.clock.runFor(1200);
    await until(async () => (await callsOf(page, "get_accessibility")).length > reads, "a periodic read");
    assert.equal(await page.locator("[data-stale-note]").count(), 0);
    await page.getByRole("button", { name: "Allow access" }).click();
    await until(async () => (await callsOf(page, "mark_accessibility_asked")).length > 0, "the ask marked");
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.locator("[data-stale-note]").waitFor();
    assert.match(await page.locator("[data-stale-note]").textContent(), /Still showing as off\?/);
    await answer(page, "get_accessibility", { value: "granted" });
    await untilWithClock(page, async () => (await page.getByText("Allow Accessibility access").count()) === 0, "the help gone once granted", { step: 1000 });
    await page.close();
  });
});

describe("accessibility watch", () => {
  it("reads the permission once a second while it is missing, and no more once it does not apply", async () => {
    const { page } = await openHome(
      {
        get_desk_status: { value: desk({ lastAction: { action: "shortcut", result: "error", permissionRequired: true } }) },
        get_accessibility: { value: "missing" },
      },
      { clock: true },
    );
    await page.getByText("Allow Accessibility access").waitFor();
    const reads = async () => (await callsOf(page, "get_accessibility")).length;
    const first = await reads();
    await page.clock.runFor(3050);
    await until(async () => (await reads()) === first + 3, "three more reads");

    await answer(page, "get_accessibility", { value: "notApplicable" });
    await page.clock.runFor(1000);
    await until(async () => (await page.getByText("Allow Accessibility access").count()) === 0, "the help gone");
    const last = await reads();
    await page.clock.runFor(5000);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.waitForTimeout(100);
    assert.equal(await reads(), last, "neither polled nor read again on return");
    await page.close();
  });
});

describe("accessibility actions", () => {
  it("says when System Settings or the reset fail, and a reset that works clears the stale note", async () => {
    const { page } = await openHome({
      get_desk_status: { value: desk({ lastAction: { action: "shortcut", result: "error", permissionRequired: true } }) },
      get_accessibility: { value: "missing" },
      request_accessibility: { value: "missing" },
      open_accessibility_settings: { error: "no such pane" },
      reset_accessibility: { error: "tccutil failed" },
    });
    await page.getByRole("button", { name: "Open System Settings" }).click();
    await until(async () => (await toastTitles(page)).includes("System Settings could not be opened."), "the settings toast");

    // Asked already, so a "missing" on return is stale.
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.locator("[data-stale-note]").waitFor();
    const reset = page.getByRole("button", { name: "Reset and ask again" });
    await reset.click();
    await until(
      async () => (await toastTitles(page)).includes("The old approval could not be reset. Remove Morvel from the list by hand, then add it again."),
      "the reset toast",
    );
    assert.equal(await page.locator("[data-stale-note]").count(), 1, "still stale after a failed reset");
    await until(async () => !(await reset.isDisabled()), "not busy again");

    await answer(page, "reset_accessibility", { value: "missing" });
    await reset.click();
    await until(async () => (await page.locator("[data-stale-note]").count()) === 0, "the note gone");
    assert.equal((await callsOf(page, "reset_accessibility")).length, 2);
    await page.close();
  });
});

describe("product art", () => {
  // A one-pixel picture, and one whose bytes are no picture at all.
  const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGOo/XTkPwAHVgMzlBdAJwAAAABJRU5ErkJggg==";
  const BROKEN = "data:image/png;base64,AAAAAAAA";
  const withPicture = (art) => connected({ device: device({ presentation: { displayName: "Morvel One", model: "M1", art, controlLayout: null } }) });

  it("shows the product's picture and hides one that fails to load", async () => {
    const { page } = await openHome({ get_desk_status: { value: desk() }, get_connection_status: { value: withPicture("one") }, get_product_art: { value: PIXEL } });
    const art = page.getByRole("img", { name: "Morvel One · M1" });
    await art.locator("img").waitFor();
    assert.equal(await art.locator("img").evaluate((img) => img.naturalWidth), 1);
    assert.deepEqual((await callsOf(page, "get_product_art")).map((call) => call.args), [{ product: "one" }]);

    await answer(page, "get_product_art", { value: BROKEN });
    // The failing picture is put up, then taken down once it fails.
    await page.evaluate((broken) => {
      new MutationObserver(() => {
        if (document.querySelector(`img[src="${broken}"]`)) window.__brokenShown = true;
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    }, BROKEN);
    await push(page, "connection://status", withPicture("two"));
    await until(async () => (await page.evaluate(() => window.__brokenShown === true)) && (await art.locator("img").count()) === 0 && (await art.locator("svg").count()) === 1, "the failing picture replaced by the neutral icon");
    assert.deepEqual((await callsOf(page, "get_product_art")).map((call) => call.args), [{ product: "one" }, { product: "two" }]);
    await page.close();
  });

  it("keeps the drawing still when the system asks for reduced motion", async () => {
    const { page } = await openHome({ get_desk_status: { value: desk() }, get_connection_status: { value: connected() } });
    const knob = page.locator("[data-hero] .device-visual__knob");
    await knob.waitFor();
    const duration = () => knob.evaluate((node) => getComputedStyle(node).transitionDuration);
    assert.equal(await duration(), "0.3s");
    await page.emulateMedia({ reducedMotion: "reduce" });
    await until(async () => (await duration()) === "0s", "no transition");
    await page.close();
  });
});

describe("link health", () => {
  const diagnostics = (generation, state, reconnects) => ({
    versions: { app: "0.3.1", firmware: null, protocol: "0.3", negotiatedMinor: null, capabilities: [], deviceHash: null, identity: null },
    connection: { generation, state, connectedForSecs: null, reconnects, retryCount: 0, lastPongAgeMs: null, rttMs: null },
    health: { deviceUptimeMs: null, freeBytes: null, malformedFrames: 0, sequenceGaps: 0, deviceErrors: 0 },
    host: { systemVolume: "available", appVolume: "unsupported", media: "observable", focus: "detecting", inputPermission: "granted" },
    config: { status: "ok", schemaVersion: 3, customBindings: 0, macros: 0 },
  });

  it("keeps only readings of the connection shown, polling once a second", async () => {
    const { page } = await openHome(
      { get_connection_status: { value: connected() }, get_diagnostics: { value: diagnostics(1, "connected", 4) } },
      { storage: { "morvel.developerMode": "true" } },
    );
    const card = page.locator("[data-link-health]");
    await card.waitFor();
    await until(async () => (await callsOf(page, "get_diagnostics")).length >= 2, "a second read");
    assert.equal(await card.locator("[aria-label^='Unknown. ']").count(), 3, "an older session's reading is not shown");
    await answer(page, "get_diagnostics", { value: diagnostics(2, "connected", 4) });
    await until(async () => /Total reconnects4/.test(await card.textContent()), "the current reading");
    assert.match(await card.textContent(), /Link stateConnected/);
    await page.close();
  });

  it("reads nothing while the window is hidden", async () => {
    const { page } = await openHome(
      { get_connection_status: { value: connected() }, get_diagnostics: { value: diagnostics(2, "connected", 1) } },
      { storage: { "morvel.developerMode": "true" }, clock: true },
    );
    const reads = async () => (await callsOf(page, "get_diagnostics")).length;
    await until(async () => (await reads()) === 1, "the first read");
    await setVisibility(page, "hidden");
    await page.clock.runFor(5000);
    assert.equal(await reads(), 1);
    await setVisibility(page, "visible");
    await until(async () => (await reads()) === 2, "read again on showing");
    await page.close();
  });

  it("reads again a second after the last answer, never while one is out, and stops with the page", async () => {
    const { page } = await openHome(
      { get_connection_status: { value: connected() }, get_diagnostics: { hold: true } },
      { storage: { "morvel.developerMode": "true" }, clock: true },
    );
    await page.locator("[data-link-health]").waitFor();
    const reads = async () => (await callsOf(page, "get_diagnostics")).length;
    await until(async () => (await reads()) === 1, "the first read");
    await page.clock.runFor(5000);
    assert.equal(await reads(), 1, "no second read while the first is out");
    await release(page, "get_diagnostics", { value: diagnostics(2, "connected", 1) });
    await until(async () => /Total reconnects1/.test(await page.locator("[data-link-health]").textContent()), "the answer shown");
    await page.clock.runFor(900);
    assert.equal(await reads(), 1, "not before a second has passed");
    await page.clock.runFor(200);
    await until(async () => (await reads()) === 2, "the next read");

    await page.getByRole("button", { name: "Display" }).click();
    await release(page, "get_diagnostics", { value: diagnostics(2, "connected", 1) });
    await page.clock.runFor(5000);
    assert.equal(await reads(), 2, "no reads once Home is left");
    await page.close();
  });
});

describe("display", () => {
  async function openDisplay(answers, options) {
    const opened = await openHome({ get_connection_status: { value: connected() }, get_desk_status: { value: desk() }, ...answers }, options);
    await opened.page.getByRole("button", { name: "Display" }).click();
    return opened;
  }
  const checked = (page, group) => page.getByRole("radiogroup", { name: group }).locator("[role=radio][aria-checked=true]").textContent();

  it("swaps the two views when the double-press view becomes the default, and keeps the newest revision", async () => {
    const { page } = await openDisplay({
      get_config: { value: config({ revision: 8, display: { defaultView: "buddy", secondaryView: "clock", brightness: 3 } }) },
      set_display_settings: { hold: true },
    });
    await until(async () => /Buddy/.test(await checked(page, "Default view")), "the default view");
    // An older revision is ignored; an equal one replaces the held record.
    await push(page, "config://changed", config({ revision: 7, display: { defaultView: "volume", secondaryView: "clock", brightness: 3 } }));
    await page.waitForTimeout(100);
    assert.match(await checked(page, "Default view"), /Buddy/);
    await push(page, "config://changed", config({ revision: 8, display: { defaultView: "media", secondaryView: "clock", brightness: 3 } }));
    await until(async () => /Media/.test(await checked(page, "Default view")), "revision 8 replaces");
    assert.equal(await page.getByRole("radiogroup", { name: "Double press shows" }).getByRole("radio", { name: /Media/ }).isDisabled(), true);

    await page.getByRole("radiogroup", { name: "Default view" }).getByRole("radio", { name: /Clock/ }).click();
    assert.deepEqual((await callsOf(page, "set_display_settings"))[0].args, { defaultView: "clock", secondaryView: "media" });
    assert.match(await checked(page, "Default view"), /Clock/, "shown at once");
    assert.match(await checked(page, "Double press shows"), /Media/);
    // The next revision replaces the optimistic value.
    await push(page, "config://changed", config({ revision: 9, display: { defaultView: "system", secondaryView: "clock", brightness: 3 } }));
    await until(async () => /System/.test(await checked(page, "Default view")), "revision 9");
    await release(page, "set_display_settings", { value: config({ revision: 9 }) });
    await page.close();
  });

  it("expires a show-now request at 4 s and ends a confirmed one at once", async () => {
    const { page } = await openDisplay({}, { clock: true });
    await page.getByRole("tab", { name: "Show now" }).click();
    const group = page.getByRole("radiogroup", { name: "Show now" });
    await group.getByRole("radio", { name: /Clock/ }).click();
    assert.deepEqual((await callsOf(page, "set_display_mode"))[0].args, { mode: "clock" });
    await page.locator("[data-show-now=applying]").waitFor();
    await page.clock.runFor(3999);
    assert.equal(await page.locator("[data-show-now=applying]").count(), 1);
    await page.clock.runFor(1);
    await until(async () => (await page.locator("[data-show-now=applying]").count()) === 0, "the request expired");
    assert.match(await checked(page, "Show now"), /Buddy/);

    await group.getByRole("radio", { name: /Media/ }).click();
    await page.locator("[data-show-now=applying]").waitFor();
    await push(page, "desk://status", desk({ mode: "media" }));
    await until(async () => (await page.locator("[data-show-now=applying]").count()) === 0, "confirmed");
    assert.match(await group.getByRole("radio", { name: /Media/ }).textContent(), /On device/);
    await screenshot(page, "display-show-now");
    await page.close();
  });

  it("ends a show-now request when a new session begins", async () => {
    const { page } = await openDisplay({}, { clock: true });
    await page.getByRole("tab", { name: "Show now" }).click();
    await page.getByRole("radiogroup", { name: "Show now" }).getByRole("radio", { name: /Clock/ }).click();
    await page.locator("[data-show-now=applying]").waitFor();
    await push(page, "connection://status", connected({ connectionGeneration: 3 }));
    await until(async () => (await page.locator("[data-show-now=applying]").count()) === 0, "the request ended");
    await page.close();
  });

  it("marks as saved only what the connected device does not use", async () => {
    const { page } = await openDisplay({ get_config: { value: config({ revision: 3 }) } });
    // The titles of the cards on every tab that carry the note.
    const marked = async () => {
      const titles = [];
      for (const tab of ["Views", "Brightness", "Buddy"]) {
        await page.getByRole("tab", { name: tab }).click();
        await page.getByRole("tabpanel").locator("h2").first().waitFor();
        titles.push(
          ...(await page.evaluate(() =>
            [...document.querySelectorAll("[role=tabpanel] *")]
              .filter((node) => node.childElementCount === 0 && node.textContent === "Saved only")
              .map((note) => {
                let card = note;
                while (!card.querySelector("h2")) card = card.parentElement;
                return card.querySelector("h2").textContent;
              }),
          )),
        );
      }
      return titles;
    };
    const rows = [
      [connected(), []],
      [connected({ capabilities: [] }), ["Default view", "Double press shows", "Brightness", "Buddy"]],
      [connected({ capabilities: ["deskStatusV1", "physicalInputV1", "buttonInputV1"] }), ["Double press shows", "Brightness", "Buddy"]],
      [connected({ capabilities: ["idleLifeV1"] }), ["Default view", "Double press shows"]],
      [connected({ capabilities: ["mascotInteraction"] }), ["Default view", "Double press shows", "Brightness"]],
      // Only a device that is there and known is spoken of.
      [connected({ capabilities: [], device: device({ identity: { product: "X", board: "Y", hwRev: null, source: "chip", known: false } }) }), []],
      [connection(), []],
    ];
    for (const [status, expected] of rows) {
      await push(page, "connection://status", status);
      const what = JSON.stringify(status.capabilities);
      await until(async () => JSON.stringify(await marked()) === JSON.stringify(expected), what);
      assert.deepEqual(await marked(), expected, what);
    }
    await page.close();
  });

  it("moves the clock preview on every 15 s", async () => {
    const start = new Date(2026, 0, 5, 9, 3, 50);
    const { page } = await openDisplay({ get_config: { value: config({ revision: 3 }) } }, { clock: start });
    const preview = () => page.getByRole("radiogroup", { name: "Default view" }).getByRole("radio", { name: /Clock/ }).textContent();
    await until(async () => /09:03/.test(await preview()), "the time it opened at");
    await page.clock.runFor(14_000);
    assert.match(await preview(), /09:03/, "not read again before 15 s");
    await page.clock.runFor(1_100);
    await until(async () => /09:04/.test(await preview()), "read again at 15 s");
    await page.close();
  });

  it("reaches every card, step and switch by keyboard, arrows moving inside a group", async () => {
    const { page } = await openDisplay({ get_config: { value: config({ revision: 3 }) } });
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent);
    await page.getByRole("radiogroup", { name: "Default view" }).getByRole("radio", { name: /Buddy/ }).focus();
    // The group moves focus a moment after the key.
    await page.keyboard.press("ArrowRight");
    await until(async () => /Clock$/.test(await focused()), "Clock focused");
    await page.keyboard.press("Tab");
    assert.match(await focused(), /Every view in turn$/, "Tab leaves the group for the next one, at its chosen card");
    await page.getByRole("tab", { name: "Brightness" }).click();
    await page.getByRole("radiogroup", { name: "Brightness" }).getByRole("radio", { name: "Step 3" }).focus();
    await page.keyboard.press("ArrowLeft");
    await until(async () => (await focused()) === "Step 2", "Step 2 focused");
    await page.getByRole("tab", { name: "Buddy" }).click();
    await page.getByRole("switch").focus();
    assert.equal(await page.evaluate(() => document.activeElement.id), "buddy-reactions");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "Normal");
    await page.close();
  });

  it("offers a retry when the buddy settings are refused", async () => {
    const { page } = await openDisplay({
      get_config: { value: config({ revision: 3 }) },
      set_buddy_settings: { error: "Settings could not be saved; nothing changed." },
    });
    await page.getByRole("tab", { name: "Buddy" }).click();
    await page.getByRole("radio", { name: "High" }).click();
    await page.getByRole("alert").getByText("Morvel could not save those companion settings.").waitFor();
    assert.equal(await page.getByRole("radio", { name: "Normal" }).getAttribute("aria-checked"), "true", "the value goes back");
    await answer(page, "set_buddy_settings", { value: config({ revision: 4, buddy: { reactions: true, intensity: "high" } }) });
    await page.getByRole("button", { name: "Retry" }).click();
    await until(async () => (await page.getByRole("alert").count()) === 0, "the alert gone");
    assert.deepEqual((await callsOf(page, "set_buddy_settings")).map((call) => call.args), [
      { reactions: true, intensity: "high" },
      { reactions: true, intensity: "high" },
    ]);
    await page.close();
  });

  it("reverts the brightness and says so when the save fails", async () => {
    const { page } = await openDisplay({
      get_config: { value: config({ revision: 3 }) },
      set_brightness: { hold: true },
    });
    await page.getByRole("tab", { name: "Brightness" }).click();
    const group = page.getByRole("radiogroup", { name: "Brightness" });
    await until(async () => (await checked(page, "Brightness")) === "Step 3", "step 3");
    await group.getByRole("radio", { name: "Step 2" }).click();
    assert.equal(await checked(page, "Brightness"), "Step 2");
    assert.deepEqual((await callsOf(page, "set_brightness"))[0].args, { step: 2 });
    await release(page, "set_brightness", { error: "Settings could not be saved; nothing changed." });
    await until(async () => (await checked(page, "Brightness")) === "Step 3", "back to step 3");
    await until(async () => (await toastTitles(page)).includes("Couldn’t save the display settings"), "the toast");
    await page.close();
  });
});
