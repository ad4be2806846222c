import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { ResultBadge } from "./ResultBadge";

describe("ResultBadge", () => {
  it.each([
    ["processing", "neutral", "Working…"],
    ["stateConfirmed", "success", "Confirmed"],
    ["executionConfirmed", "success", "Started"],
    ["unverified", "neutral", "Sent — result unknown"],
    ["error", "error", "Failed"],
  ] as const)("%s is %s and reads %j", (result, tone, text) => {
    const markup = renderToStaticMarkup(createElement(ResultBadge, { result }));
    expect(markup).toMatch(new RegExp(`^<span data-result="${result}" data-tone="${tone}"`));
    expect(markup.replace(/<[^>]*>/g, "")).toBe(text);
    // The icon is decoration beside the text.
    expect(markup).toMatch(/<svg[^>]*aria-hidden="true"/);
  });
});
