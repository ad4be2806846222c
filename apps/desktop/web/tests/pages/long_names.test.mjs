import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { answer, screenshot, startBrowser } from "./harness.mjs";
import { brokenWords } from "./words.mjs";
import { actionCatalog, config, connection, desk, device, diagnostics, firmwareStatus, profile } from "./fixtures.mjs";
import { firmwareOffer, updateStatus } from "./update_fixtures.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

// The longest names the records allow, each one word of wide letters that
// no line break helps, and each with its own first letter so the test can
// tell them apart.
const word = (first, length) => first + "W".repeat(length - 1);
const PROFILE = word("P", 32);
const OTHER_PROFILE = word("Q", 32);
const MACRO = word("M", 32);
const LABEL = word("L", 32);
const APP_NAME = word("N", 1024);
const OTHER_APP_NAME = word("O", 1024);
const APP_ID = "a" + "w".repeat(127);
const PRODUCT = word("D", 96);
const MODEL = word("E", 96);
const BOARD = word("B", 96);
const MIC = word("H", 256);
const WRONG_DEVICE = word("X", 192);
const WRONG_IMAGE = word("Y", 192);

const CAPABILITIES = ["physicalInputV1", "buttonInputV1", "doublePressV1", "deskStatusV1", "idleLifeV1", "mascotInteraction", "contextButtonsV1"];
const IDENTITY = { product: PRODUCT, board: BOARD, hwRev: 2, source: "chip", known: true };
const PRESENTATION = { displayName: PRODUCT, model: MODEL, art: null, controlLayout: "rotary-three-button" };
const CONNECTED = connection({
  connection: "connected",
  connectionGeneration: 2,
  device: device({ identity: IDENTITY, presentation: PRESENTATION }),
  capabilities: CAPABILITIES,
});

const slot = (action, deviceLabel) => ({ action, label: null, deviceLabel, overridden: true });
const MINE = profile({
  id: "custom-1",
  name: PROFILE,
  custom: true,
  apps: [APP_ID],
  press: slot({ kind: "appMute", app: APP_ID }, LABEL),
  buttons: [
    { press: slot({ kind: "macro", id: "long" }, LABEL), hold: slot(null, "") },
    { press: slot({ kind: "systemMute" }, "Mute"), hold: "pin" },
    { press: slot({ kind: "nextTrack" }, "Next"), hold: slot(null, "") },
  ],
});
const OTHER = profile({ id: "custom-2", name: OTHER_PROFILE, custom: true, apps: ["other.app"] });
const MACROS = [{ id: "long", name: MACRO, steps: [{ kind: "action", action: { kind: "appMute", app: APP_ID } }] }];

const ANSWERS = {
  get_startup_settings: { value: { launchAtLogin: false, platform: "macos" } },
  get_connection_status: { value: CONNECTED },
  get_config: { value: config({ profiles: [profile(), MINE, OTHER], macros: MACROS }) },
  get_desk_status: {
    value: desk({
      profileId: MINE.id,
      profile: PROFILE,
      recentApp: { id: APP_ID, name: APP_NAME },
      mic: { muted: "no", inUse: true, live: true, devices: [{ name: MIC, state: "live" }] },
    }),
  },
  list_action_catalog: { value: actionCatalog() },
  list_running_apps: { value: [{ id: APP_ID, name: APP_NAME }, { id: "other.app", name: OTHER_APP_NAME }] },
  assign_app: { value: config({ revision: 2, profiles: [profile(), { ...MINE, apps: [APP_ID, "other.app"] }, { ...OTHER, apps: [] }], macros: MACROS }) },
  get_diagnostics: { value: diagnostics({ versions: { ...diagnostics().versions, identity: { ...IDENTITY, hwRev: null } } }) },
  get_update_status: { value: updateStatus({ state: "idle" }) },
  get_firmware_offer: { value: firmwareOffer("offerOptional", { product: PRODUCT }) },
  get_firmware_status: {
    value: firmwareStatus("unknown", {
      phase: "failed",
      failure: "chooseProduct",
      restoreChoices: [{ id: "morvel-one", name: PRODUCT, board: "rev-b", boardName: BOARD }],
    }),
  },
};

