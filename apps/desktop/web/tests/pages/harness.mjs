// Runs the built pages in headless Chromium, served from the build output
// under a made-up origin, with the shell's real page bridge over a fake
// message handler: scripted answers per command, a log of every call, and
// events pushed by the test.

import { chromium } from "playwright-core";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
export const DIST = resolve(process.env.MORVEL_WEB_DIST ?? join(here, "../../dist"));
const BRIDGE = join(here, "../../../core/shell/gtk/bridge.js");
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

// The fake transport, installed before the bridge. `answers` maps a command
// to {value} or {error}; a command without an entry answers null.
function fakeHandler(answers) {
  const log = [];
  let nextListener = 1;
  window.__fake = { calls: log, answers };
  window.webkit = {
    messageHandlers: {
      morvel: {
        postMessage(text) {
          const { cmd, args } = JSON.parse(text);
          log.push({ cmd, args });
          if (cmd === "plugin:event|listen") return Promise.resolve(JSON.stringify({ value: nextListener++ }));
          const answer = window.__fake.answers[cmd] ?? { value: null };
          return Promise.resolve(JSON.stringify(answer));
        },
      },
    },
  };
}

export async function startBrowser() {
  const profile = await mkdtemp(join(tmpdir(), "morvel-pages-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
  });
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
  const bridge = await readFile(BRIDGE, "utf8");
  return {
    context,
    // A fresh page; with `answers` it gets the bridge over the fake handler,
    // without it the page runs as in an ordinary browser.
    async open(path, { answers, storage } = {}) {
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(error));
      if (storage) {
        await page.addInitScript((entries) => {
          for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value);
        }, storage);
      }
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

export async function push(page, event, payload) {
  await page.evaluate(([name, body]) => window.__MORVEL__.dispatch(name, body), [event, payload]);
}
