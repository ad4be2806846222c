// The records the core's builders wrote (one file per kind, each a list of
// samples) pass the page's checks, and come out as they went in: the two
// sides agree on every key, word and limit the samples use.

import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { config } from "../../src/contract/config";
import { connectionStatus, firmwareOffer, firmwareStatus, onboarding, startupSettings, updateStatus } from "../../src/contract/device";
import { actionCatalog, activityLog, deskAction, deskStatus, runningApps } from "../../src/contract/desk";
import { deviceInternals, diagnostics } from "../../src/contract/diagnostics";
import { ACTIVITY_EVENT_TYPES } from "../../src/contract/tokens";

const folder = process.env.MORVEL_CONTRACT_RECORDS ?? "";

const CHECKS: Record<string, (value: unknown) => unknown> = {
  actionCatalog,
  activityLog,
  config,
  connectionStatus,
  deskAction,
  deskStatus,
  deviceInternals,
  diagnostics,
  firmwareOffer,
  firmwareStatus,
  onboarding,
  runningApps,
  startupSettings,
  updateStatus,
};

function samples(name: string): unknown[] {
  return JSON.parse(readFileSync(join(folder, `${name}.json`), "utf8")) as unknown[];
}

describe("records written by the core", () => {
  it("cover every kind the page checks", () => {
    const files = readdirSync(folder).map((file) => file.replace(/\.json$/, ""));
    expect(files.sort()).toEqual(Object.keys(CHECKS).sort());
  });

  it.each(Object.keys(CHECKS))("%s: every sample passes and keeps its content", (name) => {
    const list = samples(name);
    expect(list.length).toBeGreaterThan(0);
    for (const record of list) expect(CHECKS[name](record)).toEqual(record);
  });

  it("name every activity kind the page knows, in the core's order", () => {
    const [log] = samples("activityLog") as Array<Array<{ type: string }>>;
    expect(log.map((entry) => entry.type)).toEqual([...ACTIVITY_EVENT_TYPES]);
  });
});
