import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { answer, calls, push, release, screenshot, startBrowser, until } from "./harness.mjs";
import { SCREEN_TEXT_MIN_HEIGHT, screenLines, tooltipAt } from "./drawn_screen.mjs";
import { actionCatalog, builtInProfiles, config, connection, desk, device, profile } from "./fixtures.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const ALL = ["physicalInputV1", "buttonInputV1", "doublePressV1", "heldRotationV1", "contextButtonsV1", "deskStatusV1"];
const connected = (capabilities = ALL) =>
  connection({ connection: "connected", connectionGeneration: 1, device: device(), capabilities });
const callsOf = async (page, cmd) => (await calls(page)).filter((call) => call.cmd === cmd);
const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent);
const focusOn = (page, name) => until(async () => (await focused(page)) === name, `focus on ${name}`);
const toastTitles = (page) =>
  page.evaluate(() => [...document.querySelectorAll("[data-sonner-toast] [data-title]")].map((node) => node.textContent));

const shortcutSlot = (keys, deviceLabel = keys) => ({ action: { kind: "shortcut", keys }, label: null, deviceLabel, overridden: true });
const CODE = profile({
  id: "code",
  name: "Code",
  apps: ["code", "com.microsoft.vscode"],
  buttons: [
    { press: shortcutSlot("Ctrl+Shift+P", "Palette"), hold: "pin" },
    { press: shortcutSlot("Ctrl+B"), hold: "pin" },
    { press: shortcutSlot("Ctrl+J"), hold: "pin" },
  ],
});

async function openControls(answers = {}, options = {}) {
  const opened = await browser.open("/index.html", {
    viewport: { width: 1024, height: 1000 },
    ...options,
    answers: {
      get_config: { value: config({ profiles: [profile(), CODE] }) },
      get_desk_status: { value: desk() },
      list_action_catalog: { value: actionCatalog(["appVolume", "appMute"]) },
      set_binding: { value: config({ revision: 2, profiles: [profile(), CODE] }) },
      set_rotate: { value: config({ revision: 2, profiles: [profile(), CODE] }) },
      set_held_rotate: { value: config({ revision: 2, profiles: [profile(), CODE] }) },
      ...answers,
    },
  });
  await opened.page.getByRole("button", { name: "Controls" }).click();
  await opened.page.locator("[data-row=rotate]").waitFor();
  return opened;
}

const row = (page, key) => page.locator(`[data-row=${key}]`);
const TAB_NAMES = { Knob: "Knob", Left: "Left button", Middle: "Middle button", Right: "Right button" };
const chooseTab = (page, tab) => page.getByRole("tab", { name: TAB_NAMES[tab], exact: true }).click();
const summary = (page, key) => row(page, key).locator("[data-summary]").textContent();
const hint = (page, key) => row(page, key).locator("[data-hint]").textContent();

async function openMenu(page, name, item) {
  await page.getByRole("button", { name: `More actions for ${name}` }).click();
  await page.getByRole("menuitem", { name: item }).click();
}