// What overflows the window or its dialogs, what is cut without its whole
// text for a pointer, and which of `names` cannot be reached in full by a
// pointer or assistive technology. Empty lists when all is well.
function inspect(names) {
  const view = { width: window.innerWidth, height: window.innerHeight };
  const describe = (node) => `${node.tagName.toLowerCase()} "${(node.textContent ?? "").trim().slice(0, 24)}…"`;
  const wide = [];
  if (document.scrollingElement.scrollWidth > view.width) wide.push(`the page is ${document.scrollingElement.scrollWidth} px wide`);
  for (const dialog of document.querySelectorAll("[role=dialog], [role=alertdialog], [role=menu], [data-sonner-toast]")) {
    const box = dialog.getBoundingClientRect();
    const where = `${dialog.getAttribute("role") ?? "notice"} ${describe(dialog)}`;
    if (box.left < -0.5 || box.top < -0.5 || box.right > view.width + 0.5 || box.bottom > view.height + 0.5) {
      wide.push(`${where} spans ${Math.round(box.left)}..${Math.round(box.right)} x ${Math.round(box.top)}..${Math.round(box.bottom)}`);
    }
    for (const part of [dialog, ...dialog.querySelectorAll("*")]) {
      const style = getComputedStyle(part);
      const scrolls = style.overflowX === "auto" || style.overflowX === "scroll";
      if (scrolls && part.scrollWidth > part.clientWidth) wide.push(`${where} scrolls sideways at ${describe(part)}`);
    }
  }
  const cut = [];
  for (const node of document.body.querySelectorAll("*")) {
    // Text for assistive technology only sits in a box of one pixel. A
    // notice is read out whole and goes by itself; its name stays on the page.
    if (node.getBoundingClientRect().width <= 1 || node.closest("[data-sonner-toast]")) continue;
    const style = getComputedStyle(node);
    const shortened =
      (style.textOverflow === "ellipsis" && node.scrollWidth > node.clientWidth) ||
      (style.webkitLineClamp !== "none" && node.scrollHeight > node.clientHeight);
    const text = (node.textContent ?? "").trim();
    if (shortened && !node.closest("[title]")?.getAttribute("title")?.includes(text)) cut.push(describe(node));
  }
  const reachable = (name) =>
    [...document.body.querySelectorAll("*")].some(
      (node) =>
        !node.closest("[aria-hidden=true]") &&
        (node.getAttribute("aria-label")?.includes(name) ||
          node.getAttribute("title")?.includes(name) ||
          [...node.childNodes].some((child) => child.nodeType === Node.TEXT_NODE && child.textContent.includes(name))),
    );
  return { wide, cut, lost: names.filter((name) => !reachable(name)).map((name) => name.slice(0, 8)) };
}

async function fits(page, where, names = []) {
  // Layout is settled once two frames have been drawn.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  assert.deepEqual(await page.evaluate(inspect, names), { wide: [], cut: [], lost: [] }, where);
  // In the lists of labels and values, the long names break and nothing else does.
  assert.deepEqual(await brokenWords(page, "dl"), [], `${where}: words broken in a list`);
}

// Opens a menu or dialog, checks it, and puts it away with Escape.
async function visit(page, open, shown, where, names) {
  await open();
  await shown.waitFor();
  await fits(page, where, names);
  await page.keyboard.press("Escape");
  await shown.waitFor({ state: "detached" });
}

