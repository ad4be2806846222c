// Runs the built pages in headless Chromium, served from the build output
// under a made-up origin, with the shell's real page bridge over a fake
// message handler: scripted answers per command, a log of every call, and
// events pushed by the test.

import { chromium } from "playwright-core";
import { mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
export const DIST = resolve(process.env.MORVEL_WEB_DIST ?? join(here, "../../dist"));
const BRIDGE = join(here, "../../../core/shell/gtk/bridge.js");
// What the shell calls the bridge with: the core's bound of a call's text in
// bytes of UTF-8 and its answer to a longer one.
const CALLS = {
  maxBytes: 1024 * 1024,
  tooLong: "a page call must name a command and give an argument object",
};
export const ORIGIN = "http://morvel.test";

const CHROMIUM = process.env.MORVEL_CHROMIUM ?? "/usr/bin/chromium";
const FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

// Pictures the tests take, for a person to look at.
export const SCREENSHOTS = resolve(process.env.MORVEL_SCREENSHOTS ?? join(DIST, "../screenshots"));

// The fake transport, installed before the bridge. `answers` maps a command
// to {value} or {error}; a command without an entry answers null, and one
// answered {hold: true} waits until the test releases it.
function fakeHandler(answers) {
  const log = [];
  const held = {};
  let nextListener = 1;
  // The events the page listens to, by subscription id.
  const listening = {};
  window.__fake = { calls: log, answers, held, listening };
  window.webkit = {
    messageHandlers: {
      morvel: {
        postMessage(text) {
          const { cmd, args } = JSON.parse(text);
          log.push({ cmd, args });
          if (cmd === "plugin:event|listen") {
            listening[nextListener] = args.event;
            return Promise.resolve(JSON.stringify({ value: nextListener++ }));
          }
          if (cmd === "plugin:event|unlisten") delete listening[args.id];
          const answer = window.__fake.answers[cmd] ?? { value: null };
          if (answer.hold) {
            return new Promise((resolve) => {
              (held[cmd] ??= []).push((reply) => resolve(JSON.stringify(reply)));
            });
          }
          return Promise.resolve(JSON.stringify(answer));
        },
      },
    },
  };
}

// How far before the asked time a page's clock is installed: pausing moves a
// clock forward only, and no machine takes this long between the two calls.
const CLOCK_LEAD_MS = 60_000;

// How long a wait for what the page does may last, ours and the browser's:
// far more than it takes, as a loaded machine may be many times slower. A
// test that passes never waits it out.
export const PATIENCE_MS = 60_000;

// The pages whose clock the test holds, opened with `clock`.
const heldClocks = new WeakSet();

export async function startBrowser() {
  const profile = await mkdtemp(join(tmpdir(), "morvel-pages-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
  });
  context.setDefaultTimeout(PATIENCE_MS);
  await context.route(`${ORIGIN}/**`, async (route) => {
    const path = normalize(decodeURIComponent(new URL(route.request().url()).pathname));
    try {
      const body = await readFile(join(DIST, path));
      await route.fulfill({ status: 200, body, contentType: TYPES[extname(path)] ?? "application/octet-stream" });
    } catch {
      await route.fulfill({ status: 404, body: "" });
    }
  });
  // Anything else would be the network: refused.
  await context.route((url) => !url.href.startsWith(ORIGIN), (route) => route.abort());
  const bridge = `${await readFile(BRIDGE, "utf8")}(${JSON.stringify(CALLS)});\n`;
  // The fake clock belongs to the whole context: once a page has had one,
  // every later page runs on it.
  let clockInstalled = false;
  return {
    context,
    // A fresh page; with `answers` it gets the bridge over the fake handler,
    // without it the page runs as in an ordinary browser.
    // `clock` gives the page a fake clock that stands still from the page's
    // first script, at the time given (true: now): its timers and its time
    // move only as the test moves them (`page.clock.runFor`, `fastForward`),
    // however slowly the machine runs, and never beside real time. Without
    // `clock` the page keeps real time. `viewport` sizes the window.
    async open(path, { answers, storage, clock, viewport, init } = {}) {
      if (clock) {
        const at = clock === true ? Date.now() : new Date(clock).getTime();
        await context.clock.install({ time: at - CLOCK_LEAD_MS });
        await context.clock.pauseAt(at);
        clockInstalled = true;
      } else if (clockInstalled) {
        await context.clock.setSystemTime(Date.now());
        await context.clock.resume();
      }
      const page = await context.newPage();
      if (clock) heldClocks.add(page);
      if (viewport) await page.setViewportSize(viewport);
      const errors = [];
      page.on("pageerror", (error) => errors.push(error));
      if (init) await page.addInitScript(init);
      // Every page starts from its own storage (the profile keeps the
      // origin's storage across pages otherwise); a reload keeps it.
      await page.addInitScript((entries) => {
        if (window.sessionStorage.getItem("morvel-test-page")) return;
        window.sessionStorage.setItem("morvel-test-page", "1");
        window.localStorage.clear();
        for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value);
      }, storage ?? {});
      if (answers) {
        await page.addInitScript(fakeHandler, answers);
        await page.addInitScript(bridge);
      }
      await page.goto(`${ORIGIN}${path}`);
      return { page, errors };
    },
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

export async function calls(page) {
  return page.evaluate(() => window.__fake.calls);
}

// Sends an event as the core does, once the page listens to it: a page
// subscribes after its first render, and the core sends nothing to a page
// that does not listen.
export async function push(page, event, payload) {
  await until(() => page.evaluate((name) => Object.values(window.__fake.listening).includes(name), event), `a listener of ${event}`);
  await page.evaluate(async ([name, body]) => {
    // The subscription is in place a few promise turns after its call.
    for (let turn = 0; turn < 10; turn += 1) await Promise.resolve();
    window.__MORVEL__.dispatch(name, body);
  }, [event, payload]);
}

// Answers the oldest held call of `cmd` with {value} or {error}.
export async function release(page, cmd, reply) {
  await page.evaluate(
    ([name, answer]) => {
      const waiting = window.__fake.held[name]?.shift();
      if (!waiting) throw new Error(`no held call of ${name}`);
      waiting(answer);
    },
    [cmd, reply],
  );
}

// Changes what a command answers from now on.
export async function answer(page, cmd, reply) {
  await page.evaluate(([name, value]) => {
    window.__fake.answers[name] = value;
  }, [cmd, reply]);
}

export async function screenshot(page, name) {
  await mkdir(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`) });
}

export async function until(check, what, limit = PATIENCE_MS) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 20));
  }
}

// Waits for `check` on a page whose clock the test holds, moving the clock on
// by `step` ms before each look. With no step its time stands still and only
// the timers already due run: those set for no delay, as a notice's entrance
// is, and a poll's next read once the test has moved the clock to it.
export async function untilWithClock(page, check, what, { step = 0, limit } = {}) {
  return until(async () => {
    await page.clock.runFor(step);
    return check();
  }, what, limit);
}

// Waits for the menu item of that name to hold focus. A menu opened from the keyboard focuses its
// first item just after it shows, and an arrow key moves focus on a timer: a key pressed before
// then goes to the item that held focus (a person is never that quick).
export async function untilMenuItemFocused(page, name) {
  const item = page.getByRole("menuitem", { name });
  await until(async () => (await item.count()) === 1 && (await item.evaluate((node) => node === document.activeElement)), `focus on ${name}`);
}

// Stops the page's clock: from then on its timers fire only as the test
// advances it. A page opened with `clock` holds its clock from the start, so
// this changes nothing there; on a clock that runs (one the test resumed) it
// stops a second on. A page opened later, without `clock`, gets real time.
export async function holdClock(page) {
  if (heldClocks.has(page)) return;
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
  heldClocks.add(page);
}

// Waits until the page has come to rest: its fonts loaded, every animation
// and transition with an end finished. A
// looping animation (a spinner) never ends and is not waited for.
export async function untilSettled(page) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    // A page that keeps starting new ones is left after a while, as it is.
    for (let round = 0; round < 50; round += 1) {
      const running = document
        .getAnimations()
        .filter((animation) => animation.playState === "running" && Number.isFinite(animation.effect?.getComputedTiming().endTime));
      if (running.length === 0) break;
      await Promise.all(running.map((animation) => animation.finished.catch(() => {})));
    }
  });
}

// A picture of the page (the options of page.screenshot) once it has come to
// rest and its pixels hold still: taken again until two in a row are the
// same, as a page may draw a moment after a scroll or a change of theme.
export async function stillPicture(page, options = {}, limit = PATIENCE_MS) {
  await untilSettled(page);
  let last = await page.screenshot(options);
  let picture;
  await until(async () => {
    picture = await page.screenshot(options);
    const same = picture.equals(last);
    last = picture;
    return same;
  }, "two pictures alike", limit);
  return picture;
}

// Each drawn device screen on the page: its text (lines run together) and whether every glyph of
// it lies inside the screen (nothing cut at an edge).
export async function screenTexts(page) {
  return page.locator(".device-visual__screen").evaluateAll((screens) =>
    screens.map((screen) => {
      const box = screen.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(screen);
      const glyphs = [...range.getClientRects()].filter((rect) => rect.width > 0 && rect.height > 0);
      const inside = (rect) => rect.left >= box.left - 0.5 && rect.right <= box.right + 0.5 && rect.top >= box.top - 0.5 && rect.bottom <= box.bottom + 0.5;
      return { text: screen.textContent.replace(/\s+/g, ""), drawn: glyphs.length > 0, fits: glyphs.every(inside) };
    }),
  );
}
