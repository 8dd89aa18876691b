// The recordings card of Settings against the real dispatcher on the
// harness's data folder: the folder and its size as the desktop counts
// them, a deletion only once confirmed, and the stop-time choice kept on
// this device.
import { mkdirSync, readdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { desktopSuite, HARNESS } from "../desktop-suite";
import { PageServer, waitForShownToast, waitForWorkspace, type HarnessProcess } from "../support";

const server = new PageServer();
let page: Page;
let harness: HarnessProcess;
desktopSuite(server, (test) => ({ page, harness } = test));

/** A session folder holding `bytes` of audio last written `days` ago. */
function session(name: string, bytes: number, days: number): void {
  const folder = join(harness.dataDir ?? "", "segments", name);
  mkdirSync(folder, { recursive: true });
  const file = join(folder, "interviewer-000001.caf");
  writeFileSync(file, Buffer.alloc(bytes));
  const when = new Date(Date.now() - days * 86_400_000);
  utimesSync(file, when, when);
  utimesSync(folder, when, when);
}

function sessionsLeft(): string[] {
  return readdirSync(join(harness.dataDir ?? "", "segments")).sort();
}

async function openSettings(): Promise<void> {
  await page.goto(server.origin + "/");
  await waitForWorkspace(page);
  await page.click("#profile-button");
  await page.click("#profile-menu >> text=Privacy & diagnostics");
  await page.waitForSelector("#recordings-card");
}

describe.skipIf(!HARNESS)("recordings", () => {
  it("shows the folder and its size, and deletes only what is confirmed", async () => {
    session("default-1", 2_000_000, 40);
    session("default-2", 500_000, 1);
    await openSettings();
    await page.waitForFunction(() => document.querySelector("#recordings-size")?.textContent === "2.5 MB in 2 sessions");
    expect(await page.textContent("#recordings-folder")).toBe(join(harness.dataDir ?? "", "segments"));

    // Cancelled: nothing goes.
    await page.selectOption("#recordings-age", "30");
    await page.click("#recordings-delete");
    await page.waitForSelector("#confirm-dialog[open]");
    expect(await page.textContent("#confirm-message")).toContain("older than 30 days");
    await page.click("#confirm-cancel");
    expect(sessionsLeft()).toEqual(["default-1", "default-2"]);

    await page.click("#recordings-delete");
    await page.click("#confirm-accept");
    await waitForShownToast(page, "Recordings deleted");
    expect(sessionsLeft()).toEqual(["default-2"]);
    expect(await page.textContent("#recordings-size")).toBe("500 KB in 1 session");
  });

  it("keeps the stop-time choice off until it is turned on, on this device", async () => {
    await openSettings();
    expect(await page.isChecked("#recordings-delete-on-stop")).toBe(false);
    await page.check("#recordings-delete-on-stop");
    await page.reload();
    await waitForWorkspace(page);
    await page.click("#profile-button");
    await page.click("#profile-menu >> text=Privacy & diagnostics");
    expect(await page.isChecked("#recordings-delete-on-stop")).toBe(true);
  });
});