describe("the longest names", () => {
  for (const viewport of [
    { width: 360, height: 420 },
    { width: 400, height: 480 },
  ]) {
    const size = `${viewport.width}x${viewport.height}`;
    it(`keep every page and dialog inside a ${size} window, whole for a pointer and for assistive technology`, async () => {
      const { page, errors } = await browser.open("/index.html", { viewport, answers: ANSWERS, storage: { "morvel.developerMode": "true" } });
      const role = (name, options) => page.getByRole(name, options);

      // The firmware offer opens over Home by itself.
      const offer = page.locator('[data-dialog="firmware-offer"]');
      await offer.waitFor();
      await fits(page, `firmware offer at ${size}`, [PRODUCT]);
      await page.keyboard.press("Escape");
      await offer.waitFor({ state: "detached" });
      await page.locator('[data-hero="connected"]').waitFor();
      await page.locator("[data-microphone] li").waitFor();
      await fits(page, `Home at ${size}`, [PRODUCT, MODEL, MIC]);
      if (viewport.width === 360) await screenshot(page, `long-names-home-${size}`);

      await role("button", { name: "Controls" }).click();
      await page.locator(`[data-profile-card="${MINE.id}"]`).waitFor();
      await role("button", { name: "New profile", exact: true }).click();
      await page.locator("[data-new-profile]").waitFor();
      await page.locator("[data-summary]").first().waitFor();
      await fits(page, `Controls at ${size}`, [PROFILE, APP_NAME, APP_ID, LABEL]);
      await screenshot(page, `long-names-controls-${size}`);
      await role("tab", { name: "Middle" }).click();
      await page.locator("[role=tabpanel][data-state=active] [data-row]").first().waitFor();
      await role("tab", { name: "Left" }).click();
      await page.locator("[data-row=button1]").waitFor();
      await fits(page, `the left button's rows at ${size}`, [MACRO, LABEL]);

      const options = role("button", { name: `Profile options for ${PROFILE}` });
      await visit(page, () => options.click(), role("menu"), `profile options at ${size}`, []);
      await options.click();
      await role("menuitem", { name: `Delete ${PROFILE}` }).click();
      await visit(page, async () => {}, role("alertdialog"), `the delete question at ${size}`, [PROFILE]);
      await options.click();
      await role("menuitem", { name: `Rename ${PROFILE}` }).click();
      await role("textbox", { name: "Profile name" }).waitFor();
      await fits(page, `the rename form at ${size}`);
      await role("button", { name: "Cancel" }).click();

      const appMenu = role("button", { name: new RegExp(`^Options for A`) });
      await visit(page, () => appMenu.click(), role("menu"), `an app's options at ${size}`, [OTHER_PROFILE]);
      await visit(page, () => role("button", { name: `Add app ${PROFILE}` }).click(), role("dialog"), `the app picker at ${size}`, [APP_NAME, OTHER_APP_NAME, PROFILE, OTHER_PROFILE]);
      if (viewport.width === 360) {
        await role("button", { name: `Add app ${PROFILE}` }).click();
        await page.locator("[data-app-home]").first().waitFor();
        await screenshot(page, `long-names-app-picker-${size}`);
        await page.keyboard.press("Escape");
        await role("dialog").waitFor({ state: "detached" });
      }
      // Moving the other profile's app here says so in a notice.
      await role("button", { name: `Add app ${PROFILE}` }).click();
      await role("dialog").getByRole("button", { name: new RegExp(`^${OTHER_APP_NAME}`) }).click();
      // Measured where it comes to rest, once it has slid in.
      await page.locator("[data-sonner-toast][data-mounted=true]").evaluate(async (notice) => {
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        await Promise.all(notice.getAnimations().map((animation) => animation.finished));
      });
      await fits(page, `the notice of a move at ${size}`, [OTHER_APP_NAME, OTHER_PROFILE, PROFILE]);
      await page.locator("[data-sonner-toast]").getByRole("button", { name: "Close toast" }).click();
      await page.locator("[data-sonner-toast]").waitFor({ state: "detached" });
      // The binding picker of the left button's press, its macro choice shown.
      await role("button", { name: "Edit Left button", exact: true }).click();
      await role("dialog").waitFor();
      await role("radio", { name: /^Macro/ }).click();
      await role("combobox", { name: "Macro" }).waitFor();
      await fits(page, `the binding picker at ${size}`, [PROFILE, MACRO]);
      await page.keyboard.press("Escape");
      await role("dialog").waitFor({ state: "detached" });

      await role("tab", { name: "Macros" }).click();
      await role("list", { name: "Macros" }).waitFor();
      await fits(page, `the macro list at ${size}`, [MACRO, APP_ID]);
      await visit(page, () => role("button", { name: `Edit ${MACRO}` }).click(), role("dialog"), `the macro editor at ${size}`, [APP_ID]);
      await role("tab", { name: "Reset & help" }).click();
      await visit(page, () => role("button", { name: "Reset to General" }).click(), role("alertdialog"), `the reset question at ${size}`, [PROFILE]);

      await role("button", { name: "Device" }).click();
      await page.locator("[data-overview] [data-product]").waitFor();
      await fits(page, `the Device overview at ${size}`, [PRODUCT, BOARD]);
      await role("tab", { name: "Firmware" }).click();
      const choose = role("button", { name: `Choose ${PRODUCT} on ${BOARD}` });
      await choose.waitFor();
      await fits(page, `the restore choices at ${size}`, [PRODUCT, BOARD]);
      await visit(page, () => choose.click(), role("alertdialog"), `the restore question at ${size}`, [PRODUCT, BOARD]);
      const wrong = firmwareStatus("unknown", { phase: "failed", failure: "wrongProduct", wrongProduct: { device: WRONG_DEVICE, image: WRONG_IMAGE } });
      await answer(page, "get_firmware_status", { value: wrong });
      await page.getByText(new RegExp(`Your device is ${WRONG_DEVICE.slice(0, 8)}`)).first().waitFor();
      await fits(page, `a firmware for another product at ${size}`, [WRONG_DEVICE, WRONG_IMAGE]);

      await role("button", { name: "Settings" }).click();
      await role("tab", { name: "Diagnostics" }).click();
      await page.getByText(BOARD).first().waitFor();
      await fits(page, `the diagnostics at ${size}`, [PRODUCT, BOARD]);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
