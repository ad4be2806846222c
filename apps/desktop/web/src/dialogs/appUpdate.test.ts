import { describe, expect, it } from "vitest";
import { downloadLine, downloadShare } from "./appUpdate";

describe("download figures", () => {
  it.each([
    [{ downloaded: 1_500_000, total: 3_000_000 }, 50, "Downloading the update… 1.5 MB of 3.0 MB"],
    [{ downloaded: 0, total: 12_345_678 }, 0, "Downloading the update… 0.0 MB of 12.3 MB"],
    [{ downloaded: 700_000, total: null }, null, "Downloading the update…"],
    // An announced total of zero says nothing about how far it is: no share
    // that divides by it, no "of 0.0 MB".
    [{ downloaded: 700_000, total: 0 }, null, "Downloading the update…"],
    [null, null, "Downloading the update…"],
  ])("%j", (progress, share, line) => {
    expect(downloadShare(progress)).toBe(share);
    expect(downloadLine(progress)).toBe(line);
  });
});
