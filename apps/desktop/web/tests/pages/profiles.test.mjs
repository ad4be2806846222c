import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { answer, calls, push, release, screenshot, startBrowser, until, untilMenuItemFocused } from "./harness.mjs";
import { actionCatalog, builtInProfiles, config, desk, profile, withBuiltIns } from "./fixtures.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const callsOf = async (page, cmd) => (await calls(page)).filter((call) => call.cmd === cmd);
const toasts = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("[data-sonner-toast]")].map((node) => ({
      type: node.getAttribute("data-type"),
      title: node.querySelector("[data-title]")?.textContent ?? "",
      description: node.querySelector("[data-description]")?.textContent ?? "",
    })),
  );
const names = (list) => list.locator("[data-app-name]").allTextContents();
const toastWith = (page, title) => until(async () => (await toasts(page)).find((shown) => shown.title === title), `toast ${title}`);

const GENERAL = profile();
const CODE = profile({ id: "code", name: "Code", apps: ["code", "com.microsoft.vscode"] });
const custom = (n, fields = {}) => profile({ id: `custom-${n}`, name: `Custom ${n}`, custom: true, ...fields });
// The built-in profiles as an installation has them, with these in their place or after them.
const settings = (profiles, fields = {}) => config({ profiles: withBuiltIns(...profiles), ...fields });

async function openControls(answers, options = {}) {
  const opened = await browser.open("/index.html", {
    viewport: { width: 1100, height: 1000 },
    ...options,
    answers: { get_startup_settings: { value: { launchAtLogin: false, platform: "macos" } }, ...answers },
  });
  await opened.page.getByRole("button", { name: "Controls" }).click();
  await opened.page.getByRole("tab", { name: "Controls", selected: true }).waitFor();
  return opened;
}

// The new-profile section may sit folded under its own button.
async function newProfileSection(page) {
  const section = page.locator("[data-new-profile]");
  if (!(await section.isVisible())) await page.getByRole("button", { name: "New profile", exact: true }).click();
  await section.waitFor();
  return section;
}

const shownCard = (page) => page.evaluate(() => document.querySelector("[data-profile-card]")?.getAttribute("data-profile-card") ?? null);

