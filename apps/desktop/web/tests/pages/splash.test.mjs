import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { calls, push, startBrowser, until } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const text = (page, selector) => page.locator(selector).textContent();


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
