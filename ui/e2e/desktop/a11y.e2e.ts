// Desktop mode: an accessibility audit of every view with axe-core, over a
// workspace with records of every kind, in the light and the dark palette.
// axe-core's own source (from node_modules, pinned by the lock file) is put
// into the page under test; no serious or critical violation may remain.
// The audit only reads, so one harness, one seeded workspace and one page
// serve every view, reached as the user reaches it from the one before:
// booting the page and putting axe-core into it took more than half of each
// view's time. A view whose audit failed leaves the page reloaded for the
// next, so one fault is not reported again under another view's name.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { PRODUCTS, type ProductKey, type ViewKey } from "../../src/logic/navigation";
import { HARNESS } from "../desktop-suite";
import { desktopScript } from "../fake-desktop";
import { HarnessProcess, launchChromium, newContext, PageServer, printTrailIfFailed, requireDist, waitForWorkspace } from "../support";
import { seedWorkspace } from "./workspace-fixture";

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const server = new PageServer();
let browser: Browser;
let harness: HarnessProcess | undefined;
let context: BrowserContext | undefined;
let page: Page;
let pageErrors: string[] = [];
let reload = true;

beforeAll(async () => {
  if (!HARNESS) return;
  requireDist();
  harness = new HarnessProcess(HARNESS);
  await harness.start();
  await seedWorkspace(harness);
  server.invokeTarget = harness.origin;
  server.invokeTargetState = () => harness?.state() ?? "";
  await server.start();
  browser = await launchChromium();
  // Toasts fade in and out, and one that appears or starts to fade while axe
  // reads the page is measured half transparent. With reduced motion (which
  // the page honours) a toast is either not drawn or drawn whole.
  context = await newContext(browser, { reducedMotion: "reduce" });
  page = await context.newPage();
  page.on("pageerror", (error) => pageErrors.push(error.message));
  await page.addInitScript({ content: desktopScript() });
});

afterAll(async () => {
  await context?.close();
  await browser?.close();
  await server.stop();
  await harness?.stop();
});

beforeEach(async () => {
  if (!HARNESS) return;
  pageErrors = [];
  if (!reload) return;
  await page.goto(server.origin + "/");
  await waitForWorkspace(page);
  await page.addScriptTag({ content: AXE_SOURCE });
  reload = false;
});

afterEach(async ({ task }) => {
  if (!HARNESS) return;
  await printTrailIfFailed(context, task);
  if (task.result?.state === "fail" || pageErrors.length > 0) reload = true;
  expect(pageErrors).toEqual([]);
});

interface Finding {
  rule: string;
  impact: string;
  targets: string[];
}

/** The serious and critical violations axe-core finds in the page as it is drawn now. */
async function audit(): Promise<Finding[]> {
  return page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(context: Document, options: object): Promise<{ violations: Array<{ id: string; impact: string | null; nodes: Array<{ target: unknown[] }> }> }> } })
      .axe;
    const result = await axe.run(document, { resultTypes: ["violations"] });
    return result.violations
      .filter((violation) => violation.impact === "serious" || violation.impact === "critical")
      .map((violation) => ({ rule: violation.id, impact: violation.impact ?? "", targets: violation.nodes.map((node) => node.target.map(String).join(" ")) }));
  });
}

// Every sidebar item of every product, and the settings (opened from the profile menu).
const VIEWS: Array<[ProductKey, ViewKey]> = [...PRODUCTS.flatMap((product) => product.items.map((item): [ProductKey, ViewKey] => [product.key, item.view])), ["career", "settings"]];

async function show(product: ProductKey, view: ViewKey): Promise<void> {
  await page.click(`.product-tab[data-product="${product}"]`);
  if (view === "settings") {
    await page.click("#profile-button");
    await page.click('#profile-menu [data-open-view="settings"]');
    await page.waitForSelector("#settings-form");
  } else {
    await page.click(`#sidebar-nav [data-view="${view}"]`);
    await page.waitForSelector(`#sidebar-nav [data-view="${view}"].active`);
  }
}

/** Picks the palette from the theme menu; an open dialog (the search) is closed first and shown again after. */
async function usePalette(theme: "light" | "dark", product: ProductKey, view: ViewKey): Promise<void> {
  if (await page.locator("dialog[open]").count()) await page.keyboard.press("Escape");
  await page.waitForSelector("dialog[open]", { state: "detached" });
  await page.click("#theme-button");
  await page.click(`[data-theme-choice="${theme}"]`);
  await page.waitForSelector(`html[data-theme="${theme}"]`);
  await show(product, view);
}

describe.skipIf(!HARNESS)("accessibility", () => {
  it.each(VIEWS)("%s › %s has no serious or critical axe-core violation, light or dark", async (product, view) => {
    const found: Record<string, Finding[]> = {};
    for (const theme of ["light", "dark"] as const) {
      await usePalette(theme, product, view);
      found[theme] = await audit();
      // One top-level heading once the boot layer, which had its own, is gone.
      expect(await page.locator("h1").count()).toBe(1);
    }
    expect(found).toEqual({ light: [], dark: [] });
  });
});