// Notes from now on each state the Controls page passes through: whether the
// new-profile section is open, the card shown, and whether a card's place is
// held while what it shows is on its way.
async function recordCards(page) {
  await page.evaluate(() => {
    const seen = (window.__cardsSeen = []);
    const look = () => {
      const trigger = [...document.querySelectorAll("button[aria-expanded]")].find((button) => button.textContent.trim() === "New profile");
      const state = {
        open: trigger?.getAttribute("aria-expanded") === "true",
        card: document.querySelector("[data-profile-card]")?.getAttribute("data-profile-card") ?? null,
        held: document.querySelector('[aria-busy="true"][aria-label="Loading your controls…"]') !== null,
      };
      const last = seen.at(-1);
      if (!last || last.open !== state.open || last.card !== state.card || last.held !== state.held) seen.push(state);
    };
    look();
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
}
const cardsSeen = (page) => page.evaluate(() => window.__cardsSeen);

describe("new profile", () => {
  it("blocks both ways at 16 custom profiles and names the limit", async () => {
    const sixteen = Array.from({ length: 16 }, (_, k) => custom(k + 1));
    const { page, errors } = await openControls({
      get_config: { value: settings([GENERAL, ...sixteen]) },
      get_desk_status: { value: desk({ recentApp: { id: "com.spotify.client", name: "Spotify" } }) },
    });
    const section = await newProfileSection(page);
    assert.equal(await section.getByRole("button", { name: "Add Spotify" }).isDisabled(), true);
    assert.equal(await section.getByRole("button", { name: "Pick a running app" }).isDisabled(), true);
    assert.match(await section.textContent(), /That is the most custom profiles \(16\)\. Delete one to add another\./);
    assert.match(await section.textContent(), /You have 16 of 16 custom profiles\./);
    await screenshot(page, "profiles-limit");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("makes a profile for the recent app and edits it", async () => {
    // An app no built-in profile lists.
    const made = custom(1, { name: "Figma", apps: ["com.figma.desktop"] });
    const { page } = await openControls({
      get_config: { value: settings([GENERAL, CODE]) },
      get_desk_status: { value: desk() },
      add_custom_profile: { value: settings([GENERAL, CODE, made], { revision: 2 }) },
    });
    let section = await newProfileSection(page);
    assert.equal(await section.getByRole("button", { name: "Add the app in front of me" }).isDisabled(), true);
    assert.match(await section.textContent(), /Switch to the app you want, then come back here\./);
    assert.match(await section.textContent(), /You have 0 of 16 custom profiles\./);

    await push(page, "desk://status", desk({ recentApp: { id: "com.figma.desktop", name: "Figma" } }));
    section = await newProfileSection(page);
    await until(() => section.getByText("The last app you used before Morvel: Figma.").isVisible(), "recent hint");
    await section.getByRole("button", { name: "Add Figma" }).click();
    await toastWith(page, "Created the Figma profile");
    assert.deepEqual((await callsOf(page, "add_custom_profile")).map((call) => call.args), [
      { appId: "com.figma.desktop", name: "Figma" },
    ]);
    await push(page, "config://changed", settings([GENERAL, CODE, made], { revision: 2 }));
    await page.getByRole("heading", { name: "Figma" }).waitFor();
    assert.equal(await page.locator("[data-profile-card]").getAttribute("data-profile-card"), "custom-1");
    await page.close();
  });

  // Spotify is one of Media's apps until it has a profile of its own, and the
  // desk is on Media: Media's card is the one a slip would show.
  const SPOTIFY = { id: "com.spotify.client", name: "Spotify" };
  const MEDIA = builtInProfiles().find(({ id }) => id === "media");
  const made = custom(1, { name: "Spotify", apps: [SPOTIFY.id] });
  const withMade = settings([{ ...MEDIA, apps: MEDIA.apps.filter((id) => id !== SPOTIFY.id) }, made], { revision: 2 });
  for (const { order, settingsFirst } of [
    { order: "the answer before the settings that hold it", settingsFirst: false },
    { order: "the settings before the answer", settingsFirst: true },
  ]) {
    it(`shows no other profile's card once one is made, with ${order}`, async () => {
      const { page, errors } = await openControls({
        get_config: { value: settings([GENERAL]) },
        get_desk_status: { value: desk({ profileId: "media", profile: "Media", recentApp: SPOTIFY }) },
        add_custom_profile: settingsFirst ? { hold: true } : { value: withMade },
      });
      const section = await newProfileSection(page);
      await until(async () => (await shownCard(page)) === "media", "Media's card");
      await recordCards(page);
      await section.getByRole("button", { name: "Add Spotify" }).click();
      if (settingsFirst) {
        await until(async () => (await callsOf(page, "add_custom_profile")).length === 1, "the call");
        await push(page, "config://changed", withMade);
        await until(async () => (await section.textContent()).includes("You have 1 of 16"), "the settings taken");
        await release(page, "add_custom_profile", { value: withMade });
      }
      await toastWith(page, "Moved Spotify from Media to Spotify");
      // The page has taken the new profile as the edited one when the section
      // closes: from then on its card shows, or its place is held.
      const taken = await until(async () => (await cardsSeen(page)).find((seen) => !seen.open), "the section closed");
      assert.deepEqual(taken, settingsFirst ? { open: false, card: "custom-1", held: false } : { open: false, card: null, held: true });
      if (!settingsFirst) await push(page, "config://changed", withMade);
      await until(async () => (await shownCard(page)) === "custom-1", "Spotify's card");
      const since = (await cardsSeen(page)).filter((seen) => !seen.open);
      assert.deepEqual(since.filter((seen) => seen.card !== null && seen.card !== "custom-1"), [], JSON.stringify(since));
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

describe("profile card", () => {
  const groups = ["slack", "discord", "figma", "zoom.us", "com.spotify.client", "obs64.exe", "blender"];

  it("shows six app groups, then the rest on demand, each with a menu that works from the keyboard", async () => {
    const work = custom(1, { name: "Work", apps: [...groups, "idea64.exe", "com.jetbrains.intellij"].slice(0, 7) });
    const { page } = await openControls({
      get_config: { value: settings([GENERAL, CODE, work, custom(2, { name: "Play" })]) },
      get_desk_status: { value: desk({ profileId: "custom-1" }) },
      assign_app: { value: settings([GENERAL], { revision: 2 }) },
    });
    const list = page.getByRole("list", { name: "Apps in this profile" });
    await list.waitFor();
    assert.equal(await list.getByRole("listitem").count(), 6);
    const toggle = page.getByRole("button", { name: "+1 more" });
    await toggle.click();
    assert.equal(await list.getByRole("listitem").count(), 7);
    await page.getByRole("button", { name: "Show fewer" }).click();
    assert.equal(await list.getByRole("listitem").count(), 6);
    assert.deepEqual(await names(list), ["Slack", "Discord", "Figma", "Zoom", "Spotify", "OBS Studio"]);

    // Opened and walked with the keyboard alone.
    await page.getByRole("button", { name: "Options for Slack" }).focus();
    await page.keyboard.press("Enter");
    const menu = page.getByRole("menu");
    await menu.waitFor();
    // Every other profile but General, in the configuration's order.
    const moves = [...builtInProfiles().filter(({ id }) => id !== "general").map(({ name }) => `Move to ${name}`), "Move to Play"];
    assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), [...moves, "Remove Slack"]);
    assert.match(await menu.textContent(), /Removing an app sends it back to General\./);
    await screenshot(page, "profiles-app-menu");
    await untilMenuItemFocused(page, "Move to Browser");
    await page.keyboard.press("End");
    await untilMenuItemFocused(page, "Remove Slack");
    await page.keyboard.press("ArrowUp");
    await untilMenuItemFocused(page, "Move to Play");
    await page.keyboard.press("Enter");
    await toastWith(page, "Moved Slack from Work to Play");
    assert.deepEqual((await callsOf(page, "assign_app")).map((call) => call.args), [{ profile: "custom-2", appId: "slack" }]);
    await page.close();
  });

  it("moves a group id by id and stops at the first refusal", async () => {
    const work = custom(1, { name: "Work", apps: ["idea64.exe", "com.jetbrains.intellij"] });
    const { page } = await openControls({
      get_config: { value: settings([GENERAL, CODE, work]) },
      get_desk_status: { value: desk({ profileId: "custom-1" }) },
      assign_app: { hold: true },
    });
    // One group for both ids; on a Mac it is drawn from the bundle id.
    const list = page.getByRole("list", { name: "Apps in this profile" });
    await list.waitFor();
    assert.deepEqual(await names(list), ["IntelliJ IDEA"]);
    await until(async () => (await list.getByRole("listitem").getAttribute("data-primary")) === "com.jetbrains.intellij", "bundle id");
    await until(async () => (await callsOf(page, "get_app_icon")).some((call) => call.args.appId === "com.jetbrains.intellij"), "icon");

    await page.getByRole("button", { name: "Options for IntelliJ IDEA" }).click();
    await page.getByRole("menuitem", { name: "Move to Code", exact: true }).click();
    await until(async () => (await callsOf(page, "assign_app")).length === 1, "first move");
    await release(page, "assign_app", { value: settings([GENERAL, CODE, work], { revision: 2 }) });
    await until(async () => (await callsOf(page, "assign_app")).length === 2, "second move");
    await release(page, "assign_app", { error: "the configuration could not be saved" });
    const shown = await toastWith(page, "Couldn’t change the profiles");
    assert.equal(shown.description, "the configuration could not be saved");
    assert.deepEqual((await callsOf(page, "assign_app")).map((call) => call.args), [
      { profile: "code", appId: "idea64.exe" },
      { profile: "code", appId: "com.jetbrains.intellij" },
    ]);
    assert.equal((await toasts(page)).some((toast) => toast.type === "success"), false);
    await page.close();
  });

  it("offers pinning, the pin cycle, apps and options by the kind of profile", async () => {
    const rows = [
      // profile, desk, what shows, what does not
      [GENERAL, desk(), ["Built-in", "Use this profile", "Every app that no other profile lists."], ["In pin cycle", "Add app", "Profile options"]],
      [profile({ id: "codex", name: "Codex" }), desk({ profileId: "codex", pinned: true }), ["Follow foreground app", "In pin cycle", "Add app", "Select this profile manually for your agent.", "No apps assigned."], ["Use this profile", "Profile options"]],
      [CODE, desk({ profileId: "code", pinned: false }), ["Use this profile", "Pin this profile until you choose", "Add app"], ["In pin cycle", "Profile options", "Select this profile manually"]],
      [custom(1, { name: "Work", inPinCycle: true }), desk({ profileId: "custom-1" }), ["Your profile", "In pin cycle", "The middle button’s Hold visits this profile.", "Profile options for Work"], ["Built-in"]],
    ];
    const { page } = await openControls({ get_config: { value: settings([GENERAL]) }, get_desk_status: { value: desk() } });
    for (const [shown, status, present, absent] of rows) {
      await push(page, "config://changed", settings([GENERAL, CODE, shown], { revision: 10 + rows.indexOf(shown) }));
      await push(page, "desk://status", status);
      const card = page.locator(`[data-profile-card="${shown.id}"]`);
      await card.waitFor();
      const text = async () => `${await card.textContent()} ${(await card.locator("[aria-label]").evaluateAll((nodes) => nodes.map((node) => node.getAttribute("aria-label")))).join(" ")}`;
      for (const expected of present) await until(async () => (await text()).includes(expected), `${shown.id}: ${expected}`);
      for (const unexpected of absent) assert.equal((await text()).includes(unexpected), false, `${shown.id}: ${unexpected}`);
    }
    await page.getByRole("switch", { name: "In pin cycle" }).click();
    await page.getByRole("button", { name: "Add app Work" }).waitFor();
    assert.deepEqual((await callsOf(page, "set_profile_pin_cycle")).map((call) => call.args), [{ profile: "custom-1", enabled: false }]);
    await page.close();
  });

  it("checks a new name by code points and sends it as typed", async () => {
    const work = custom(1, { name: "Work" });
    const { page } = await openControls({
      get_config: { value: settings([GENERAL, work]) },
      get_desk_status: { value: desk({ profileId: "custom-1" }) },
      rename_profile: { error: "profile names must be unique" },
    });
    await page.getByRole("button", { name: "Profile options for Work" }).click();
    await page.getByRole("menuitem", { name: "Rename Work" }).click();
    const field = page.getByRole("textbox", { name: "Profile name" });
    assert.equal(await field.inputValue(), "Work");
    const save = page.getByRole("button", { name: "Save name" });
    for (const [typed, line, enabled] of [
      ["   ", "Give the profile a name.", false],
      ["é".repeat(33), "The name can have up to 32 characters.", false],
      [` ${"🎧".repeat(32)} `, "The device shortens a long name; it never replaces it.", true],
      ["  Deep Work ", "The device shortens a long name; it never replaces it.", true],
    ]) {
      await field.fill(typed);
      assert.equal(await page.getByRole("status").filter({ hasText: line }).count(), 1, typed);
      assert.equal(await save.isEnabled(), enabled, typed);
    }
    await save.click();
    const shown = await toastWith(page, "Couldn’t change the profiles");
    assert.equal(shown.description, "profile names must be unique");
    assert.deepEqual((await callsOf(page, "rename_profile")).map((call) => call.args), [{ profile: "custom-1", name: "  Deep Work " }]);
    // A refused name keeps the form open; a saved one closes it.
    await answer(page, "rename_profile", { value: settings([GENERAL, work], { revision: 2 }) });
    await save.click();
    await page.getByRole("heading", { name: "Work" }).waitFor();

    await page.getByRole("button", { name: "Profile options for Work" }).click();
    await page.getByRole("menuitem", { name: "Delete Work" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Delete Work?" });
    await dialog.getByRole("button", { name: "Keep it" }).click();
    assert.equal((await callsOf(page, "delete_profile")).length, 0);
    await page.getByRole("button", { name: "Profile options for Work" }).click();
    await page.getByRole("menuitem", { name: "Delete Work" }).click();
    await dialog.getByRole("button", { name: "Delete" }).click();
    await until(async () => (await callsOf(page, "delete_profile")).length === 1, "delete");
    assert.deepEqual((await callsOf(page, "delete_profile"))[0].args, { profile: "custom-1" });
    await page.close();
  });

  it("keeps typing in the rename field once the menu has closed, and gives focus back to the menu button when Save, Escape or Cancel closes the form", async () => {
    const work = custom(1, { name: "Work" });
    const renamed = custom(1, { name: "Work Deep" });
    const focusedName = (page) =>
      page.evaluate(() => {
        const node = document.activeElement;
        if (node instanceof HTMLInputElement) return `field ${node.labels?.[0]?.textContent}`;
        return node?.getAttribute("aria-label") ?? node?.tagName;
      });
    const cases = [
      // Opened and closed from the keyboard alone, at the window's default size.
      { what: "saved from the keyboard", viewport: { width: 400, height: 480 }, keyboard: true, close: (page) => page.keyboard.press("Enter"), saves: true },
      { what: "left with Escape", viewport: { width: 400, height: 480 }, keyboard: true, close: (page) => page.keyboard.press("Escape"), saves: false },
      { what: "cancelled with the mouse", viewport: { width: 360, height: 420 }, keyboard: false, close: (page) => page.getByRole("button", { name: "Cancel" }).click(), saves: false },
    ];
    for (const { what, viewport, keyboard, close, saves } of cases) {
      const { page } = await openControls(
        {
          get_config: { value: settings([GENERAL, work]) },
          get_desk_status: { value: desk({ profileId: "custom-1" }) },
          rename_profile: { value: settings([GENERAL, renamed], { revision: 2 }) },
        },
        { viewport },
      );
      const trigger = page.getByRole("button", { name: "Profile options for Work" });
      if (keyboard) {
        await trigger.focus();
        await page.keyboard.press("Enter");
        await untilMenuItemFocused(page, "Rename Work");
        await page.keyboard.press("Enter");
      } else {
        await trigger.click();
        await page.getByRole("menuitem", { name: "Rename Work" }).click();
      }
      const field = page.getByRole("textbox", { name: "Profile name" });
      await field.waitFor();
      await page.getByRole("menu").waitFor({ state: "detached" });
      // The menu hands focus back a moment after it has gone.
      await until(async () => (await focusedName(page)) === "field Profile name", `focus on the field ${what}`);
      await page.keyboard.press("End");
      await page.keyboard.type(" Deep");
      assert.equal(await field.inputValue(), "Work Deep", what);
      assert.equal(await page.getByRole("menu").count(), 0, `a space reopens no menu ${what}`);

      await close(page);
      await field.waitFor({ state: "detached" });
      await until(async () => (await focusedName(page))?.startsWith("Profile options for Work"), `focus on the menu button ${what}`);
      assert.deepEqual((await callsOf(page, "rename_profile")).map((call) => call.args), saves ? [{ profile: "custom-1", name: "Work Deep" }] : [], what);
      if (!saves) assert.equal(await page.getByRole("heading", { name: "Work", exact: true }).count(), 1, `the name as it was ${what}`);

      // The delete question, kept, gives focus back to the menu button too.
      if (keyboard) {
        await page.keyboard.press("Enter");
        await untilMenuItemFocused(page, /^Rename Work/);
        await page.keyboard.press("ArrowDown");
        await untilMenuItemFocused(page, /^Delete Work/);
        await page.keyboard.press("Enter");
      } else {
        await page.getByRole("button", { name: /^Profile options for Work/ }).click();
        await page.getByRole("menuitem", { name: /^Delete Work/ }).click();
      }
      const question = page.getByRole("alertdialog");
      await until(async () => (await focusedName(page)) === "BUTTON" && (await question.getByRole("button", { name: "Keep it" }).evaluate((node) => node === document.activeElement)), `focus on Keep it ${what}`);
      if (keyboard) await page.keyboard.press("Escape");
      else await question.getByRole("button", { name: "Keep it" }).click();
      await question.waitFor({ state: "detached" });
      await until(async () => (await focusedName(page))?.startsWith("Profile options for Work"), `focus back on the menu button ${what}`);
      await page.close();
    }
  });
});

describe("the rename form's way back", () => {
  // Whether the focused element shows its focus ring where a person sees it:
  // inside the window and not under the sticky header or tabs.
  const ringInSight = (page) =>
    page.evaluate(() => {
      const node = document.activeElement;
      const box = node.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return {
        name: node.getAttribute("aria-label"),
        ring: node.matches(":focus-visible") && getComputedStyle(node).boxShadow.includes("0px 0px 0px 2px"),
        uncovered: box.top >= 0 && box.bottom <= window.innerHeight && hit !== null && node.contains(hit),
      };
    });

  for (const viewport of [
    { width: 400, height: 480 },
    { width: 360, height: 420 },
  ]) {
    const size = `${viewport.width}x${viewport.height}`;
    it(`shows the options button's focus ring after Escape, scrolled down to the form's buttons, at ${size}`, async () => {
      const work = custom(1, { name: "Work" });
      const { page } = await openControls(
        { get_config: { value: settings([work]) }, get_desk_status: { value: desk({ profileId: "custom-1" }) } },
        { viewport },
      );
      const trigger = page.getByRole("button", { name: "Profile options for Work" });
      await trigger.focus();
      await page.keyboard.press("Enter");
      await untilMenuItemFocused(page, /^Rename Work/);
      await page.keyboard.press("Enter");
      const field = page.getByRole("textbox", { name: "Profile name" });
      await until(() => field.evaluate((node) => node === document.activeElement), "focus on the field");
      // As a person who scrolled down to the form's buttons: they sit just under the tabs.
      await field.evaluate(async (node) => {
        const tabs = document.querySelector("[role=tablist]").getBoundingClientRect();
        window.scrollBy(0, node.closest("form").getBoundingClientRect().bottom - tabs.bottom - 4);
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      });
      await page.keyboard.press("Escape");
      await field.waitFor({ state: "detached" });
      await until(async () => (await ringInSight(page)).name === "Profile options for Work", `focus on the options button (${size})`);
      assert.deepEqual(await ringInSight(page), { name: "Profile options for Work", ring: true, uncovered: true }, size);
      await screenshot(page, `profiles-rename-escaped-${size}`);
      await page.close();
    });
  }
});

describe("menus in the window's smallest sizes", () => {
  // Where the open menu lies and whether its focused item can be seen in it.
  const menuState = (page) =>
    page.getByRole("menu").evaluate((menu) => {
      const box = menu.getBoundingClientRect();
      const focused = menu.contains(document.activeElement) ? document.activeElement.getBoundingClientRect() : null;
      return {
        box: [box.left, box.top, box.right, box.bottom].map(Math.round),
        inside: box.left >= 0 && box.top >= 0 && box.right <= window.innerWidth && box.bottom <= window.innerHeight,
        scrolls: menu.scrollHeight > menu.clientHeight,
        scrollTop: menu.scrollTop,
        focusedInSight: focused !== null && focused.top >= Math.max(box.top, 0) && focused.bottom <= Math.min(box.bottom, window.innerHeight),
      };
    });
  const work = custom(1, { name: "Work", apps: ["slack", "figma"] });

  for (const viewport of [
    { width: 400, height: 480 },
    { width: 360, height: 420 },
  ]) {
    const size = `${viewport.width}x${viewport.height}`;
    it(`keeps an app's menu of every profile inside a ${size} window, scrolled by the wheel and by the arrow keys`, async () => {
      const { page } = await openControls(
        { get_config: { value: settings([work, custom(2, { name: "Play" })]) }, get_desk_status: { value: desk({ profileId: "custom-1" }) } },
        { viewport },
      );
      const trigger = page.getByRole("button", { name: "Options for Slack" });
      await trigger.scrollIntoViewIfNeeded();
      await trigger.focus();
      await page.keyboard.press("Enter");
      const items = [...builtInProfiles().filter(({ id }) => id !== "general").map(({ name }) => `Move to ${name}`), "Move to Play", "Remove Slack"];
      await untilMenuItemFocused(page, items[0]);
      let state = await menuState(page);
      assert.equal(state.inside, true, `the menu spans ${state.box} (${size})`);
      assert.equal(state.scrolls, true, `a menu this long scrolls inside itself (${size})`);
      await screenshot(page, `profiles-app-menu-${size}`);
      // Every item the arrow keys reach is in sight; Home goes back to the top.
      for (const item of items.slice(1)) {
        await page.keyboard.press("ArrowDown");
        // Exactly: "Move to Code" is also the start of "Move to Codex".
        await untilMenuItemFocused(page, new RegExp(`^${item}$`));
        assert.equal((await menuState(page)).focusedInSight, true, `${item} in sight (${size})`);
      }
      await page.keyboard.press("Home");
      await untilMenuItemFocused(page, items[0]);
      state = await menuState(page);
      assert.equal(state.focusedInSight, true, `${items[0]} in sight again (${size})`);
      // The wheel over it scrolls it.
      const [left, top, right, bottom] = state.box;
      await page.mouse.move((left + right) / 2, (top + bottom) / 2);
      await page.mouse.wheel(0, 200);
      await until(async () => (await menuState(page)).scrollTop > 0, `the wheel scrolling the menu (${size})`);
      await page.keyboard.press("Escape");
      await page.getByRole("menu").waitFor({ state: "detached" });

      // The short menus lie inside the window too.
      for (const [name, item] of [
        ["Profile options for Work", /^Rename Work/],
        ["More actions for Rotate", "Test"],
      ]) {
        await page.getByRole("button", { name }).click();
        await page.getByRole("menuitem", { name: item }).waitFor();
        state = await menuState(page);
        assert.equal(state.inside, true, `${name}: the menu spans ${state.box} (${size})`);
        await page.keyboard.press("Escape");
        await page.getByRole("menu").waitFor({ state: "detached" });
      }
      await page.close();
    });
  }
});

describe("app picker", () => {
  it("lists on every opening; a failed listing leaves the typed id, trimmed and lower-cased", async () => {
    const work = custom(1, { name: "Work", apps: ["slack"] });
    const { page } = await openControls({
      get_config: { value: settings([GENERAL, CODE, work]) },
      get_desk_status: { value: desk({ profileId: "custom-1" }) },
      list_running_apps: { error: "listing failed" },
      assign_app: { value: settings([GENERAL, CODE, work], { revision: 2 }) },
    });
    await page.getByRole("button", { name: "Add app Work" }).click();
    const sheet = page.getByRole("dialog", { name: "Pick an app" });
    await sheet.getByText("No running apps could be listed. Type the app’s name below.").waitFor();
    assert.match(await sheet.textContent(), /Choose an app to add to the Work profile\./);
    await screenshot(page, "profiles-picker-empty");
    const add = sheet.getByRole("button", { name: "Add", exact: true });
    assert.equal(await add.isDisabled(), true);
    await sheet.getByRole("textbox", { name: "Or type its name" }).fill("  IDEA64.EXE ");
    await add.click();
    await toastWith(page, "Added IntelliJ IDEA to Work");
    assert.deepEqual((await callsOf(page, "assign_app")).map((call) => call.args), [{ profile: "custom-1", appId: "idea64.exe" }]);

    // Opened again, it lists anew and says where each app is now.
    await answer(page, "list_running_apps", { value: [{ id: "com.microsoft.vscode", name: "Visual Studio Code" }, { id: "com.figma.desktop", name: "Figma" }] });
    await page.getByRole("button", { name: "Add app Work" }).click();
    const running = sheet.getByRole("list", { name: "Running apps" });
    await running.waitFor();
    assert.equal(await sheet.getByRole("textbox", { name: "Or type its name" }).inputValue(), "");
    assert.deepEqual(await names(running), ["Visual Studio Code", "Figma"]);
    assert.deepEqual(await running.locator("[data-app-home]").allTextContents(), ["In Code"]);
    assert.equal((await callsOf(page, "list_running_apps")).length, 2);
    await running.getByRole("button", { name: /Visual Studio Code/ }).click();
    await toastWith(page, "Moved Visual Studio Code from Code to Work");
    assert.equal(await sheet.count(), 0);
    await page.close();
  });
});

describe("app picker, typed id", () => {
  it("takes up to 128 characters, however many UTF-16 units they are", async () => {
    const work = custom(1, { name: "Work", apps: [] });
    const { page } = await openControls({
      get_config: { value: settings([GENERAL, work]) },
      get_desk_status: { value: desk({ profileId: "custom-1" }) },
      list_running_apps: { value: [] },
      assign_app: { value: settings([GENERAL, work], { revision: 2 }) },
    });
    await page.getByRole("button", { name: "Add app Work" }).click();
    const sheet = page.getByRole("dialog", { name: "Pick an app" });
    const field = sheet.getByRole("textbox", { name: "Or type its name" });
    await field.fill("🎧".repeat(130));
    assert.equal(await field.inputValue(), "🎧".repeat(128));
    await sheet.getByRole("button", { name: "Add", exact: true }).click();
    await until(async () => (await callsOf(page, "assign_app")).length === 1, "assign");
    assert.deepEqual((await callsOf(page, "assign_app"))[0].args, { profile: "custom-1", appId: "🎧".repeat(128) });
    await page.close();
  });
});

describe("macros", () => {
  const muteGo = {
    id: "mute-go",
    name: "Mute & Go!",
    steps: [{ kind: "action", action: { kind: "systemMute" } }, { kind: "delay", ms: 100 }, { kind: "action", action: { kind: "shortcut", keys: "Ctrl+K" } }],
  };

  async function openMacros(answers) {
    const opened = await openControls({ get_config: { value: settings([GENERAL], { macros: [muteGo] }) }, list_action_catalog: { value: actionCatalog() }, ...answers });
    await opened.page.getByRole("tab", { name: "Macros" }).click();
    await opened.page.getByRole("list", { name: "Macros" }).waitFor();
    return opened;
  }

  async function addStep(page, choice, wait) {
    await page.getByRole("button", { name: "Add step", exact: true }).click();
    const picker = page.getByRole("dialog", { name: "Add a step" });
    await picker.getByRole("radio", { name: choice }).click();
    // Whatever the page hears meanwhile leaves the choice as it is.
    await push(page, "desk://status", desk({ volumePercent: Math.floor(Math.random() * 100) }));
    assert.equal(await picker.getByRole("radio", { name: choice }).getAttribute("aria-checked"), "true");
    if (wait !== undefined) await picker.getByRole("spinbutton", { name: "Wait (milliseconds)" }).fill(String(wait));
    await picker.getByRole("button", { name: "Add step" }).click();
    await until(async () => (await picker.count()) === 0, "picker closed");
  }

  it("lists each macro's steps and deletes at once, showing the core's refusal", async () => {
    const { page } = await openMacros({ delete_macro: { error: "that macro is still bound to a control" } });
    const list = page.getByRole("list", { name: "Macros" });
    assert.match(await list.textContent(), /Mute & Go!Mute → Wait 100 ms → Keyboard shortcut: Ctrl\+K/);
    await list.getByRole("button", { name: "Delete Mute & Go!" }).click();
    const shown = await toastWith(page, "Couldn’t delete that macro");
    assert.equal(shown.description, "that macro is still bound to a control");
    assert.deepEqual((await callsOf(page, "delete_macro")).map((call) => call.args), [{ id: "mute-go" }]);

    // At the limit no new macro can be started.
    const many = Array.from({ length: 32 }, (_, k) => ({ ...muteGo, id: `m-${k}`, name: `M ${k}` }));
    await push(page, "config://changed", settings([GENERAL], { revision: 5, macros: many }));
    await until(async () => (await list.getByRole("listitem").count()) === 32, "32 macros");
    assert.equal(await page.getByRole("button", { name: "New macro" }).isDisabled(), true);
    await page.close();
  });

  it("builds a new macro step by step; waits alone cannot be saved, a ninth step cannot be added", async () => {
    const { page, errors } = await openMacros({ save_macro: { error: "the settings could not be written" } });
    await page.getByRole("button", { name: "New macro" }).click();
    const editor = page.getByRole("dialog", { name: "New macro" });
    const save = editor.getByRole("button", { name: "Save macro" });
    const badge = editor.locator("[data-least-certain]");
    await editor.getByRole("textbox", { name: "Name" }).fill("Mute & Go!");
    assert.equal(await badge.textContent(), "Least certain step: Nothing to report yet");
    assert.match(await editor.textContent(), /No steps yet\./);

    await addStep(page, /^Wait/, 100);
    await addStep(page, /^Wait/, 2000);
    assert.equal(await save.isDisabled(), true, "waits alone");
    assert.equal(await badge.textContent(), "Least certain step: Nothing to report yet");

    await addStep(page, /^Mute/);
    assert.equal(await save.isEnabled(), true);
    assert.equal(await badge.textContent(), "Least certain step: Confirmed");
    await addStep(page, /^Play \/ Pause/);
    assert.equal(await badge.textContent(), "Least certain step: Result unknown");

    // Moved and removed by their numbers.
    const steps = editor.getByRole("list", { name: "Steps" });
    const texts = () => steps.locator("li").evaluateAll((items) => items.map((item) => item.children[1].textContent));
    assert.deepEqual(await texts(), ["Wait 100 ms", "Wait 2000 ms", "Mute", "Play / Pause"]);
    assert.equal(await editor.getByRole("button", { name: "Move step 1 up" }).isDisabled(), true);
    assert.equal(await editor.getByRole("button", { name: "Move step 4 down" }).isDisabled(), true);
    await editor.getByRole("button", { name: "Move step 3 up" }).click();
    await editor.getByRole("button", { name: "Move step 1 down" }).click();
    await editor.getByRole("button", { name: "Remove step 3" }).click();
    assert.deepEqual(await texts(), ["Mute", "Wait 100 ms", "Play / Pause"]);

    for (let n = 4; n <= 8; n += 1) await addStep(page, /^Wait/, 50);
    assert.equal(await editor.getByRole("button", { name: "Add step", exact: true }).isDisabled(), true);
    assert.match(await editor.textContent(), /A macro has at most 8 steps\./);
    await screenshot(page, "macros-editor-full");

    // The name is checked as the device's labels are.
    await editor.getByRole("textbox", { name: "Name" }).fill("Mute 🚀");
    assert.match(await editor.textContent(), /A label can only use Latin-1 letters/);
    assert.equal(await save.isDisabled(), true);
    await editor.getByRole("textbox", { name: "Name" }).fill("  Mute & Go!  ");

    // A refused save keeps the editor open with the core's text.
    await save.click();
    await editor.getByRole("alert").filter({ hasText: "Couldn’t save: the settings could not be written" }).waitFor();
    const [sent] = (await callsOf(page, "save_macro")).map((call) => call.args.spec);
    assert.equal(sent.id, "mute-go-2");
    assert.equal(sent.name, "Mute & Go!");
    assert.deepEqual(sent.steps.slice(0, 3), [
      { kind: "action", action: { kind: "systemMute" } },
      { kind: "delay", ms: 100 },
      { kind: "action", action: { kind: "playPause" } },
    ]);
    assert.equal(sent.steps.length, 8);

    await answer(page, "save_macro", { value: settings([GENERAL], { revision: 2, macros: [muteGo] }) });
    await save.click();
    await until(async () => (await editor.count()) === 0, "editor closed");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("edits a stored macro under its own id, starting again from what is stored", async () => {
    const { page } = await openMacros({ save_macro: { value: settings([GENERAL], { revision: 2, macros: [muteGo] }) } });
    const list = page.getByRole("list", { name: "Macros" });
    await list.getByRole("button", { name: "Edit Mute & Go!" }).click();
    const editor = page.getByRole("dialog", { name: "Edit macro" });
    assert.equal(await editor.getByRole("textbox", { name: "Name" }).inputValue(), "Mute & Go!");
    assert.equal(await editor.locator("[data-least-certain]").textContent(), "Least certain step: Result unknown");
    await editor.getByRole("button", { name: "Remove step 1" }).click();
    await editor.getByRole("button", { name: "Cancel" }).click();
    await list.getByRole("button", { name: "Edit Mute & Go!" }).click();
    assert.equal(await editor.getByRole("list", { name: "Steps" }).locator("li").count(), 3);
    await editor.getByRole("button", { name: "Remove step 2" }).click();
    await editor.getByRole("button", { name: "Save macro" }).click();
    await until(async () => (await callsOf(page, "save_macro")).length === 1, "saved");
    const [sent] = (await callsOf(page, "save_macro")).map((call) => call.args.spec);
    assert.deepEqual(sent, { ...muteGo, steps: [muteGo.steps[0], muteGo.steps[2]] });
    await page.close();
  });
});
