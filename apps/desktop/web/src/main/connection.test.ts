import { describe, expect, it } from "vitest";
import { connectionWord } from "./connection";

describe("connectionWord", () => {
  it.each([
    [{ connection: "connected", retryCount: 0 }, "connected"],
    [{ connection: "disconnected" }, "disconnected"],
    [{ connection: "Connected" }, null],
    [{ connection: 2 }, null],
    [{}, null],
    [null, null],
    ["connected", null],
  ])("%j gives %j", (record, expected) => {
    expect(connectionWord(record)).toBe(expected);
  });
});
