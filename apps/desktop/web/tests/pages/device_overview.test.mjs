import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { answer, calls, push, release, screenshot, startBrowser, until } from "./harness.mjs";
import { SCREEN_TEXT_MIN_HEIGHT, screenLines } from "./drawn_screen.mjs";
import { brokenWords } from "./words.mjs";
import { connection, device } from "./fixtures.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const DEVELOPER = { "morvel.developerMode": "true" };
const APP_INFO = { appVersion: "0.3.1", protocolVersion: { major: 0, minor: 3 }, supportedMajors: [0], deviceStudioEnabled: false, sourceId: "fa267e03eced" };
const connected = (fields = {}) =>
  connection({ connection: "connected", connectionGeneration: 4, device: device(), capabilities: ["deviceInternalsV1", "physicalInputV1"], ...fields });
const count = async (page, cmd) => (await calls(page)).filter((call) => call.cmd === cmd).length;
const overview = (page) => page.locator("[data-overview]");
const statusLine = (page) => page.locator("[data-status-line]");
const rowValue = (scope, label) => scope.locator(`dt:text-is("${label}") + dd`);

async function openDevice(answers, options = {}) {
  const opened = await browser.open("/index.html", { viewport: { width: 1024, height: 1100 }, ...options, answers: { get_app_info: { value: APP_INFO }, ...answers } });
  await opened.page.locator("nav").waitFor();
  await opened.page.getByRole("button", { name: "Device" }).click();
  return opened;
}

