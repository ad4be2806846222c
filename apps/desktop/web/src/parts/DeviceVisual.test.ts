import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { connectionStatus } from "../contract/device";
import { connectionSample } from "../contract/samples";
import { DeviceVisual, type DeviceControl, type DeviceVisualProps } from "./DeviceVisual";
import { ProductArt } from "./ProductArt";

// The drawing's controls as markup: each opening tag of a knob or key with
// its attributes.
function controls(markup: string) {
  return [...markup.matchAll(/<(\w+)([^>]*class="device-visual__(?:knob|key)\b[^>]*)>/g)].map(([, tag, rest]) => {
    const attributes = Object.fromEntries([...rest.matchAll(/([\w-]+)(?:="([^"]*)")?/g)].map(([, name, value]) => [name, value ?? ""]));
    return { tag, label: attributes["aria-label"], pressed: attributes["aria-pressed"], disabled: "disabled" in attributes, hidden: attributes["aria-hidden"] };
  });
}

const visual = (props: DeviceVisualProps) => controls(renderToStaticMarkup(createElement(DeviceVisual, props)));
const choose = (_control: DeviceControl) => {};

describe("DeviceVisual", () => {
  it("offers a button per control with a handler, the chosen one pressed and the unavailable ones disabled", () => {
    expect(visual({ onSelect: choose, selected: "button2", available: ["knob", "button2", "button3"] })).toEqual([
      { tag: "button", label: "Select Knob", pressed: "false", disabled: false, hidden: undefined },
      { tag: "button", label: "Select Left button", pressed: "false", disabled: true, hidden: undefined },
      { tag: "button", label: "Select Middle button", pressed: "true", disabled: false, hidden: undefined },
      { tag: "button", label: "Select Right button", pressed: "false", disabled: false, hidden: undefined },
    ]);
  });

  it("is only a picture without a handler, hidden from assistive technology", () => {
    const drawn = visual({ selected: "knob" });
    expect(drawn).toHaveLength(4);
    for (const control of drawn) expect(control).toEqual({ tag: "div", label: undefined, pressed: undefined, disabled: false, hidden: "true" });
  });
});

describe("ProductArt", () => {
  const status = (capabilities: string[], known = true) => {
    const sample = connectionSample();
    return connectionStatus({ ...sample, capabilities, device: { ...sample.device, identity: { ...sample.device.identity, known } } });
  };
  const art = (props: Parameters<typeof ProductArt>[0]) => renderToStaticMarkup(createElement(ProductArt, props));

  it("enables the controls the device can use", () => {
    const markup = art({ connection: status(["physicalInputV1", "contextButtonsV1"]), onSelect: choose });
    expect(markup).toMatch(/role="group" aria-label="Morvel One · M1"/);
    expect(controls(markup).map(({ label, disabled }) => [label, disabled])).toEqual([
      ["Select Knob", false],
      ["Select Left button", false],
      ["Select Middle button", false],
      ["Select Right button", false],
    ]);
    expect(controls(art({ connection: status(["buttonInputV1"]), onSelect: choose })).every((control) => control.disabled)).toBe(true);
  });

  it("names the product only when its identity is known and it is connected", () => {
    const named = art({ connection: status([]) });
    expect(named).toMatch(/role="img" aria-label="Morvel One · M1"/);
    expect(named).toMatch(/<figcaption/);
    for (const connection of [status([], false), connectionStatus({ ...connectionSample(), connection: "connecting" }), null]) {
      const neutral = art({ connection });
      expect(neutral).toMatch(/role="img" aria-label="Morvel device"/);
      expect(neutral).not.toMatch(/device-visual|<figcaption/);
    }
  });
});
