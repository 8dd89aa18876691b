// Browser mode: the page as the bridge serves it to an ordinary browser,
// without the desktop's command function. The page-level checks run against
// the real tovrin-bridge when the build has one (TOVRIN_BRIDGE); the poll's
// protocol checks need scripted answers and use a loopback stand-in.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { BridgeProcess, DIST, launchChromium, loopbackFetch, newContext, PageServer, printTrailIfFailed, requireDist, waitForWorkspace } from "../support";
import { WAIT_LIMIT } from "../wait";

interface Backend {
  readonly origin: string;
  start(): Promise<void>;
  stop(): Promise<void>;
}

const BRIDGE = process.env["TOVRIN_BRIDGE"];

let browser: Browser;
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
  context = await newContext(browser);
  page = await context.newPage();
  pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error.message));
});

afterEach(async ({ task }) => {
  await printTrailIfFailed(context, task);
  await context?.close();
  expect(pageErrors).toEqual([]);
});

async function boot(origin: string): Promise<void> {
  await page.goto(origin + "/");
  await waitForWorkspace(page);
}

describe(`browser mode against ${BRIDGE ? "the real tovrin-bridge" : "a stand-in server (no bridge in this build)"}`, () => {
  let backend: Backend;

  beforeEach(async () => {
    backend = BRIDGE ? new BridgeProcess(BRIDGE) : new PageServer();
    await backend.start();
  });

  afterEach(async () => {
    await backend.stop();
  });

  it("boots without commands as a tracking surface whose saving is unavailable", async () => {
    await boot(backend.origin);
    expect(await page.getAttribute("#app", "data-mode")).toBe("browser");
    expect(await page.textContent("#surface-title")).toBe("Tracking & remote control");
    expect(await page.textContent("#surface-state")).toBe("Desktop required to execute");
    expect(await page.getAttribute("#surface-banner", "class")).toContain("controller-only");
    expect(await page.textContent("#runtime-message")).toBe("Runtime controls and encrypted saving require the Tovrin desktop app.");
    for (const selector of ["#runtime-chip", '.nav-item[data-view="runtime"]', '.nav-item[data-view="private"]', '#workspace-menu [data-view="runtime"]']) {
      expect(await page.isDisabled(selector), selector).toBe(true);
      expect(await page.getAttribute(selector, "title"), selector).toBe("Available only in the macOS, Windows or Linux app");
    }
    await page.waitForFunction(() => document.getElementById("bridge-status")?.textContent === "Online");
    await page.click('.product-tab[data-product="apply"]');
    await page.click("text=+ Add application");
    expect(await page.textContent("#record-error")).toBe("Secure saving is available in the Tovrin desktop app. This browser workspace is read-only until the managed Web API is connected.");
    expect(await page.isDisabled("#record-submit")).toBe(true);
  });

  it("serves the five files with their media types", async () => {
    const files: Array<[string, string, RegExp]> = [
      ["/", "index.html", /^text\/html/],
      ["/sw.js", "sw.js", /^(application|text)\/javascript/],
      ["/assets/app.js", "app.js", /^(application|text)\/javascript/],
      ["/assets/styles.css", "styles.css", /^text\/css/],
      ["/assets/manifest.webmanifest", "manifest.webmanifest", /^application\/(manifest\+)?json/],
    ];
    for (const [path, file, type] of files) {
      const response = await loopbackFetch(backend.origin + path, { signal: AbortSignal.timeout(WAIT_LIMIT) });
      expect(response.status, path).toBe(200);
      expect(response.headers.get("content-type") ?? "", path).toMatch(type);
      expect(Buffer.from(await response.arrayBuffer()).equals(readFileSync(join(DIST, file))), path).toBe(true);
    }
  });

  it("registers the service worker, caches the shell and reloads offline, never answering the API from cache", async () => {
    await boot(backend.origin);
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
    const cached = await page.evaluate(async () => {
      const cache = await caches.open("tovrin-v1");
      return (await cache.keys()).map((request) => new URL(request.url).pathname).sort();
    });
    expect(cached).toEqual(["/", "/assets/app.js", "/assets/manifest.webmanifest", "/assets/styles.css"]);
    expect(await page.evaluate(() => caches.keys())).toEqual(["tovrin-v1"]);

    await backend.stop();
    await page.reload();
    await waitForWorkspace(page);
    expect(await page.textContent("#surface-title")).toBe("Tracking & remote control");
    await page.waitForFunction(() => document.getElementById("bridge-status")?.textContent === "Offline");
    const api = await page.evaluate(() =>
      fetch("/api/v1/events?after=0").then(
        () => "answered",
        () => "failed",
      ),
    );
    expect(api).toBe("failed");
  });

  async function panelHeading(): Promise<string | null> {
    return page.evaluate(() => document.querySelector("#module-panel h2")?.textContent ?? null);
  }

  it("replaces the module panel on a view change, and keeps it under the search", async () => {
    await boot(backend.origin);
    await page.click('.product-tab[data-product="apply"]');
    await page.waitForSelector("#module-panel >> text=+ Add application");
    expect(await panelHeading()).toBe("Applications");

    await page.click('.nav-item[data-view="campaigns"]');
    await page.waitForSelector('.nav-item.active[data-view="campaigns"]');
    // Nothing of the previous view stays on screen.
    await page.waitForFunction(() => !document.getElementById("module-panel")?.textContent?.includes("+ Add application"));
    expect(await panelHeading()).not.toBe("Applications");

    await page.click('.product-tab[data-product="apply"]');
    await page.waitForSelector("#module-panel >> text=+ Add application");

    // The search opens over the view the user was on, from the sidebar or the workspace menu.
    await page.click('.product-tab[data-product="career"]');
    await page.click('.nav-item[data-view="favourites"]');
    await page.waitForSelector("text=Saved favourites");
    await page.click('.nav-item[data-view="global-search"]');
    await page.waitForSelector("#search-dialog[open]");
    expect(await page.getAttribute('.nav-item[data-view="global-search"]', "aria-current")).toBe("page");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#search-dialog", { state: "hidden" });
    expect(await panelHeading()).toBe("Saved favourites");
    await page.click("#workspace-menu-button");
    await page.click("#workspace-menu >> text=Search workspace");
    await page.waitForSelector("#search-dialog[open]");
    expect(await page.isHidden("#workspace-menu")).toBe(true);
    expect(await page.getAttribute('.nav-item[data-view="global-search"]', "aria-current")).toBe("page");
    expect(await panelHeading()).toBe("Saved favourites");
  });
});