describe("device overview", () => {
  it("shows the connection as a live status line, with the reason of an incompatible device", async () => {
    const { page, errors } = await openDevice({ get_connection_status: { hold: true } });
    await page.locator("[aria-busy=true]").waitFor();
    assert.equal(await statusLine(page).count(), 0, "a placeholder while loading");

    await push(page, "connection://status", connection());
    await page.getByText("Connect your Morvel to see its details").waitFor();
    assert.equal(await statusLine(page).count(), 0, "no status line without a device");
    assert.match(await overview(page).textContent(), /Plug it in with a USB cable\. Its model, firmware and hardware appear here\./);

    const rows = [
      [connection({ connection: "connecting" }), "connecting", "Connecting…"],
      [connection({ connection: "connecting", retryCount: 3 }), "reconnecting", "Reconnecting…Reconnect attempts: 3"],
      [connection({ connection: "disconnected", device: device() }), "disconnected", "Not connected"],
      [connection({ connection: "incompatible", device: device(), incompatibleReason: "Firmware protocol 0.2 is too old." }), "incompatible", "Needs an update"],
      [connected(), "connected", "Connected"],
    ];
    for (const [status, state, text] of rows) {
      await push(page, "connection://status", status);
      await until(async () => (await statusLine(page).getAttribute("data-status-line").catch(() => null)) === state, state);
      assert.equal(await statusLine(page).textContent(), text, state);
      assert.equal(await statusLine(page).getAttribute("role"), "status");
      if (state === "incompatible") {
        const alert = overview(page).getByRole("alert");
        assert.equal(await alert.textContent(), "Needs an updateFirmware protocol 0.2 is too old.");
        await screenshot(page, "device-overview-incompatible");
      }
    }
    assert.equal(await overview(page).getByRole("alert").count(), 0);
    assert.equal(await page.locator("[data-product]").textContent(), "Morvel One");
    assert.match(await overview(page).textContent(), /Firmware 0\.1\.4/);
    assert.equal(await rowValue(overview(page), "Board").textContent(), "Rev B");
    assert.equal(await rowValue(overview(page), "Hardware revision").textContent(), "2");
    assert.equal(await rowValue(overview(page), "Identity source").textContent(), "Chip (provisioned)");
    assert.equal(await rowValue(overview(page), "Firmware source").count(), 0, "no build reported and no developer mode");
    assert.equal(await page.getByRole("img", { name: "Morvel One · M1" }).count(), 1, "the product art");
    await screenshot(page, "device-overview-connected");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("explains what it does not know, and compares the build with the app's in developer mode", async () => {
    const legacy = device({ firmwareVersion: undefined, identity: null, build: { sourceId: "0123456789ab", dirty: true } });
    const { page, errors } = await openDevice({ get_connection_status: { value: connected({ device: legacy }) } });
    await overview(page).waitFor();
    const why = async (label) => rowValue(overview(page), label).locator("[aria-label]").getAttribute("aria-label");
    assert.equal(await page.locator("[data-product]").textContent(), "Morvel");
    assert.equal(await overview(page).locator("[aria-label^='Unknown. Connect Morvel to read its firmware']").count(), 1);
    assert.equal(await why("Board"), "Unknown. Connect Morvel to read this.");
    assert.equal(await why("Hardware revision"), "Unknown. This unit has not been provisioned with a hardware revision.");
    assert.equal(await why("Identity source"), "Unknown. Connect Morvel to read this.");
    assert.equal(await rowValue(overview(page), "Firmware source").textContent(), "0123456789ab · with uncommitted changes");
    const alerts = () => overview(page).getByRole("alert").allTextContents();
    assert.deepEqual(await alerts(), [
      "Built from uncommitted changesThis unit runs firmware built with changes that are not committed, so it may not match the repository.",
    ]);
    await page.close();

    // Developer mode adds the difference of sources, and the source row even
    // for firmware that reports no build.
    const dev = await openDevice({ get_connection_status: { value: connected({ device: device({ build: { sourceId: "0123456789ab", dirty: false } }) }) } }, { storage: DEVELOPER });
    await overview(dev.page).waitFor();
    await until(async () => (await overview(dev.page).getByRole("alert").count()) === 1, "the difference");
    assert.equal(
      await overview(dev.page).getByRole("alert").textContent(),
      "Firmware source differsThe device firmware source (0123456789ab) differs from this app's build (fa267e03eced). Flash the unit if you expect them to match.",
    );
    for (const [build, text] of [
      [{ sourceId: null, dirty: false }, "Unknown (built without git)"],
      [null, "Unknown"],
    ]) {
      await push(dev.page, "connection://status", connected({ device: device({ build }) }));
      await until(async () => (await rowValue(overview(dev.page), "Firmware source").textContent()) === text, text);
    }
    assert.equal(
      await rowValue(overview(dev.page), "Firmware source").locator("[aria-label]").getAttribute("aria-label"),
      "Unknown. This firmware does not report its build.",
    );
    // Fields the payload check passes on unchecked may be anything.
    await push(dev.page, "connection://status", connected({ device: { ...device(), firmwareVersion: 7, build: "dirty", protocolVersion: "0.3" } }));
    await until(async () => (await rowValue(overview(dev.page), "Firmware source").textContent()) === "Unknown", "the odd record");
    assert.deepEqual([...errors, ...dev.errors], []);
    await dev.page.close();
  });
});

function snapshot(fields = {}) {
  return {
    appImageBytes: 1_310_720,
    appPartitionBytes: 1_966_080,
    assetBlobBytes: 249_856,
    assetBlobCapBytes: 262_144,
    flashTotalBytes: 4_194_304,
    ramTotalBytes: 327_680,
    ramStaticBytes: 286_720,
    ramFreeBytes: 20_000,
    stackFreeMinBytes: 1_024,
    busyPercent: 12,
    composeMs: 4,
    flushMs: 9,
    fps: 30,
    chipModel: "esp32c3",
    chipRevision: { major: 0, minor: 4 },
    temperatureDeciCelsius: null,
    uptimeMs: 3_725_000,
    resetReason: "watchdog",
    edgeQueueHighWater: 3,
    droppedEdges: 0,
    invalidTransitions: 2,
    framesIn: 1200,
    framesOut: 1300,
    framesRejected: 1,
    ...fields,
  };
}

const internals = (fields = {}) => ({ connectionGeneration: 4, snapshotAgeMs: 120, connected: true, supported: true, snapshot: snapshot(), ...fields });

async function openInternals(answers, options = {}) {
  const opened = await openDevice({ get_connection_status: { value: connected() }, get_device_internals: { value: internals() }, ...answers }, { storage: DEVELOPER, ...options });
  await opened.page.getByRole("tab", { name: "Internals" }).click();
  await opened.page.locator("[data-internals-panel]").waitFor();
  return opened;
}

describe("device internals", () => {
  it("shows the protocol state and the device's numbers as sizes, shares and durations", async () => {
    const { page, errors } = await openInternals({
      get_connection_status: { value: connected({ device: device({ deviceIdHashShort: "847c795d", build: { sourceId: "0123456789ab", dirty: true } }) }) },
    });
    const card = page.locator("[data-protocol-card]");
    assert.equal(await rowValue(card, "Protocol").textContent(), "0.3");
    assert.equal(await rowValue(card, "App protocol").textContent(), "0.3");
    assert.equal(await rowValue(card, "Buddy (requested)").textContent(), "Idle");
    assert.equal(await rowValue(card, "Buddy (on device)").locator("[aria-label]").getAttribute("aria-label"), "Unknown. Morvel hasn’t reported its buddy state yet.");

    const groups = page.locator("[data-internals-groups]");
    await groups.waitFor();
    const values = [
      ["App image / app partition", "1.25 MiB of 1.88 MiB (66.7%)"],
      ["Asset blob / build limit", "244.0 KiB of 256.0 KiB (95.3%)"],
      ["Declared total flash", "4.00 MiB"],
      ["Static RAM / usable data RAM", "280.0 KiB of 320.0 KiB (87.5%)"],
      ["Stack peak use", "39.0 KiB of 40.0 KiB (97.5%)"],
      ["Run loop busy", "12%"],
      ["Frame compose time (average)", "4 ms"],
      ["Frame flush time (average)", "9 ms"],
      ["Display frames per second", "30 fps"],
      ["Chip", "ESP32-C3 rev v0.4"],
      ["Firmware source", "0123456789ab (with uncommitted changes)"],
      ["Chip temperature (approx.)", "Unavailable"],
      ["Uptime", "1 h 2 min"],
      ["Last reset", "Watchdog"],
      ["Edge queue high-water mark", "3"],
      ["Invalid encoder transitions", "2"],
      ["Protocol frames rejected", "1"],
    ];
    for (const [label, text] of values) assert.equal(await rowValue(groups, label).textContent(), text, label);
    assert.equal(
      await rowValue(groups, "Chip temperature (approx.)").locator("[aria-label]").getAttribute("aria-label"),
      "Unavailable. This device can't measure this.",
    );
    const tone = (label) => groups.locator(`[data-usage="${label}"]`).getAttribute("data-tone");
    assert.deepEqual(
      [await tone("App image / app partition"), await tone("Asset blob / build limit"), await tone("Static RAM / usable data RAM")],
      ["normal", "critical", "warning"],
    );
    assert.match(await groups.locator('[data-usage="Asset blob / build limit"]').textContent(), /Nearly full$/);
    assert.match(await groups.locator('[data-usage="Static RAM / usable data RAM"]').textContent(), /Getting full$/);
    assert.equal(
      await page.locator("[data-virtual-device]").textContent(),
      "Modelled (virtual device). The chip figures come from a committed model of the ESP32-C3 build (frame cost, SPI transfer, flash, RAM and stack from the product ELF), not from a measurement. Temperature stays unavailable.",
    );
    await screenshot(page, "device-internals");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("keeps only readings of the session shown, words why it shows none, and retries after a failure", async () => {
    const { page } = await openInternals({ get_device_internals: { value: internals({ connectionGeneration: 3 }) } });
    const message = page.locator("[data-internals-message]");
    const shows = (text) => until(async () => (await message.textContent()) === text, text);
    await until(async () => (await count(page, "get_device_internals")) >= 2, "two reads");
    assert.equal(await message.textContent(), "Waiting for the device to answer…", "another session's reading is not kept");
    assert.equal(await message.getAttribute("role"), "status");

    const rows = [
      [{ value: internals({ snapshotAgeMs: 5200 }) }, "Device internals are stale. Waiting for a new measurement…"],
      [{ value: internals({ supported: false, snapshotAgeMs: null, snapshot: null }) }, "This device's firmware doesn't report internals. Update the firmware to see them."],
      [{ value: internals({ snapshotAgeMs: null, snapshot: null }) }, "Waiting for the device to answer…"],
      [{ error: "device runtime is not available" }, "Device internals are unavailable right now."],
      [{ value: internals() }, ""],
    ];
    for (const [reply, text] of rows) {
      await answer(page, "get_device_internals", reply);
      await shows(text);
    }
    assert.equal(await page.locator("[data-internals-groups]").count(), 1);

    // A lost link clears the reading and stops the reads.
    await push(page, "connection://status", connection({ connection: "disconnected", connectionGeneration: 4, device: device() }));
    await shows("Connect your Morvel to see its internals.");
    assert.equal(await page.locator("[data-internals-groups]").count(), 0);
    assert.equal(await page.getByText("Connect your Morvel to see its protocol and reported state.").count(), 1);
    const reads = await count(page, "get_device_internals");
    await page.waitForTimeout(1500);
    assert.equal(await count(page, "get_device_internals"), reads);
    await page.close();
  });

  it("reads a second after each read has finished", async () => {
    const { page } = await openDevice({ get_connection_status: { value: connected() }, get_device_internals: { hold: true } }, { storage: DEVELOPER, clock: true });
    await page.getByRole("tab", { name: "Internals" }).click();
    await until(async () => (await count(page, "get_device_internals")) === 1, "the first read");
    await page.clock.runFor(3000);
    assert.equal(await count(page, "get_device_internals"), 1);
    await release(page, "get_device_internals", { value: internals() });
    await page.locator("[data-internals-groups]").waitFor();
    await page.clock.runFor(999);
    assert.equal(await count(page, "get_device_internals"), 1);
    await page.clock.runFor(1);
    await until(async () => (await count(page, "get_device_internals")) === 2, "the next read a second later");
    await page.close();
  });
});

describe("device drawing", () => {
  it("draws the product name on the screen whole and readable, whatever the window", async () => {
    for (const viewport of [
      { width: 400, height: 480 },
      { width: 360, height: 420 },
      { width: 1280, height: 800 },
    ]) {
      const size = `${viewport.width}x${viewport.height}`;
      const { page } = await openDevice({ get_connection_status: { value: connected() } }, { viewport });
      await page.locator(".device-visual__screen").waitFor();
      const [screen, ...others] = await screenLines(page);
      assert.deepEqual(others, [], size);
      assert.deepEqual(
        screen.lines.map(({ text, cut, inside }) => ({ text, cut, inside })),
        [{ text: "Morvel", cut: false, inside: true }],
        size,
      );
      assert.ok(screen.lines[0].height >= SCREEN_TEXT_MIN_HEIGHT, `"Morvel" is ${screen.lines[0].height} px tall at ${size}`);
      if (viewport.width !== 1280) {
        await page.locator("[data-overview] .device-visual").scrollIntoViewIfNeeded();
        await screenshot(page, `device-overview-drawing-${size}`);
      }
      await page.close();
    }
  });
});

describe("words in a narrow window", () => {
  // A board name of one word wider than any line here (the longest the record allows), which has to break.
  const LONG_BOARD = "B" + "W".repeat(95);
  const unmeasured = snapshot({ busyPercent: null, composeMs: null, flushMs: null, fps: null, temperatureDeciCelsius: null, invalidTransitions: null });
  const wide = (page) => page.evaluate(() => document.scrollingElement.scrollWidth - window.innerWidth);

  for (const viewport of [
    { width: 400, height: 480 },
    { width: 360, height: 420 },
  ]) {
    const size = `${viewport.width}x${viewport.height}`;
    it(`breaks only a word longer than its line, on the internals and the overview at ${size}`, async () => {
      const identity = { ...device().identity, board: LONG_BOARD, hwRev: null };
      const { page } = await openInternals(
        {
          get_connection_status: { value: connected({ device: device({ identity, build: { sourceId: "0123456789ab", dirty: true } }) }) },
          get_device_internals: { value: internals({ snapshot: unmeasured }) },
        },
        { viewport },
      );
      await page.locator("[data-internals-groups]").waitFor();
      assert.deepEqual(await brokenWords(page, "[data-protocol-card] dl, [data-internals-panel] dl"), [], `the internals at ${size}`);
      assert.equal(await wide(page), 0, `nothing sideways on the internals at ${size}`);
      await screenshot(page, `device-internals-words-${size}`);

      await page.getByRole("tab", { name: "Overview" }).click();
      const board = rowValue(overview(page), "Board");
      await board.waitFor();
      assert.deepEqual(await brokenWords(page, "[data-overview] dl"), [], `the overview at ${size}`);
      assert.equal(await wide(page), 0, `nothing sideways on the overview at ${size}`);
      // The one word wider than its line shows whole, over several lines.
      assert.ok((await board.evaluate((node) => node.getBoundingClientRect().height)) > 40, `the board's name wraps at ${size}`);
      await page.close();
    });
  }
});
