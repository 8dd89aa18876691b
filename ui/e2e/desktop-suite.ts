// The set-up every desktop-mode suite shares: one Chromium and one page
// server per file; per test a fresh dispatch harness (the real dispatcher and
// repository on a new data folder), a fresh browser context with the
// desktop's command function, and no uncaught page error at the end.
import { afterAll, afterEach, beforeAll, beforeEach, expect } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { desktopScript } from "./fake-desktop";
import { buildFlowsPage } from "./flows-page";
import { HarnessProcess, keepToasts, launchChromium, newContext, PageServer, printTrailIfFailed, requireDist } from "./support";

export const HARNESS = process.env["TOVRIN_DISPATCH_HARNESS"];

export interface DesktopTest {
  page: Page;
  harness: HarnessProcess;
}

/**
 * Registers the hooks; `started` receives each test's page and harness.
 * With `flows`, the server serves the page with its flows on window.__flows.
 */
export function desktopSuite(server: PageServer, started: (test: DesktopTest) => void, options: { flows?: boolean } = {}): void {
  let browser: Browser;
  let context: BrowserContext | undefined;
  let harness: HarnessProcess | undefined;
  let flowsPage: { dist: string; remove(): void } | null = null;
  let pageErrors: string[] = [];

  beforeAll(async () => {
    if (!HARNESS) return;
    requireDist();
    if (options.flows) {
      flowsPage = await buildFlowsPage();
      server.dist = flowsPage.dist;
    }
    await server.start();
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
    await server.stop();
    flowsPage?.remove();
  });

  beforeEach(async () => {
    if (!HARNESS) return;
    harness = new HarnessProcess(HARNESS);
    await harness.start();
    server.invokeTarget = harness.origin;
    const current = harness;
    server.invokeTargetState = () => current.state();
    context = await newContext(browser);
    const page = await context.newPage();
    pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.addInitScript({ content: desktopScript() });
    await keepToasts(page);
    started({ page, harness });
  });

  afterEach(async ({ task }) => {
    if (!HARNESS) return;
    await printTrailIfFailed(context, task);
    await context?.close();
    await harness?.stop();
    server.invokeTarget = null;
    expect(pageErrors).toEqual([]);
  });
}