describe("the bridge poll", () => {
  let server: PageServer;

  beforeEach(async () => {
    server = new PageServer();
    await server.start();
  });

  afterEach(async () => {
    await server.stop();
  });

  it("polls every 180 ms, restarts from 0 after a bridge restart and drains full batches", async () => {
    server.latest = 7;
    await boot(server.origin);
    await page.waitForFunction(() => document.getElementById("bridge-status")?.textContent === "Online");
    await expect.poll(() => server.polls.includes(7)).toBe(true);
    expect(server.polls[0]).toBe(0);

    // The bridge restarted and numbers from the start again.
    server.latest = 2;
    await expect.poll(() => server.polls.slice(server.polls.lastIndexOf(7)).includes(0)).toBe(true);
    await expect.poll(() => server.polls.at(-1)).toBe(2);

    // A full batch is followed at once by a poll after its last event.
    const full = Array.from({ length: 200 }, (_, n) => ({ type: "transcript", session_id: "default", speaker: "candidate", text: "x", occurred_at: "", metadata: {}, sequence: n + 3 }));
    server.latest = 500;
    server.answers.push({ events: full, latest_sequence: 500 });
    await expect.poll(() => server.polls.includes(202)).toBe(true);
    await expect.poll(() => server.polls.includes(500)).toBe(true);

    // Steady polling goes on, each poll starting 180 ms after the one before
    // ended: a load can stretch the gaps, never shorten them.
    const before = server.polls.length;
    await expect.poll(() => server.polls.length - before).toBeGreaterThanOrEqual(4);
    const times = server.pollTimes.slice(before);
    for (let n = 1; n < times.length; n += 1) expect(times[n]! - times[n - 1]!).toBeGreaterThanOrEqual(179);

    await server.stop();
    await page.waitForFunction(() => document.getElementById("bridge-status")?.textContent === "Offline");
  });
});

// The page polls every 180 ms: over a kept-alive connection, not a new one
// every few polls.
describe.skipIf(!BRIDGE)("the page's polls on the real bridge", () => {
  it("reuse one connection for many polls", async () => {
    const bridge = new BridgeProcess(BRIDGE as string);
    await bridge.start();
    try {
      await boot(bridge.origin);
      const pollPorts = () => [...bridge.output.matchAll(/^INFO: +127\.0\.0\.1:(\d+) - "GET \/api\/v1\/events\?after=/gm)].map((match) => match[1]);
      await expect.poll(() => pollPorts().length).toBeGreaterThanOrEqual(40);
      const perConnection = new Map<string, number>();
      for (const port of pollPorts()) perConnection.set(port, (perConnection.get(port) ?? 0) + 1);
      // Five polls a connection was the old limit.
      expect(Math.max(...perConnection.values())).toBeGreaterThan(5);
    } finally {
      await bridge.stop();
    }
  });
});
