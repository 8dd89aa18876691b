// Browser mode: the page as the bridge serves it to an ordinary browser,
// without the desktop's command function. The server is a loopback stand-in
// for the bridge's page and event routes.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { delay, launchChromium, PageServer, requireDist } from "../support";

let browser: Browser;
let server: PageServer;
let context: BrowserContext;
let page: Page;
let pageErrors: string[];

beforeAll(async () => {
  requireDist();
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

beforeEach(async () => {
  server = new PageServer();
  await server.start();
  context = await browser.newContext();
  page = await context.newPage();
  pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error.message));
});

afterEach(async () => {
  await context?.close();
  await server.stop();
  expect(pageErrors).toEqual([]);
});

async function boot(): Promise<void> {
  await page.goto(server.origin + "/");
  await page.waitForSelector("#boot", { state: "detached", timeout: 10_000 });
}

describe("browser mode", () => {
  it("boots without commands as a tracking surface whose saving is unavailable", async () => {
    await boot();
    expect(await page.getAttribute("#app", "data-mode")).toBe("browser");
    expect(await page.textContent("#surface-title")).toBe("Tracking & remote control");
    expect(await page.textContent("#surface-state")).toBe("Desktop required to execute");
    expect(await page.getAttribute("#surface-banner", "class")).toContain("controller-only");
    expect(await page.textContent("#runtime-message")).toBe("Runtime controls and encrypted saving require the Tovrin desktop app.");
    for (const selector of ["#runtime-chip", '.nav-item[data-view="runtime"]', '.nav-item[data-view="private"]', '#workspace-menu [data-view="runtime"]']) {
      expect(await page.isDisabled(selector), selector).toBe(true);
      expect(await page.getAttribute(selector, "title"), selector).toBe("Available only in the macOS, Windows or Linux app");
    }
    await page.click('.product-tab[data-product="apply"]');
    await page.click("text=+ Add application");
    expect(await page.textContent("#record-error")).toBe(
      "Secure saving is available in the Tovrin desktop app. This browser workspace is read-only until the managed Web API is connected.",
    );
    expect(await page.isDisabled("#record-submit")).toBe(true);
  });

  it("polls the bridge every 180 ms, restarts from 0 after a bridge restart and drains full batches", async () => {
    server.latest = 7;
    await boot();
    await page.waitForFunction(() => document.getElementById("bridge-status")?.textContent === "Online");
    await expect.poll(() => server.polls.includes(7), { timeout: 5000 }).toBe(true);
    expect(server.polls[0]).toBe(0);

    // The bridge restarted and numbers from the start again.
    server.latest = 2;
    await expect.poll(() => server.polls.slice(server.polls.lastIndexOf(7)).includes(0), { timeout: 5000 }).toBe(true);
    await expect.poll(() => server.polls.at(-1), { timeout: 5000 }).toBe(2);

    // A full batch is followed at once by a poll after its last event.
    const full = Array.from({ length: 200 }, (_, n) => ({ type: "transcript", session_id: "default", speaker: "candidate", text: "x", occurred_at: "", metadata: {}, sequence: n + 3 }));
    server.latest = 500;
    server.answers.push({ events: full, latest_sequence: 500 });
    await expect.poll(() => server.polls.includes(202), { timeout: 5000 }).toBe(true);
    await expect.poll(() => server.polls.includes(500), { timeout: 5000 }).toBe(true);

    // Steady polling runs about every 180 ms.
    const before = server.polls.length;
    await delay(1000);
    const perSecond = server.polls.length - before;
    expect(perSecond).toBeGreaterThanOrEqual(2);
    expect(perSecond).toBeLessThanOrEqual(7);

    await server.stop();
    await page.waitForFunction(() => document.getElementById("bridge-status")?.textContent === "Offline");
  });

  it("registers the service worker, caches the shell and reloads offline, never answering the API from cache", async () => {
    await boot();
    await page.evaluate(() => navigator.serviceWorker.ready.then(() => undefined));
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, undefined, { timeout: 10_000 });
    const cached = await page.evaluate(async () => {
      const cache = await caches.open("tovrin-v1");
      return (await cache.keys()).map((request) => new URL(request.url).pathname).sort();
    });
    expect(cached).toEqual(["/", "/assets/app.js", "/assets/manifest.webmanifest", "/assets/styles.css"]);
    expect(await page.evaluate(() => caches.keys())).toEqual(["tovrin-v1"]);

    await server.stop();
    await page.reload();
    await page.waitForSelector("#boot", { state: "detached", timeout: 10_000 });
    expect(await page.textContent("#surface-title")).toBe("Tracking & remote control");
    const api = await page.evaluate(() =>
      fetch("/api/v1/events?after=0").then(
        () => "answered",
        () => "failed",
      ),
    );
    expect(api).toBe("failed");
  });
});