describe("binding rows", () => {
  it("lists the knob's gestures with summaries, badges and named buttons", async () => {
    const general = profile({
      rotate: { spec: { kind: "shortcuts", cw: "Ctrl+Tab", ccw: "Ctrl+Shift+Tab", label: "Tabs" }, deviceLabel: "Tabs", overridden: true },
    });
    const { page, errors } = await openControls({
      get_config: { value: config({ profiles: [general, CODE] }) },
      get_connection_status: { value: connected(["physicalInputV1", "buttonInputV1", "contextButtonsV1"]) },
    });
    const rows = await page.locator("[data-row]").evaluateAll((nodes) => nodes.map((node) => node.getAttribute("data-row")));
    assert.deepEqual(rows, ["rotate", "heldRotate", "press", "doublePress", "hold"]);
    assert.equal(await summary(page, "rotate"), "Two shortcuts (one per direction): Ctrl+Tab / Ctrl+Shift+Tab");
    assert.equal(await row(page, "rotate").getByText("Custom", { exact: true }).count(), 1);
    assert.equal(await summary(page, "heldRotate"), "Not set");
    assert.equal(await summary(page, "doublePress"), "Fixed. Choose the views under Display.");
    assert.equal(await summary(page, "press"), "Play / Pause");
    // The device shows its own word for the press, so the hint says so.
    assert.equal(await hint(page, "press"), "Press the knob once. Device shows “Play”");
    // A device without held rotation keeps it saved only, and says how to get it.
    assert.equal(await hint(page, "heldRotate"), "Turn the knob while holding it down. Update the device firmware to use hold + rotate.");
    assert.equal(await row(page, "heldRotate").getByText("Saved only").count(), 1);
    assert.equal(await row(page, "doublePress").getByText("Saved only").count(), 1);
    assert.equal(await page.getByText("Saved only").count(), 2);
    // Fixed rows have no buttons; the others are named by their row.
    assert.equal(await row(page, "doublePress").getByRole("button").count(), 0);
    for (const name of ["Rotate", "Hold + rotate", "Press", "Hold"]) {
      assert.equal(await page.getByRole("button", { name: `Edit ${name}`, exact: true }).count(), 1, name);
      assert.equal(await page.getByRole("button", { name: `More actions for ${name}`, exact: true }).count(), 1, name);
    }
    // A verification mark carries the catalog's word for how sure a result is.
    assert.equal(await row(page, "rotate").locator("[data-verification]").getAttribute("aria-label"), "Morvel can’t tell whether this worked");
    assert.equal(await row(page, "press").locator("[data-verification]").getAttribute("aria-label"), "Morvel can’t tell whether this worked");
    assert.equal(await row(page, "hold").locator("[data-verification]").getAttribute("aria-label"), "Morvel can confirm this worked");
    await screenshot(page, "controls-knob");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("makes pin holds fixed and marks six button rows saved only without context buttons", async () => {
    const { page } = await openControls({
      get_connection_status: { value: connected(["physicalInputV1", "buttonInputV1", "doublePressV1", "heldRotationV1"]) },
      get_desk_status: { value: desk({ profileId: "code", profile: "Code" }) },
    });
    // The desk's profile is the one edited until the user picks another.
    await page.getByRole("heading", { name: "Code" }).waitFor();
    for (const [tab, n] of [["Left", 1], ["Middle", 2], ["Right", 3]]) {
      await chooseTab(page, tab);
      await row(page, `button${n}Hold`).waitFor();
      assert.equal(await summary(page, `button${n}Hold`), "Pin profile");
      assert.equal(await row(page, `button${n}Hold`).getByRole("button").count(), 0);
      assert.equal(await page.getByRole("img", { name: "Hold. Reserved for pinning a profile." }).count(), n === 2 ? 1 : 0);
    }
    // Every button row of every button is saved only: count them across tabs.
    let savedOnly = 0;
    for (const tab of ["Knob", "Left", "Middle", "Right"]) {
      await chooseTab(page, tab);
      await page.locator("[role=tabpanel][data-state=active] [data-row]").first().waitFor();
      savedOnly += await page.locator("[role=tabpanel][data-state=active] [data-row]").getByText("Saved only").count();
    }
    assert.equal(savedOnly, 6);
    await screenshot(page, "controls-right-button");
    await page.close();
  });

  it("follows the configuration: a dropped profile falls back to the desk's, then General", async () => {
    const { page } = await openControls({ get_desk_status: { value: desk({ profileId: "code", profile: "Code" }) } });
    await page.getByLabel("Profile", { exact: true }).selectOption("general");
    await page.getByRole("heading", { name: "General" }).waitFor();
    await push(page, "config://changed", config({ revision: 2, profiles: [CODE] }));
    await page.getByRole("heading", { name: "Code" }).waitFor();
    await push(page, "desk://status", desk({ profileId: "browser", profile: "Browser" }));
    await push(page, "config://changed", config({ revision: 3, profiles: [profile(), CODE] }));
    await page.getByRole("heading", { name: "General" }).waitFor();
    await page.close();
  });
});

describe("device drawing", () => {
  it("draws a profile's name readable on the screen, whole where it fits and cut with an ellipsis only at the least size", async () => {
    const longest = profile({ id: "custom-1", name: "Abcdefghijklmnopqrstuvwxyz012345", custom: true, apps: ["app.word"] });
    const profiles = [...builtInProfiles(), longest];
    for (const viewport of [
      { width: 400, height: 480 },
      { width: 360, height: 420 },
      { width: 1024, height: 1000 },
    ]) {
      const size = `${viewport.width}x${viewport.height}`;
      const { page } = await openControls(
        { get_connection_status: { value: connected() }, get_config: { value: config({ profiles }) } },
        { viewport },
      );
      for (const { id, name } of profiles) {
        const where = `${name} at ${size}`;
        await page.getByLabel("Profile", { exact: true }).selectOption(id);
        const drawn = async () => (await screenLines(page))[0]?.lines.map(({ text }) => text).join("\n");
        await until(async () => (await drawn()) === `Editing\n${name}`, `${name} on the screen`);
        const [{ title, lines }] = await screenLines(page);
        for (const line of lines) {
          assert.ok(line.height >= SCREEN_TEXT_MIN_HEIGHT, `${line.text} is ${line.height} px tall (${where})`);
          assert.equal(line.inside, true, `${line.text} stays on the screen (${where})`);
          // Cut only where even the least size is too wide for it.
          if (line.cut) assert.ok(line.px <= SCREEN_TEXT_MIN_HEIGHT, `${line.text} cut at ${line.px} px (${where})`);
        }
        // "Editing" and a name no longer than it are whole; the longest one-word name cannot be, at the window's usual sizes.
        if (name.length <= "Editing".length) assert.deepEqual(lines.map(({ cut }) => cut), [false, false], where);
        if (name === longest.name && viewport.width <= 400) assert.equal(lines[1].cut, true, where);
        assert.equal(title, `Editing ${name}`, `the whole text for a pointer (${where})`);
      }
      if (viewport.width <= 400) {
        await page.locator(".device-visual").scrollIntoViewIfNeeded();
        await screenshot(page, `controls-drawing-long-name-${size}`);
      }
      await page.close();
    }
  });

  it("gives the whole text to a pointer resting on a line of the screen, as on the screen around it", async () => {
    const longest = profile({ id: "custom-1", name: "Abcdefghijklmnopqrstuvwxyz012345", custom: true, apps: ["app.word"] });
    const { page } = await openControls(
      { get_connection_status: { value: connected() }, get_config: { value: config({ profiles: [profile(), longest] }) } },
      { viewport: { width: 360, height: 420 } },
    );
    await page.getByLabel("Profile", { exact: true }).selectOption(longest.id);
    await until(async () => (await screenLines(page))[0]?.lines[1]?.text === longest.name, "the name on the screen");
    const [{ lines }] = await screenLines(page);
    assert.deepEqual(lines.map(({ cut }) => cut), [false, true], "at the least size the name ends in …");
    await page.locator(".device-visual").scrollIntoViewIfNeeded();
    // A corner of the screen, then the middle and the far end of each line
    // (a cut line's end is its "…").
    const spots = await page.locator(".device-visual__screen").evaluate((screen) => {
      const box = screen.getBoundingClientRect();
      const spots = [["the screen's corner", box.left + 2, box.top + 2]];
      const text = document.createTreeWalker(screen, NodeFilter.SHOW_TEXT);
      for (let node = text.nextNode(); node !== null; node = text.nextNode()) {
        const { left, right, top, height } = node.parentElement.getBoundingClientRect();
        spots.push([`the middle of "${node.textContent}"`, (left + right) / 2, top + height / 2]);
        spots.push([`the end of "${node.textContent}"`, right - 2, top + height / 2]);
      }
      return spots;
    });
    assert.equal(spots.length, 1 + 2 * lines.length);
    for (const [where, x, y] of spots) assert.equal(await tooltipAt(page, x, y), `Editing ${longest.name}`, where);
    await page.close();
  });
});

describe("testing a binding", () => {
  it("counts down before a shortcut, and a control tab change stops it", async () => {
    const { page } = await openControls(
      { test_action: { value: { action: "shortcut", result: "unverified", permissionRequired: false } } },
      { clock: true },
    );
    await page.getByLabel("Profile", { exact: true }).selectOption("code");
    await chooseTab(page, "Left");
    await openMenu(page, "Left button", "Test");
    for (const seconds of [3, 2, 1]) {
      await until(async () => (await hint(page, "button1")).startsWith(`Running in ${seconds}…`), `${seconds}`);
      assert.equal(await hint(page, "button1"), `Running in ${seconds}… Click the app that should receive the shortcut. Cancel to stop.`);
      await page.clock.runFor(seconds === 1 ? 900 : 1000);
    }
    assert.equal((await callsOf(page, "test_action")).length, 0, "nothing before 3 s");
    await page.clock.runFor(100);
    await until(async () => (await callsOf(page, "test_action")).length === 1, "the test at 3 s");
    assert.deepEqual((await callsOf(page, "test_action"))[0].args, { action: { kind: "shortcut", keys: "Ctrl+Shift+P" } });
    await row(page, "button1").locator("[data-result=unverified]").waitFor();

    // Again, and switch to the Middle button half-way.
    await openMenu(page, "Left button", "Test");
    await until(async () => (await hint(page, "button1")).startsWith("Running in 3…"), "a new countdown");
    assert.equal(await row(page, "button1").locator("[data-result]").count(), 0, "the old result is cleared");
    await page.clock.runFor(1500);
    await chooseTab(page, "Middle");
    await page.clock.runFor(5000);
    assert.equal((await callsOf(page, "test_action")).length, 1, "no test after the tab changed");
    await chooseTab(page, "Left");
    assert.equal(await hint(page, "button1"), "Press the left button once. Device shows “Palette”");

    // The row's own Cancel stops it as well.
    await openMenu(page, "Left button", "Test");
    await page.clock.runFor(1000);
    await row(page, "button1").getByRole("button", { name: "Cancel" }).click();
    await page.clock.runFor(5000);
    assert.equal((await callsOf(page, "test_action")).length, 1, "no test after Cancel");
    assert.equal(await row(page, "button1").getByRole("button", { name: "Cancel" }).count(), 0);
    await page.close();
  });

  it("shows only the later of two quick results, and a failure as an error", async () => {
    const { page } = await openControls({ test_rotate: { hold: true } });
    await openMenu(page, "Rotate", "Test");
    await openMenu(page, "Rotate", "Test");
    await until(async () => (await callsOf(page, "test_rotate")).length === 2, "two tests");
    assert.deepEqual((await callsOf(page, "test_rotate"))[0].args, { rotate: { kind: "systemVolume" } });
    await release(page, "test_rotate", { value: { action: "volume", result: "stateConfirmed", permissionRequired: false } });
    await page.waitForTimeout(200);
    assert.equal(await row(page, "rotate").locator("[data-result]").getAttribute("data-result"), "processing");
    await release(page, "test_rotate", { value: { action: "volume", result: "unverified", permissionRequired: false } });
    await row(page, "rotate").locator("[data-result=unverified]").waitFor();

    await openMenu(page, "Rotate", "Test");
    await release(page, "test_rotate", { error: "morvel-audio thread is gone" });
    await row(page, "rotate").locator("[data-result=error]").waitFor();
    await until(async () => (await toastTitles(page)).includes("Couldn’t run that action"), "the toast");
    assert.match(await page.locator("[data-sonner-toast]").first().textContent(), /morvel-audio thread is gone/);
    await page.close();
  });
});

describe("the binding picker", () => {
  // Opens the row's sheet, makes the choice, fills the fields and saves.
  async function pick(page, rowName, choice, fill = async () => {}) {
    await page.getByRole("button", { name: `Edit ${rowName}`, exact: true }).click();
    const sheet = page.getByRole("dialog");
    await sheet.waitFor();
    if (choice) await sheet.getByRole("radio", { name: choice }).click();
    await fill(sheet);
    await sheet.getByRole("button", { name: "Save", exact: true }).click();
    return sheet;
  }

  it("sends each kind of binding as built", async () => {
    const { page } = await openControls({
      list_action_catalog: { value: actionCatalog() },
      get_config: { value: config({ profiles: [profile({ apps: ["com.apple.finder"] })], macros: [{ id: "quiet", name: "Quiet", steps: [{ kind: "action", action: { kind: "systemMute" } }] }] }) },
    });
    const sends = [
      ["Rotate", /App volume/, async (sheet) => {
        assert.equal(await sheet.getByLabel("App name").inputValue(), "com.apple.finder", "the profile's first app");
        await sheet.getByLabel("App name").fill(" spotify ");
        await sheet.getByLabel("Label on the device").fill(" Music ");
      }, "set_rotate", { profile: "general", rotate: { kind: "appVolume", app: " spotify ", label: "Music" } }],
      ["Rotate", /Two shortcuts/, async (sheet) => {
        await sheet.getByLabel("Clockwise shortcut", { exact: true }).fill("Ctrl+Tab");
        await sheet.getByLabel("Counter-clockwise shortcut", { exact: true }).fill("Ctrl+Shift+Tab");
        await sheet.getByLabel("Label on the device (required)").fill("Tabs");
      }, "set_rotate", { profile: "general", rotate: { kind: "shortcuts", cw: "Ctrl+Tab", ccw: "Ctrl+Shift+Tab", label: "Tabs" } }],
      ["Hold + rotate", null, async (sheet) => {
        assert.equal(await sheet.getByRole("radio", { name: /Two shortcuts/ }).getAttribute("aria-checked"), "true");
        assert.equal(await sheet.getByRole("radio", { name: /Not set/ }).count(), 1);
        assert.equal(await sheet.getByLabel(/Label on the device/).count(), 0);
        await sheet.getByLabel("Clockwise shortcut", { exact: true }).fill("Meta+]");
        await sheet.getByLabel("Counter-clockwise shortcut", { exact: true }).fill("Meta+[");
      }, "set_held_rotate", { profile: "general", rotate: { kind: "shortcuts", cw: "Meta+]", ccw: "Meta+[", label: "Hold + rotate" } }],
      ["Press", /App mute/, async (sheet) => {
        await sheet.getByLabel("App name").fill("zoom.us");
      }, "set_binding", { profile: "general", control: "press", slot: { action: { kind: "appMute", app: "zoom.us" }, label: null } }],
      ["Hold", /Launch app/, async (sheet) => {
        await sheet.getByLabel("Application").fill("Notes ");
        await sheet.getByLabel("Label on the device").fill("x".repeat(11));
        assert.equal(await sheet.getByText("Labels over about 10 characters may fade on the device.").count(), 1);
      }, "set_binding", { profile: "general", control: "hold", slot: { action: { kind: "launch", target: "Notes " }, label: "xxxxxxxxxxx" } }],
      ["Press", /^Macro/, async (sheet) => {
        await sheet.getByLabel("Macro", { exact: true }).selectOption("quiet");
      }, "set_binding", { profile: "general", control: "press", slot: { action: { kind: "macro", id: "quiet" }, label: null } }],
      ["Hold", /Mic mute/, async (sheet) => {
        assert.equal(await sheet.getByText(/^Mutes every microphone this computer has/).count(), 1);
      }, "set_binding", { profile: "general", control: "hold", slot: { action: { kind: "micMute" }, label: null } }],
      ["Press", /^Not set/, async () => {}, "set_binding", { profile: "general", control: "press", slot: { action: null, label: null } }],
    ];
    for (const [rowName, choice, fill, command, args] of sends) {
      const before = (await callsOf(page, command)).length;
      const sheet = await pick(page, rowName, choice, fill);
      await until(async () => (await callsOf(page, command)).length === before + 1, `${command} for ${rowName}`);
      assert.deepEqual((await callsOf(page, command)).at(-1).args, args, `${rowName} ${choice}`);
      await sheet.waitFor({ state: "detached" });
    }
    await page.close();
  });

  it("records a shortcut from the keyboard, and Escape stops recording without closing the sheet", async () => {
    const { page } = await openControls();
    await chooseTab(page, "Left");
    const edit = page.getByRole("button", { name: "Edit Left button", exact: true });
    await edit.click();
    const sheet = page.getByRole("dialog");
    await sheet.getByRole("radio", { name: /Keyboard shortcut/ }).click();
    const field = sheet.getByLabel("Shortcut", { exact: true });
    await sheet.getByRole("button", { name: "Record keys for Shortcut" }).click();
    assert.equal(await field.getAttribute("readonly"), "");
    assert.equal(await sheet.getByRole("status").textContent(), "Press a combination. Escape cancels; type it manually to use it as a shortcut. Some system shortcuts cannot be captured.");
    await page.keyboard.press("Minus");
    assert.equal(await sheet.getByRole("status").textContent(), "That key cannot be used. Try another combination or cancel.");
    await page.keyboard.press("Escape");
    await sheet.getByRole("button", { name: "Record keys for Shortcut" }).waitFor();
    assert.equal(await sheet.isVisible(), true, "the sheet stays open");
    await focusOn(page, "Record keys for Shortcut");
    assert.equal(await field.inputValue(), "");

    // Leaving the field for another stops recording.
    await sheet.getByRole("button", { name: "Record keys for Shortcut" }).click();
    await sheet.getByLabel("Label on the device").click();
    await sheet.getByRole("button", { name: "Record keys for Shortcut" }).waitFor();
    assert.equal(await field.getAttribute("readonly"), null);

    await sheet.getByRole("button", { name: "Record keys for Shortcut" }).click();
    await page.keyboard.press("Control+Shift+KeyT");
    await until(async () => (await field.inputValue()) === "Ctrl+Shift+T", "the recorded keys");
    assert.equal(await field.getAttribute("readonly"), null);
    await sheet.getByLabel("Label on the device").fill("Tabs");
    await screenshot(page, "controls-picker");
    await sheet.getByRole("button", { name: "Save", exact: true }).click();
    await until(async () => (await callsOf(page, "set_binding")).length === 1, "the save");
    assert.deepEqual((await callsOf(page, "set_binding"))[0].args, {
      profile: "general",
      control: "button1Press",
      slot: { action: { kind: "shortcut", keys: "Ctrl+Shift+T" }, label: "Tabs" },
    });
    await sheet.waitFor({ state: "detached" });
    await focusOn(page, "Edit Left button");
    await page.close();
  });

  it("keeps the sheet open with the core's refusal and blocks bad labels", async () => {
    const { page } = await openControls({ set_binding: { error: "at most 32 macros" } });
    await page.getByRole("button", { name: "Edit Press", exact: true }).click();
    const sheet = page.getByRole("dialog");
    assert.equal(await sheet.getByRole("heading").first().textContent(), "Edit Press");
    await until(() => sheet.evaluate((node) => node.contains(document.activeElement)), "focus in the sheet");
    assert.match(await sheet.textContent(), /Choose what this control does in the General profile\./);
    // Unsupported entries are there, disabled, with their reason.
    const appMute = sheet.getByRole("radio", { name: /App mute/ });
    assert.equal(await appMute.isDisabled(), true);
    assert.match(await appMute.textContent(), /Per-app volume isn't available on macOS/);
    await sheet.getByRole("radio", { name: /Keyboard shortcut/ }).click();
    const save = sheet.getByRole("button", { name: "Save", exact: true });
    assert.equal(await save.isDisabled(), true, "no keys yet");
    await sheet.getByLabel("Shortcut", { exact: true }).fill("Ctrl+K");
    for (const [label, message] of [
      ["x".repeat(33), "A label is at most 32 characters."],
      ["Go 🚀", "A label can only use Latin-1 letters (no emoji or other scripts)."],
    ]) {
      await sheet.getByLabel("Label on the device").fill(label);
      assert.equal(await sheet.getByText(message).count(), 1, message);
      assert.equal(await save.isDisabled(), true, message);
    }
    await sheet.getByLabel("Label on the device").fill("Find");
    await save.click();
    await sheet.getByRole("alert").waitFor();
    assert.equal(await sheet.getByRole("alert").textContent(), "Couldn’t save: at most 32 macros");
    assert.equal(await save.isDisabled(), false, "Save is offered again");
    // The refusal spoke of the shortcut: another kind of action leaves it behind, and it does not
    // come back with the shortcut.
    await sheet.getByRole("radio", { name: /^Macro/ }).click();
    await until(async () => (await sheet.getByRole("alert").count()) === 0, "the refusal gone with another choice");
    await sheet.getByRole("radio", { name: /Keyboard shortcut/ }).click();
    assert.equal(await sheet.getByLabel("Shortcut", { exact: true }).inputValue(), "Ctrl+K");
    assert.equal(await sheet.getByRole("alert").count(), 0, "nothing refused since");
    // Escape closes it and the fields start afresh next time.
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
    await focusOn(page, "Edit Press");
    await page.getByRole("button", { name: "Edit Press", exact: true }).click();
    assert.equal(await page.getByRole("dialog").getByRole("radio", { name: /Play \/ Pause/ }).getAttribute("aria-checked"), "true");
    await page.close();
  });

  it("brings a newly shown field into sight and shows a failed save beside Save, in the small windows", async () => {
    // Wholly inside the window and not covered by anything, so a person sees it.
    const inSight = (locator) =>
      locator.evaluate((node) => {
        const box = node.getBoundingClientRect();
        if (box.top < 0 || box.left < 0 || box.bottom > window.innerHeight || box.right > window.innerWidth) return false;
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return hit !== null && (node.contains(hit) || hit.contains(node));
      });
    const macro = { id: "quiet", name: "Quiet", steps: [{ kind: "action", action: { kind: "systemMute" } }] };
    for (const viewport of [{ width: 400, height: 480 }, { width: 360, height: 420 }]) {
      const size = `at ${viewport.width}x${viewport.height}`;
      const { page } = await openControls(
        {
          get_config: { value: config({ profiles: [profile(), CODE], macros: [macro] }) },
          list_action_catalog: { value: actionCatalog() },
          set_binding: { error: "the settings could not be written" },
          save_macro: { error: "the settings could not be written" },
        },
        { viewport },
      );
      await page.getByRole("button", { name: "Edit Press", exact: true }).click();
      const sheet = page.getByRole("dialog");
      for (const [choice, field] of [[/Keyboard shortcut/, "Shortcut"], [/Launch app/, "Application"], [/^Macro/, "Macro"]]) {
        await sheet.getByRole("radio", { name: choice }).click();
        const shown = sheet.getByLabel(field, { exact: true });
        await shown.waitFor();
        await until(() => inSight(shown), `the ${field} field in sight ${size}`);
      }
      await sheet.getByLabel("Macro", { exact: true }).selectOption("quiet");
      // Back at the top of the list, where the failure would be out of sight below.
      await sheet.getByRole("radiogroup").evaluate((list) => list.parentElement.scrollTo(0, 0));
      const save = sheet.getByRole("button", { name: "Save", exact: true });
      await save.click();
      const alert = sheet.getByRole("alert");
      await alert.waitFor();
      assert.equal(await alert.textContent(), "Couldn’t save: the settings could not be written");
      assert.ok(await inSight(alert), `the failure in sight ${size}`);
      assert.ok(await inSight(save), `Save in sight ${size}`);
      await screenshot(page, `controls-picker-failed-${viewport.width}`);
      await page.keyboard.press("Escape");
      await sheet.waitFor({ state: "detached" });

      // The macro editor's failure shows the same way.
      await page.getByRole("tab", { name: "Macros" }).click();
      await page.getByRole("button", { name: "Edit Quiet" }).click();
      const editor = page.getByRole("dialog", { name: "Edit macro" });
      await editor.getByRole("button", { name: "Save macro" }).click();
      await editor.getByRole("alert").waitFor();
      assert.ok(await inSight(editor.getByRole("alert")), `the macro editor's failure in sight ${size}`);
      await page.close();
    }
  });

  it("offers only Not set without a catalog", async () => {
    const { page } = await openControls({ list_action_catalog: { error: "boom" } });
    await page.getByRole("button", { name: "Edit Press", exact: true }).click();
    const sheet = page.getByRole("dialog");
    assert.deepEqual(await sheet.getByRole("radio").allTextContents(), ["Not setThe control does nothing."]);
    assert.equal(await row(page, "press").locator("[data-verification]").count(), 0);
    await page.close();
  });
});

describe("tooltips", () => {
  // The tooltips shown once the page has drawn what it has in hand.
  const tooltips = async (page) => {
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    return page.getByRole("tooltip").allTextContents();
  };
  const center = (locator) => locator.evaluate((node) => {
    const box = node.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  });

  for (const viewport of [
    { width: 400, height: 480 },
    { width: 360, height: 420 },
  ]) {
    const size = `${viewport.width}x${viewport.height}`;
    it(`opens on hover and keyboard focus, not on focus a closing sheet gives back, in a ${size} window`, async () => {
      const { page } = await openControls({}, { viewport });
      const edit = page.getByRole("button", { name: "Edit Press", exact: true });
      const sheet = page.getByRole("dialog");
      const closings = [
        // how the sheet is opened and closed
        ["saved with the mouse", async () => {
          await edit.click();
          await sheet.getByRole("button", { name: "Save", exact: true }).click();
        }],
        ["left with Escape", async () => {
          await edit.focus();
          await page.keyboard.press("Enter");
          await until(() => sheet.evaluate((node) => node.contains(document.activeElement)), "focus in the sheet");
          await page.keyboard.press("Escape");
        }],
      ];
      for (const [what, openAndClose] of closings) {
        await openAndClose();
        await sheet.waitFor({ state: "detached" });
        await focusOn(page, "Edit Press");
        assert.deepEqual(await tooltips(page), [], `no tooltip once the sheet was ${what} (${size})`);
      }

      // Keyboard focus coming back to the button shows it until focus moves on.
      await page.keyboard.press("Tab");
      await focusOn(page, "More actions for Press");
      await page.keyboard.press("Shift+Tab");
      await focusOn(page, "Edit Press");
      await until(async () => (await tooltips(page)).includes("Edit"), `the tooltip on keyboard focus (${size})`);
      await page.keyboard.press("Tab");
      await until(async () => (await tooltips(page)).length === 0, `the tooltip gone with focus (${size})`);

      // The pointer resting on the button shows it; leaving the button takes it away.
      const over = await center(edit);
      await page.mouse.move(over.x, over.y, { steps: 4 });
      await until(async () => (await tooltips(page)).includes("Edit"), `the tooltip on hover (${size})`);
      const away = await center(page.locator("[data-page-title]"));
      await page.mouse.move(away.x, away.y, { steps: 4 });
      await until(async () => (await tooltips(page)).length === 0, `the tooltip gone with the pointer (${size})`);
      await page.close();
    });
  }
});

describe("resets", () => {
  it("resets a control to its default, and a profile or everything after asking", async () => {
    const custom = profile({
      id: "custom-1",
      name: "Mine",
      custom: true,
      rotate: { spec: { kind: "systemVolume" }, deviceLabel: "Volume", overridden: true },
      heldRotate: { kind: "shortcuts", cw: "A", ccw: "B", label: "Hold + rotate" },
      heldRotateOverridden: true,
      press: { action: { kind: "nextTrack" }, label: null, deviceLabel: "Next", overridden: true },
    });
    const { page } = await openControls({ get_config: { value: config({ profiles: [profile(), custom] }) } });
    await page.getByLabel("Profile", { exact: true }).selectOption("custom-1");
    await page.getByText("This profile started as a copy of General. Later changes to General do not flow into it.").waitFor();
    await page.getByRole("button", { name: "More actions for Hold", exact: true }).click();
    assert.equal(await page.getByRole("menuitem", { name: "Reset" }).getAttribute("aria-disabled"), "true", "nothing to reset");
    await page.keyboard.press("Escape");
    await openMenu(page, "Press", "Reset");
    await openMenu(page, "Rotate", "Reset");
    await openMenu(page, "Hold + rotate", "Reset");
    await until(async () => (await callsOf(page, "set_held_rotate")).length === 1, "three resets");
    assert.deepEqual((await callsOf(page, "set_binding"))[0].args, { profile: "custom-1", control: "press", slot: null });
    assert.deepEqual((await callsOf(page, "set_rotate"))[0].args, { profile: "custom-1", rotate: null });
    assert.deepEqual((await callsOf(page, "set_held_rotate"))[0].args, { profile: "custom-1", rotate: null });

    await page.getByRole("tab", { name: "Reset & help" }).click();
    await page.getByRole("button", { name: "Reset to General" }).click();
    const dialog = page.getByRole("alertdialog");
    assert.equal(await dialog.getByRole("heading").textContent(), "Reset Mine to General?");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await focusOn(page, "Reset to General");
    await page.getByRole("button", { name: "Reset to General" }).click();
    await dialog.getByRole("button", { name: "Reset" }).click();
    await until(async () => (await callsOf(page, "reset_profile")).length === 1, "the profile reset");
    assert.deepEqual((await callsOf(page, "reset_profile"))[0].args, { profile: "custom-1" });

    await answer(page, "reset_config", { error: "Settings cannot be stored on this computer." });
    await page.getByRole("button", { name: "Reset everything" }).click();
    assert.equal(await dialog.getByRole("heading").textContent(), "Reset everything?");
    await until(() => dialog.evaluate((node) => node.contains(document.activeElement)), "focus in the dialog");
    // A click outside closes it as Keep does.
    await page.mouse.click(5, 500);
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Reset everything" }).click();
    await dialog.getByRole("button", { name: "Keep my settings" }).click();
    assert.equal((await callsOf(page, "reset_config")).length, 0);
    await page.getByRole("button", { name: "Reset everything" }).click();
    await dialog.getByRole("button", { name: "Reset" }).click();
    await until(async () => (await toastTitles(page)).includes("Couldn’t reset that control"), "the failure toast");
    await screenshot(page, "controls-reset-help");
    await page.close();
  });
});

describe("the page", () => {
  it("shows the settings notice, the accessibility help for a user's shortcut, and starts afresh on return", async () => {
    const { page } = await openControls({
      get_config: { value: config({ notice: "migrated", profiles: [profile(), CODE] }) },
      get_accessibility: { value: "missing" },
    });
    assert.match(await page.locator("[data-notice=migrated]").textContent(), /Your settings were updated/);
    await page.getByText("Shortcuts need Accessibility access").waitFor();
    await page.getByLabel("Profile", { exact: true }).selectOption("code");
    await chooseTab(page, "Right");
    await page.getByRole("button", { name: "Home" }).click();
    await page.getByRole("button", { name: "Controls" }).click();
    await page.getByRole("heading", { name: "General" }).waitFor();
    assert.equal(await page.getByRole("tab", { name: "Knob", exact: true }).getAttribute("aria-selected"), "true");
    assert.equal((await callsOf(page, "list_action_catalog")).length, 2, "the catalog is loaded anew");
    await page.close();
  });
});

describe("the device drawing", () => {
  it("picks a control by its button, pressed while chosen and disabled where the device lacks the input", async () => {
    const { page } = await openControls({ get_connection_status: { value: connected() } });
    const drawing = page.getByRole("group", { name: "Morvel One · M1" });
    const pressed = () =>
      drawing.getByRole("button").evaluateAll((buttons) => buttons.map((button) => `${button.getAttribute("aria-label")}=${button.getAttribute("aria-pressed")}`));
    await until(async () => (await pressed()).includes("Select Knob=true"), "the knob chosen");
    await drawing.getByRole("button", { name: "Select Middle button" }).click();
    assert.deepEqual(await pressed(), ["Select Knob=false", "Select Left button=false", "Select Middle button=true", "Select Right button=false"]);
    assert.equal(await page.getByRole("tab", { name: "Middle button", exact: true }).getAttribute("aria-selected"), "true");

    await push(page, "connection://status", connected(["physicalInputV1", "buttonInputV1"]));
    await until(async () => await drawing.getByRole("button", { name: "Select Left button" }).isDisabled(), "the keys disabled");
    for (const key of ["Left", "Middle", "Right"]) assert.equal(await drawing.getByRole("button", { name: `Select ${key} button` }).isDisabled(), true, key);
    assert.equal(await drawing.getByRole("button", { name: "Select Knob" }).isDisabled(), false);
    await page.close();
  });
});
