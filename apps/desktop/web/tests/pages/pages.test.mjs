import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { calls, push, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const text = (page, selector) => page.locator(selector).textContent();

async function until(check, what) {
  const deadline = Date.now() + 5000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 20));
  }
}

describe("main page", () => {
  it("follows the connection status and reports ready once", async () => {
    const { page, errors } = await browser.open("/index.html", {
      answers: { get_connection_status: { value: { connection: "disconnected", retryCount: 0, host: "active" } } },
    });
    await until(async () => (await text(page, "#connection")) === "disconnected", "the first status");
    await until(async () => (await calls(page)).some((c) => c.cmd === "app_ready"), "the ready report");
    await push(page, "connection://status", { connection: "connected", host: "active" });
    await until(async () => (await text(page, "#connection")) === "connected", "the pushed status");
    await push(page, "connection://status", { connection: "bogus", host: "active" });
    await push(page, "connection://status", { connection: "error", host: "away" });
    await push(page, "desk://status", { connection: "error" });
    assert.equal(await text(page, "#connection"), "connected");

    const log = (await calls(page)).map((c) => c.cmd);
    assert.deepEqual(log, ["plugin:event|listen", "get_connection_status", "app_ready"]);
    assert.deepEqual((await calls(page))[0].args, { event: "connection://status" });
    assert.match(await page.locator("#favicon").getAttribute("href"), /^\/assets\/morvel-icon-[\w-]+\.svg$/);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("waits for an event when the first fetch fails, and is dark from a stored choice", async () => {
    const { page } = await browser.open("/index.html", {
      answers: { get_connection_status: { error: "status lock poisoned" } },
      storage: { "morvel.theme": "dark" },
    });
    assert.equal(await page.evaluate(() => document.documentElement.className), "dark");
    await until(async () => (await calls(page)).some((c) => c.cmd === "get_connection_status"), "the fetch");
    assert.ok(!(await calls(page)).some((c) => c.cmd === "app_ready"));
    await push(page, "connection://status", { connection: "connecting", host: "locked" });
    await until(async () => (await calls(page)).some((c) => c.cmd === "app_ready"), "the ready report");
    assert.equal(await text(page, "#connection"), "connecting");
    await page.close();
  });

  it("in an ordinary browser shows no status and fails nothing", async () => {
    const { page, errors } = await browser.open("/index.html");
    await page.waitForLoadState("networkidle");
    assert.equal(await text(page, "#connection"), "…");
    assert.equal(await page.evaluate(() => typeof window.__MORVEL__), "undefined");
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("splash page", () => {
  it("shows the address's version and phase and follows the two events", async () => {
    const { page, errors } = await browser.open("/splash.html?v=0.3.1&phase=looking", { answers: {} });
    assert.equal(await text(page, "#version"), "Version 0.3.1");
    assert.equal(await text(page, "#status"), "Looking for your Morvel");
    assert.match(await page.locator("#buddy").getAttribute("src"), /^\/assets\/mascot-[\w-]+\.svg$/);
    await until(async () => (await calls(page)).length === 2, "both subscriptions");
    assert.deepEqual(await calls(page), [
      { cmd: "plugin:event|listen", args: { event: "splash-phase" } },
      { cmd: "plugin:event|listen", args: { event: "splash-close" } },
    ]);

    for (const [phase, shown] of [["starting", "Starting"], ["looking", "Looking for your Morvel"], [null, "Starting"]]) {
      await push(page, "splash-phase", phase);
      assert.equal(await text(page, "#status"), shown);
    }
    await push(page, "splash-close", null);
    await push(page, "splash-close", null);
    assert.equal(await page.locator("#splash").getAttribute("class"), "splash closing");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("without the bridge keeps what the address says", async () => {
    for (const [query, version, status] of [
      ["?phase=looking", "Version ", "Looking for your Morvel"],
      ["?v=0.3.1&phase=Looking", "Version 0.3.1", "Starting"],
      ["", "Version ", "Starting"],
    ]) {
      const { page, errors } = await browser.open(`/splash.html${query}`);
      assert.equal(await text(page, "#version"), version, query);
      assert.equal(await text(page, "#status"), status, query);
      assert.deepEqual(errors, [], query);
      await page.close();
    }
  });

  it("is dark from the first paint when dark is stored", async () => {
    const { page } = await browser.open("/splash.html?phase=starting", { storage: { "morvel.theme": "dark" } });
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, "rgb(10, 13, 23)");
    await page.close();
  });

  it("reads the phase line out politely as a status", async () => {
    const { page } = await browser.open("/splash.html?v=0.3.1&phase=looking", { answers: {} });
    const status = page.locator("#status");
    assert.equal(await status.getAttribute("role"), "status");
    assert.equal(await status.getAttribute("aria-live"), "polite");
    assert.equal(await page.locator(".track").getAttribute("aria-hidden"), "true");
    await page.setViewportSize({ width: 280, height: 240 });
    if (process.env.MORVEL_SCREENSHOT_DIR) {
      await page.screenshot({ path: join(process.env.MORVEL_SCREENSHOT_DIR, "splash-page.png") });
    }
    await page.close();
  });

  it("moves and fades only when motion is welcome", async () => {
    const motion = (page) =>
      page.evaluate(() => {
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        return {
          buddy: style("#buddy").animationName,
          sweep: style(".sweep").animationName,
          fade: style("#splash").transitionDuration,
        };
      });
    const { page } = await browser.open("/splash.html?phase=starting", { answers: {} });
    assert.deepEqual(await motion(page), { buddy: "splash-float", sweep: "splash-sweep", fade: "0.2s" });
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.deepEqual(await motion(page), { buddy: "none", sweep: "none", fade: "0s" });
    await push(page, "splash-close", null);
    await until(async () => (await page.locator("#splash").getAttribute("class")) === "splash closing", "the close");
    // Without the transition the page is gone at once.
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector("#splash")).opacity), "0");
    await page.close();
  });
});
