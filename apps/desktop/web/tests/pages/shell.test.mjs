import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { answer, calls, push, release, screenshot, startBrowser, stillPicture, until, untilSettled, untilWithClock } from "./harness.mjs";
import { actionCatalog, config, connection, desk, device, firmwareStatus, profile } from "./fixtures.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const pill = (page) => page.locator("#connection");
const commands = async (page) => (await calls(page)).map((call) => call.cmd);
const count = async (page, cmd) => (await commands(page)).filter((name) => name === cmd).length;
const toasts = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("[data-sonner-toast]")].map((toast) => [toast.dataset.type, toast.querySelector("[data-title]")?.textContent]),
  );

async function pillShows(page, text, state) {
  await until(async () => (await pill(page).count()) === 1 && (await pill(page).textContent()) === text, `the pill "${text}"`);
  if (state) assert.equal(await pill(page).getAttribute("data-state"), state);
}

describe("connection pill and ready report", () => {
  it("reads each connection as its table says and reports ready once, an event beating the held fetch", async () => {
    const { page, errors } = await browser.open("/index.html", {
      answers: { get_connection_status: { hold: true } },
    });
    await until(async () => (await commands(page)).includes("get_connection_status"), "the fetch");
    assert.equal(await pill(page).count(), 0, "hidden while loading");
    assert.equal(await count(page, "app_ready"), 0);

    const rows = [
      [{ connection: "connecting", retryCount: 0 }, "Connecting…", "connecting"],
      [{ connection: "connecting", retryCount: 2 }, "Reconnecting…", "reconnecting"],
      [{ connection: "error", retryCount: 0 }, "Reconnecting…", "reconnecting"],
      [{ connection: "disconnected", retryCount: 0 }, "Not connected", "disconnected"],
      [{ connection: "disconnected", retryCount: 1 }, "Reconnecting…", "reconnecting"],
      [{ connection: "incompatible", retryCount: 0 }, "Needs an update", "incompatible"],
      [{ connection: "connected", retryCount: 0, device: device() }, "Connected", "connected"],
    ];
    for (const [fields, text, state] of rows) {
      await push(page, "connection://status", connection(fields));
      await pillShows(page, text, state);
    }
    await until(async () => (await count(page, "app_ready")) === 1, "the ready report");

    // The fetch answered after the events is older than all of them.
    await release(page, "get_connection_status", { value: connection({ connection: "disconnected" }) });
    // A payload that fails its check is dropped.
    await push(page, "connection://status", { connection: "disconnected" });
    await page.waitForTimeout(100);
    await pillShows(page, "Connected", "connected");
    assert.equal(await count(page, "app_ready"), 1, "one report for the whole page load");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("reports ready from the fetch alone, once, however the connection moves", async () => {
    const { page } = await browser.open("/index.html", {
      answers: { get_connection_status: { value: connection() } },
    });
    await pillShows(page, "Not connected", "disconnected");
    for (const state of ["connecting", "connected", "error"]) await push(page, "connection://status", connection({ connection: state }));
    await pillShows(page, "Reconnecting…");
    await page.waitForTimeout(100);
    assert.equal(await count(page, "app_ready"), 1);
    await page.close();
  });

  it("gives notices only on real transitions", async () => {
    const { page } = await browser.open("/index.html", { answers: {}, clock: true });
    await until(async () => (await commands(page)).includes("get_connection_status"), "the fetch");
    const steps = [
      // state, notices expected so far
      [{ connection: "connected" }, []],
      [{ connection: "error" }, [["warning", "Morvel disconnected — reconnecting automatically"]]],
      [{ connection: "connected" }, [["success", "Morvel connected"]]],
      [{ connection: "connected", retryCount: 0, reported: "busy" }, []],
      [{ connection: "disconnected" }, [["warning", "Morvel disconnected — reconnecting automatically"]]],
      [{ connection: "connecting", retryCount: 0 }, []],
      [{ connection: "connecting", retryCount: 1 }, []],
    ];
    const seen = [];
    for (const [fields, added] of steps) {
      await push(page, "connection://status", connection(fields));
      seen.push(...added);
      const what = JSON.stringify(fields);
      await untilWithClock(page, async () => JSON.stringify((await toasts(page)).reverse()) === JSON.stringify(seen), what);
      assert.deepEqual((await toasts(page)).reverse(), seen, what);
    }
    await page.close();
  });

  it("shows no pill and fails nothing in an ordinary browser", async () => {
    const { page, errors } = await browser.open("/index.html");
    await page.waitForLoadState("networkidle");
    await page.locator("nav").waitFor();
    assert.equal(await pill(page).count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("firmware advice", () => {
  it("is asked again when the identity arrives after the connection", async () => {
    const { page } = await browser.open("/index.html", {
      answers: {
        get_connection_status: { value: connection({ connection: "connected", connectionGeneration: 3, device: device({ identity: null }) }) },
        get_firmware_status: { value: firmwareStatus("unknown") },
      },
    });
    await until(async () => (await count(page, "get_firmware_status")) === 1, "the first firmware read");
    await answer(page, "get_firmware_status", { value: firmwareStatus("updateAvailable") });
    await push(page, "connection://status", connection({ connection: "connected", connectionGeneration: 3, device: device() }));
    await until(async () => (await count(page, "get_firmware_status")) === 2, "the read after the identity");
    await push(page, "connection://status", connection({ connection: "connected", connectionGeneration: 3, device: device(), retryCount: 0, reported: "idle" }));
    await page.waitForTimeout(100);
    assert.equal(await count(page, "get_firmware_status"), 2, "nothing new to ask");
    await page.close();
  });
});

describe("old mascot preferences", () => {
  const legacy = { "morvel.mascot.personality": "playful", "morvel.mascot.selfPlay": "false" };
  const storedKeys = (page) =>
    page.evaluate(() => ["morvel.mascot.personality", "morvel.mascot.selfPlay"].filter((key) => localStorage.getItem(key) !== null));

  it("are saved to the core once and then removed", async () => {
    const { page } = await browser.open("/index.html", {
      storage: legacy,
      answers: {
        get_config: { value: config({ revision: 4 }) },
        set_buddy_settings: { hold: true },
      },
    });
    await until(async () => (await commands(page)).includes("set_buddy_settings"), "the save");
    assert.deepEqual((await calls(page)).find((call) => call.cmd === "set_buddy_settings").args, { reactions: false, intensity: "high" });
    assert.deepEqual(await storedKeys(page), ["morvel.mascot.personality", "morvel.mascot.selfPlay"], "kept until the save succeeds");
    await release(page, "set_buddy_settings", { value: config({ revision: 5, buddy: { reactions: false, intensity: "high" } }) });
    await until(async () => (await storedKeys(page)).length === 0, "the keys removed");
    await push(page, "config://changed", config({ revision: 6 }));
    await page.waitForTimeout(100);
    assert.equal(await count(page, "set_buddy_settings"), 1);
    await page.close();
  });

  it("are dropped without a call when the settings carry a notice", async () => {
    const { page } = await browser.open("/index.html", {
      storage: legacy,
      answers: { get_config: { value: config({ notice: "migrated" }) } },
    });
    await until(async () => (await storedKeys(page)).length === 0, "the keys removed");
    assert.equal(await count(page, "set_buddy_settings"), 0);
    await page.close();
  });
});

describe("appearance", () => {
  it("is dark before the first paint when dark is stored", async () => {
    const { page } = await browser.open("/index.html", {
      storage: { "morvel.theme": "dark" },
      init: () => {
        window.__darkAt = null;
        new MutationObserver(() => {
          if (window.__darkAt === null && document.documentElement?.classList.contains("dark")) window.__darkAt = performance.now();
        }).observe(document, { attributes: true, subtree: true, childList: true });
      },
    });
    await page.locator("nav").waitFor();
    const { darkAt, paintAt } = await page.evaluate(() => ({
      darkAt: window.__darkAt,
      paintAt: performance.getEntriesByName("first-paint")[0]?.startTime ?? null,
    }));
    assert.notEqual(darkAt, null);
    assert.ok(paintAt === null || darkAt <= paintAt, `dark at ${darkAt} ms, first paint at ${paintAt} ms`);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(10, 13, 23)");
    await page.close();
  });

  it("follows the system live while nothing is stored", async () => {
    const { page } = await browser.open("/index.html");
    await page.emulateMedia({ colorScheme: "light" });
    await page.locator("nav").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), false);
    await page.emulateMedia({ colorScheme: "dark" });
    await until(() => page.evaluate(() => document.documentElement.classList.contains("dark")), "the dark class");
    await page.emulateMedia({ colorScheme: "light" });
    await until(async () => !(await page.evaluate(() => document.documentElement.classList.contains("dark"))), "light again");
    await page.close();
  });

  // Every field and list on the page as drawn: its colour scheme, and the
  // contrast of its text over what shows behind it.
  const fields = (page) =>
    page.evaluate(() => {
      const rgba = (text) => {
        const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
        return { r, g, b, a };
      };
      const over = (top, below) => ({
        r: top.r * top.a + below.r * (1 - top.a),
        g: top.g * top.a + below.g * (1 - top.a),
        b: top.b * top.a + below.b * (1 - top.a),
        a: 1,
      });
      // What shows behind an element: its own and its ancestors' backgrounds, laid over each other.
      const behind = (node) => {
        const layers = [];
        for (let at = node; at; at = at.parentElement) layers.push(rgba(getComputedStyle(at).backgroundColor));
        return layers.reduceRight((below, top) => over(top, below), { r: 255, g: 255, b: 255, a: 1 });
      };
      const luminance = ({ r, g, b }) => {
        const [R, G, B] = [r, g, b].map((c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4));
        return 0.2126 * R + 0.7152 * G + 0.0722 * B;
      };
      return [...document.querySelectorAll("select, input, textarea")]
        .filter((node) => node.getClientRects().length > 0)
        .map((node) => {
          const back = behind(node);
          const text = over(rgba(getComputedStyle(node).color), back);
          const [light, dark] = [luminance(text), luminance(back)].sort((x, y) => y - x);
          return {
            name: node.labels?.[0]?.textContent || node.getAttribute("aria-label") || node.getAttribute("placeholder") || node.tagName,
            scheme: getComputedStyle(node).colorScheme,
            contrast: Math.round(((light + 0.05) / (dark + 0.05)) * 10) / 10,
          };
        });
    });

  it("draws every native field and list in the chosen appearance, whatever the system prefers", async () => {
    const quiet = { id: "quiet", name: "Quiet", steps: [{ kind: "action", action: { kind: "systemMute" } }] };
    for (const [theme, system] of [["dark", "light"], ["light", "dark"]]) {
      const { page } = await browser.open("/index.html", {
        viewport: { width: 400, height: 480 },
        storage: { "morvel.theme": theme, "morvel.developerMode": "true" },
        answers: {
          get_config: { value: config({ profiles: [profile()], macros: [quiet] }) },
          get_desk_status: { value: desk() },
          list_action_catalog: { value: actionCatalog() },
          get_activity_log: { value: [] },
        },
      });
      await page.emulateMedia({ colorScheme: system });
      const seen = [];
      const look = async (where) => {
        for (const field of await fields(page)) seen.push({ where, ...field });
      };

      await page.getByRole("button", { name: "Controls" }).click();
      await page.getByRole("combobox", { name: "Profile" }).waitFor();
      await look("Controls");
      await page.getByRole("button", { name: "Edit Press", exact: true }).click();
      const sheet = page.getByRole("dialog");
      await sheet.getByRole("radio", { name: /^Macro/ }).click();
      await sheet.getByRole("combobox", { name: "Macro" }).waitFor();
      await look("binding picker");
      await page.keyboard.press("Escape");
      await sheet.waitFor({ state: "detached" });

      await page.getByRole("button", { name: "Settings" }).click();
      await page.getByRole("tab", { name: "Developer" }).click();
      await page.getByRole("combobox", { name: "Source" }).waitFor();
      await look("activity log");

      const names = seen.map((field) => `${field.where}: ${field.name}`);
      for (const expected of ["Controls: Profile", "binding picker: Macro", "activity log: Source", "activity log: Search activity"]) {
        assert.ok(names.includes(expected), `${expected} among ${names.join(", ")}`);
      }
      for (const field of seen) {
        const what = `${field.where}: ${field.name} in ${theme}`;
        assert.equal(field.scheme, theme, what);
        assert.ok(field.contrast >= 4.5, `${what}: contrast ${field.contrast}`);
      }
      await page.close();
    }
  });

  // The bar pictured where it sits, with the page at the top and then with
  // page text scrolled right under it, each once the page holds still.
  async function barOverText(page, bar) {
    const shot = async () => {
      await untilSettled(page);
      const box = await bar.evaluate((node) => {
        const { x, y, width, height } = node.getBoundingClientRect();
        return { x, y, width, height };
      });
      return stillPicture(page, { clip: box });
    };
    await page.evaluate(() => window.scrollTo(0, 0));
    const still = await shot();
    // Scrolls the first line of text that passes under the bar to its middle.
    const scrolled = await bar.evaluate((node) => {
      const stuck = parseFloat(getComputedStyle(node).top);
      const middle = stuck + node.getBoundingClientRect().height / 2;
      const below = node.getBoundingClientRect().bottom + window.scrollY;
      const walker = document.createTreeWalker(document.querySelector("main"), NodeFilter.SHOW_TEXT);
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        if (!text.textContent.trim() || node.contains(text.parentElement)) continue;
        const range = document.createRange();
        range.selectNodeContents(text);
        const line = range.getClientRects()[0];
        if (!line || line.top + window.scrollY < below + 40) continue;
        window.scrollTo(0, line.top + window.scrollY + line.height / 2 - middle);
        return Math.abs(range.getClientRects()[0].top + line.height / 2 - middle) < 2;
      }
      return false;
    });
    assert.ok(scrolled, "some text passes under the bar");
    return { still, overText: await shot() };
  }

  it("keeps the page's text from showing through the header and the tab bar", async () => {
    for (const viewport of [{ width: 400, height: 480 }, { width: 360, height: 420 }]) {
      for (const theme of ["light", "dark"]) {
        const { page } = await browser.open("/index.html", {
          viewport,
          storage: { "morvel.theme": theme },
          answers: {
            get_config: { value: config({ profiles: [profile()] }) },
            get_desk_status: { value: desk() },
            list_action_catalog: { value: actionCatalog() },
          },
        });
        await page.getByRole("button", { name: "Controls" }).click();
        await page.locator("[data-row=rotate]").waitFor();
        const bars = [
          ["header", page.locator("header")],
          ["tab bar", page.getByRole("tablist").first()],
        ];
        for (const [name, bar] of bars) {
          const what = `${name} at ${viewport.width}x${viewport.height} in ${theme}`;
          assert.equal(await bar.evaluate((node) => getComputedStyle(node).position), "sticky", what);
          const { still, overText } = await barOverText(page, bar);
          if (!still.equals(overText)) await screenshot(page, `shell-${name.replace(" ", "-")}-over-text-${theme}`);
          assert.ok(still.equals(overText), `${what}: the text behind shows through`);
        }
        await page.close();
      }
    }
  });
});

// Names of what Tab reaches, in order, from the top of the page.
async function tabStops(page, limit = 20) {
  const names = [];
  await page.evaluate(() => document.activeElement?.blur());
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press("Tab");
    const name = await page.evaluate(() => {
      const element = document.activeElement;
      if (!element || element === document.body) return null;
      return element.getAttribute("aria-label") ?? element.textContent.trim();
    });
    if (name === null || names.includes(name)) break;
    names.push(name);
  }
  return names;
}

const sidebarWidth = (page) => page.evaluate(() => document.querySelector("aside").getBoundingClientRect().width);
const toggle = (page) => page.getByRole("button", { name: "Toggle sidebar" });

describe("sidebar", () => {
  it("is a rail of named icons at 400 px", async () => {
    const { page } = await browser.open("/index.html", {
      viewport: { width: 400, height: 640 },
      answers: { get_connection_status: { value: connection() } },
    });
    await pillShows(page, "Not connected");
    assert.equal(await sidebarWidth(page), 48);
    assert.equal(await toggle(page).count(), 0);
    const stops = await tabStops(page);
    for (const name of ["Home", "Controls", "Display", "Device", "Settings"]) assert.ok(stops.includes(name), `${name} in ${stops}`);
    await screenshot(page, "shell-rail-400");
    await page.close();
  });

  it("is full at 1024 px, folds by button and keyboard and remembers it in a cookie", async () => {
    await browser.context.clearCookies();
    const { page } = await browser.open("/index.html", {
      viewport: { width: 1024, height: 700 },
      answers: {
        get_connection_status: { value: connection({ connection: "connected", device: device() }) },
        get_app_info: { value: { appVersion: "0.3.1", protocolVersion: { major: 0, minor: 3 }, supportedMajors: [0], deviceStudioEnabled: false, sourceId: null } },
      },
    });
    await pillShows(page, "Connected");
    await page.getByText("Morvel Desktop 0.3.1").waitFor();
    assert.equal(await sidebarWidth(page), 256);
    const stops = await tabStops(page);
    for (const name of ["Home", "Controls", "Display", "Device", "Settings", "Toggle sidebar"]) assert.ok(stops.includes(name), `${name} in ${stops}`);
    assert.equal(await page.locator("nav").getAttribute("aria-label"), "Main navigation");
    await screenshot(page, "shell-full-1024");

    await toggle(page).click();
    await until(async () => (await sidebarWidth(page)) === 48, "the folded sidebar");
    assert.equal(await page.getByText("Morvel Desktop 0.3.1").count(), 0);
    assert.match(await page.evaluate(() => document.cookie), /sidebar_state=false/);
    const cookie = (await browser.context.cookies()).find((entry) => entry.name === "sidebar_state");
    assert.ok(cookie.expires - Date.now() / 1000 > 604_000 && cookie.expires - Date.now() / 1000 <= 604_800);

    await page.keyboard.press("Control+b");
    await until(async () => (await sidebarWidth(page)) === 256, "the sidebar open again");
    await page.keyboard.press("Meta+b");
    await until(async () => (await sidebarWidth(page)) === 48, "folded by Command+B");
    await page.close();

    const again = await browser.open("/index.html", { viewport: { width: 1024, height: 700 } });
    await again.page.locator("nav").waitFor();
    assert.equal(await sidebarWidth(again.page), 48, "the cookie keeps it folded");
    await again.page.close();
    await browser.context.clearCookies();
  });

  it("navigates: the entry marked current, the header's label and focus on the page title", async () => {
    const { page } = await browser.open("/index.html", { viewport: { width: 1024, height: 700 }, answers: {} });
    await page.locator("nav").waitFor();
    assert.equal(await page.getByRole("button", { name: "Home" }).getAttribute("aria-current"), "page");
    await page.getByRole("button", { name: "Display" }).click();
    await until(() => page.evaluate(() => document.activeElement?.dataset.pageTitle !== undefined), "focus on the title");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Display");
    assert.equal(await page.getByRole("button", { name: "Display" }).getAttribute("aria-current"), "page");
    assert.equal(await page.getByRole("button", { name: "Home" }).getAttribute("aria-current"), null);
    assert.equal(await page.locator("header [aria-hidden=true]", { hasText: "Display" }).count(), 1);
    await page.close();
  });
});

describe("tabs", () => {
  it("fall back to the first while the remembered one is gone, and return to it", async () => {
    const { page } = await browser.open("/index.html", { viewport: { width: 1024, height: 700 }, answers: {}, storage: { "morvel.developerMode": "true" } });
    await page.getByRole("button", { name: "Device" }).click();
    await page.getByRole("tab", { name: "Internals" }).click();
    const selected = () => page.locator("[role=tab][aria-selected=true]").textContent();
    assert.equal(await selected(), "Internals");
    // Developer mode goes off in another part of the page's life: the store
    // is read again on the next visit.
    await page.evaluate(() => localStorage.removeItem("morvel.developerMode"));
    await page.getByRole("button", { name: "Home" }).click();
    await page.getByRole("button", { name: "Device" }).click();
    assert.equal(await selected(), "Overview");
    assert.equal(await page.getByRole("tab", { name: "Internals" }).count(), 0);
    await page.evaluate(() => localStorage.setItem("morvel.developerMode", "true"));
    await page.getByRole("button", { name: "Home" }).click();
    await page.getByRole("button", { name: "Device" }).click();
    assert.equal(await selected(), "Internals");
    assert.equal(await page.getByRole("tablist").getAttribute("aria-label"), "Device sections");
    await page.close();
  });
});

// Every tab strip of the pages: the page, the tabs chosen on the way to it (strip and tab), its name.
const TAB_STRIPS = [
  ["Controls", [], "Controls sections"],
  ["Controls", [["Controls sections", "Controls"]], "Choose a control"],
  ["Display", [], "Display sections"],
  ["Device", [], "Device sections"],
  ["Settings", [], "Settings sections"],
  ["Settings", [["Settings sections", "Developer"]], "Developer tools"],
];

// Clicks a tab where a person aims, at the middle of its label, scrolling nothing but the page for
// it: a strip lower down comes into sight as the page scrolls, the strip itself is left as it is.
async function clickTabMiddle(page, strip, name, what) {
  const list = page.getByRole("tablist", { name: strip, exact: true });
  const tab = list.getByRole("tab", { name, exact: true });
  await list.evaluate((node) => {
    const box = node.getBoundingClientRect();
    if (box.top < 0 || box.bottom > window.innerHeight) node.scrollIntoView({ block: "center" });
  });
  const aim = await tab.evaluate((node) => {
    const box = node.getBoundingClientRect();
    const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
    const hit = document.elementFromPoint(x, y);
    return { x, y, hit: hit === null ? "nothing" : node.contains(hit) ? "the tab" : (hit.getAttribute("aria-label") ?? hit.tagName) };
  });
  assert.equal(aim.hit, "the tab", `${what}: what is at the middle of ${name} (${Math.round(aim.x)}, ${Math.round(aim.y)})`);
  await page.mouse.click(aim.x, aim.y);
  await until(async () => (await tab.getAttribute("aria-selected")) === "true", `${name} chosen by a click at its middle ${what}`);
}

// The tab is wholly inside its strip and the window, and nothing covers its middle.
const tabInSight = (tab) =>
  tab.evaluate((node) => {
    const box = node.getBoundingClientRect();
    const strip = node.closest("[role=tablist]").getBoundingClientRect();
    const inside = (outer) => box.left >= outer.left - 0.5 && box.right <= outer.right + 0.5 && box.top >= outer.top - 0.5 && box.bottom <= outer.bottom + 0.5;
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return inside(strip) && inside({ left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight }) && hit !== null && node.contains(hit);
  });

describe("tab strips in the small windows", () => {
  for (const viewport of [{ width: 360, height: 420 }, { width: 400, height: 480 }]) {
    const size = `at ${viewport.width}x${viewport.height}`;
    it(`take a click at the middle of every tab and bring the last tab into sight from the keyboard ${size}`, async () => {
      const withDesk = connection({ connection: "connected", device: device(), capabilities: ["physicalInputV1", "buttonInputV1", "contextButtonsV1", "deskStatusV1", "mascotInteraction"] });
      const { page, errors } = await browser.open("/index.html", {
        viewport,
        storage: { "morvel.developerMode": "true" },
        answers: {
          get_connection_status: { value: withDesk },
          get_config: { value: config({ profiles: [profile()] }) },
          get_desk_status: { value: desk() },
          list_action_catalog: { value: actionCatalog() },
        },
      });
      await pillShows(page, "Connected");
      for (const [name, path, strip] of TAB_STRIPS) {
        const what = `${name}: ${strip} ${size}`;
        await page.getByRole("button", { name, exact: true }).click();
        await page.getByRole("heading", { name, level: 1 }).waitFor();
        for (const [outer, tab] of path) await clickTabMiddle(page, outer, tab, what);
        const list = page.getByRole("tablist", { name: strip, exact: true });
        const names = await list.getByRole("tab").evaluateAll((tabs) => tabs.map((tab) => tab.getAttribute("aria-label") ?? tab.textContent));
        assert.ok(names.length >= 2, `${what}: ${names}`);
        for (const tab of names) await clickTabMiddle(page, strip, tab, what);
        await screenshot(page, `tabs-${strip.toLowerCase().replaceAll(" ", "-")}-${viewport.width}`);

        // From the first tab to the last with the arrow key, as the keyboard reaches them.
        const tabs = list.getByRole("tab");
        await tabs.first().focus();
        for (let index = 1; index < names.length; index += 1) {
          await page.keyboard.press("ArrowRight");
          await until(() => tabs.nth(index).evaluate((node) => node === document.activeElement), `focus on ${names[index]} ${what}`);
        }
        const last = tabs.last();
        await until(async () => (await last.getAttribute("aria-selected")) === "true", `${names.at(-1)} chosen from the keyboard ${what}`);
        assert.ok(await tabInSight(last), `${what}: ${names.at(-1)} in sight once the keyboard reached it`);
      }
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

describe("focus repair", () => {
  it("moves focus to the page title when the focused tab goes away with a capability", async () => {
    const withDesk = connection({ connection: "connected", device: device(), capabilities: ["deskStatusV1"] });
    const { page } = await browser.open("/index.html", {
      viewport: { width: 1024, height: 700 },
      answers: { get_connection_status: { value: withDesk } },
    });
    await pillShows(page, "Connected");
    await page.getByRole("button", { name: "Display" }).click();
    await page.getByRole("tab", { name: "Show now" }).focus();
    await push(page, "connection://status", { ...withDesk, capabilities: [] });
    await until(() => page.evaluate(() => document.activeElement?.dataset.pageTitle !== undefined), "focus on the title");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Display");
    assert.equal(await page.getByRole("tab", { name: "Show now" }).count(), 0);
    await page.close();
  });
});

describe("onboarding gate", () => {
  it("shows the walkthrough on a first run, reports ready all the same, and the shell once completed", async () => {
    const { page } = await browser.open("/index.html", {
      answers: {
        get_onboarding: { value: { completed: false, accessibilityAsked: false } },
        get_connection_status: { value: connection() },
        complete_onboarding: { error: "Settings could not be saved; nothing changed." },
      },
    });
    await page.getByRole("heading", { name: "Welcome to Morvel" }).waitFor();
    assert.equal(await page.locator("nav").count(), 0);
    await until(async () => (await count(page, "app_ready")) === 1, "the ready report");

    await page.getByRole("button", { name: "Skip setup" }).click();
    await until(async () => (await toasts(page)).some(([, title]) => title === "Could not finish setup. Try again."), "the failure notice");
    await answer(page, "complete_onboarding", { value: { completed: true, accessibilityAsked: false } });
    await page.getByRole("button", { name: "Skip setup" }).click();
    await page.locator("nav").waitFor();
    assert.equal(await count(page, "app_ready"), 1);

    // Running setup again reopens it; a failure says so.
    await answer(page, "restart_onboarding", { error: "Settings could not be saved; nothing changed." });
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Run setup again" }).click();
    await until(async () => (await toasts(page)).some(([, title]) => title === "Could not reopen setup."), "the reopen notice");
    await answer(page, "restart_onboarding", { value: { completed: false, accessibilityAsked: false } });
    await page.getByRole("button", { name: "Run setup again" }).click();
    await page.getByRole("heading", { name: "Welcome to Morvel" }).waitFor();
    await page.close();
  });
});
