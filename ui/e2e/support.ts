// Shared pieces of the end-to-end suites: Debian's Chromium, headless, with
// background networking off; a loopback server standing in for the bridge's
// page and event routes; and the built page folder.
import { createServer, request as httpRequest, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { AddressInfo } from "node:net";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { WAIT_LIMIT } from "./wait";

export const DIST = process.env["TOVRIN_UI_DIST"] ?? join(import.meta.dirname, "..", "dist");
const CHROMIUM = process.env["TOVRIN_CHROMIUM"] ?? "/usr/bin/chromium";

export function requireDist(): void {
  if (!existsSync(join(DIST, "app.js"))) throw new Error(`the page is not built in ${DIST}: build tovrin_ui (or run node build.mjs) first`);
}

// Chromium itself is started through e2e/chromium.sh, which joins this list
// to Playwright's own: the last --disable-features is the only one read.
const JOIN_FEATURES = join(import.meta.dirname, "chromium.sh");

export async function launchChromium(): Promise<Browser> {
  const args = [
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
    "--disable-dev-shm-usage",
    // Each context's window otherwise preloads its address bar's popup in
    // renderers of its own: about a quarter of the CPU a case costs, for a
    // popup no case opens.
    "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup",
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({
    executablePath: JOIN_FEATURES,
    env: { ...process.env, TOVRIN_CHROMIUM: CHROMIUM },
    headless: true,
    args,
    timeout: WAIT_LIMIT,
  });
}

/** A toast as the page showed it. */
export interface ShownToast {
  text: string;
  className: string;
  /** Elements inside it: text shown as markup would make some. */
  elements: number;
}

/**
 * Installed before the page's own scripts: every toast the page shows, kept
 * after it fades. A toast stays a few seconds; on a loaded machine the wait
 * for it may start later than that, so waits read this log, not the screen.
 */
const TOAST_LOG = `(() => {
  const shown = [];
  Object.defineProperty(window, "__toastsShown", { value: shown });
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const added of change.addedNodes) {
        if (added instanceof HTMLElement && added.classList.contains("toast")) {
          shown.push({ text: added.textContent ?? "", className: added.className, elements: added.querySelectorAll("*").length });
        }
      }
    }
  }).observe(document, { childList: true, subtree: true });
})();`;

export async function keepToasts(page: Page): Promise<void> {
  await page.addInitScript({ content: TOAST_LOG });
}

/** Every toast shown since the page loaded, in order. */
export async function shownToasts(page: Page): Promise<ShownToast[]> {
  return page.evaluate(() => (window as unknown as { __toastsShown?: ShownToast[] }).__toastsShown ?? []);
}

export interface ToastMatch {
  /** "exact" (the default): the whole text; "part": anywhere in it, in any case; "start": its beginning. */
  match?: "exact" | "part" | "start";
  tone?: "success" | "error" | "warning" | "info";
}

/** Waits until the page has shown a toast with `text`, however briefly. */
export async function waitForShownToast(page: Page, text: string, wanted: ToastMatch = {}): Promise<void> {
  try {
    await page.waitForFunction(
      ([want, match, tone]) =>
        ((window as unknown as { __toastsShown?: ShownToast[] }).__toastsShown ?? []).some(
          (toast) =>
            (match === "part" ? toast.text.toLowerCase().includes(want.toLowerCase()) : match === "start" ? toast.text.startsWith(want) : toast.text === want) &&
            (tone === null || toast.className.split(" ").includes(`toast-${tone}`)),
        ),
      [text, wanted.match ?? "exact", wanted.tone ?? null] as const,
    );
  } catch (error) {
    // Say what the page showed instead.
    const shown = await shownToasts(page).catch(() => []);
    throw new Error(`no toast "${text}"; shown: ${JSON.stringify(shown.map((toast) => toast.text))}`, { cause: error });
  }
}

/**
 * Waits until no toast is left in the strip. A toast that leaves shrinks the
 * strip under the main area, which moves what is scrolled to its bottom: a
 * click that lands as one leaves can press down on one control and let go
 * over another.
 */
export async function waitForToastsGone(page: Page): Promise<void> {
  await page.waitForFunction(() => document.querySelectorAll("#toasts .toast").length === 0, undefined, { timeout: 30_000 });
}

/**
 * Waits until the page has opened the workspace and stopped moving. The load's
 * status line sits above the views and is cleared 650 ms after the load, and
 * the surface banner above them changes its text once the surface is known;
 * until both have happened the views move under the pointer, and a click whose
 * press and release land on different elements is lost.
 */
export async function waitForWorkspace(page: Page): Promise<void> {
  // A boot that failed stays failed until Retry: say its reason now rather
  // than waiting out the limit for a workspace that will not open. The
  // watchdog's failure is the one that can still end well: the load it
  // outlasted may yet finish.
  await page.waitForFunction((watchdog) => {
    const failed = document.getElementById("boot-retry")?.hidden === false && !(document.getElementById("boot-detail")?.textContent ?? "").includes(watchdog);
    return !document.getElementById("boot") || failed;
  }, "startup exceeded 15 seconds");
  const failed = await page.evaluate(() => (document.getElementById("boot") ? (document.getElementById("boot-detail")?.textContent ?? "") : null));
  if (failed !== null) throw new Error(`the page did not open the workspace: ${failed}`);
  await page.waitForFunction(() => {
    const status = document.getElementById("operation-status");
    const loading = status?.hidden === false && ["Loading workspace", "Restoring workspace"].includes(document.getElementById("operation-title")?.textContent ?? "");
    return !loading && document.getElementById("surface-state")?.textContent !== "Checking";
  });
}

/**
 * Installed before the page's own scripts: the last presses, releases and
 * clicks with their targets, Escape and the dialogs' cancels and closes, and
 * each view shown. A click whose press and
 * release find different elements is lost without an error anywhere, and a
 * failed case on a loaded machine is otherwise known only by its last wait.
 */
const TRAIL = `(() => {
  const trail = [];
  Object.defineProperty(window, "__trail", { value: trail });
  const note = (text) => {
    trail.push(Math.round(performance.now()) + " ms " + text);
    if (trail.length > 80) trail.shift();
  };
  const describe = (node) => {
    if (!(node instanceof Element)) return String(node);
    const text = (node.textContent ?? "").trim();
    return node.tagName.toLowerCase() + (node.id ? "#" + node.id : "") + (text !== "" && text.length <= 30 ? ' "' + text + '"' : "");
  };
  for (const type of ["mousedown", "mouseup", "click"]) addEventListener(type, (event) => note(type + " " + describe(event.target)), true);
  // Escape, and what the dialogs made of it: a cancel the page may not
  // refuse closes its dialog without asking.
  addEventListener("keydown", (event) => event.key === "Escape" && note("keydown Escape " + describe(event.target)), true);
  for (const type of ["cancel", "close"])
    addEventListener(type, (event) => {
      if (!(event.target instanceof HTMLDialogElement)) return;
      note(type + " dialog#" + event.target.id + (type === "cancel" ? (event.cancelable ? " (cancelable)" : " (not cancelable)") : ""));
    }, true);
  new MutationObserver((changes) => {
    for (const { target } of changes) {
      if (target instanceof HTMLElement && target.dataset.panel && !target.hidden) note("view " + target.dataset.panel);
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ["hidden"] });
})();`;

/** A fresh context whose every wait and action has the suites' one limit. */
export async function newContext(browser: Browser, options: Parameters<Browser["newContext"]>[0] = {}): Promise<BrowserContext> {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(WAIT_LIMIT);
  context.setDefaultNavigationTimeout(WAIT_LIMIT);
  await context.addInitScript({ content: TRAIL });
  return context;
}

/** For a case that failed: prints what each of its pages saw last (see TRAIL). */
export async function printTrailIfFailed(context: BrowserContext | undefined, task: { name: string; result?: { state?: string } }): Promise<void> {
  if (!context || task.result?.state !== "fail") return;
  for (const page of context.pages()) {
    const trail = await page
      .evaluate(() => {
        const text = (id: string) => document.getElementById(id)?.textContent?.trim() ?? "";
        const shown = (id: string) => document.getElementById(id)?.hidden === false;
        const now = [
          document.getElementById("boot") ? `boot: ${text("boot-detail")}` : "",
          shown("operation-status") ? `status: ${text("operation-title")} · ${text("operation-detail")}` : "",
          ...Array.from(document.querySelectorAll("dialog[open]"), (dialog) => `dialog open: #${dialog.id}`),
        ].filter((line) => line !== "");
        return [...((window as unknown as { __trail?: string[] }).__trail ?? []), ...now.map((line) => `now ${line}`)];
      })
      .catch((error: unknown) => [`no trail: ${String(error)}`]);
    console.log(`What the page saw last in "${task.name}" (${page.url()}):\n  ${trail.join("\n  ")}`);
  }
}

const TYPES: Record<string, string> = {
  "index.html": "text/html; charset=utf-8",
  "app.js": "application/javascript; charset=utf-8",
  "sw.js": "application/javascript; charset=utf-8",
  "styles.css": "text/css; charset=utf-8",
  "manifest.webmanifest": "application/manifest+json",
};

export interface EventAnswer {
  events: unknown[];
  latest_sequence: number;
}

/** An HTTP server on 127.0.0.1: on the kernel's choice of port unless one is given. */
abstract class LoopbackServer {
  private server: Server | null = null;
  port = 0;

  get origin(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  async start(port = 0): Promise<void> {
    this.server = createServer((request, response) => this.handle(request, response));
    await new Promise<void>((resolve, reject) => {
      this.server?.once("error", reject);
      this.server?.listen(port, "127.0.0.1", () => resolve());
    });
    this.port = (this.server.address() as AddressInfo).port;
  }

  async stop(): Promise<void> {
    const server = this.server;
    this.server = null;
    if (!server) return;
    server.closeAllConnections();
    await new Promise<void>((resolve) => server.close(() => resolve()));
  }

  protected abstract handle(request: IncomingMessage, response: ServerResponse): void;
}

/**
 * Serves the built page the way the bridge lays it out ("/", "/sw.js",
 * "/assets/...") and answers GET /api/v1/events from a programmable queue.
 */
export class PageServer extends LoopbackServer {
  /** Every `after` value the page polled with, in order. */
  readonly polls: number[] = [];
  /** When each poll arrived (Date.now()), beside `polls`. */
  readonly pollTimes: number[] = [];
  /** Answers for the next polls; when empty, an empty batch at `latest`. */
  readonly answers: EventAnswer[] = [];
  latest = 0;
  /** Where POST /invoke goes (the dispatch harness); none answers 404. */
  invokeTarget: string | null = null;
  /** Says how the harness behind invokeTarget is, for a call that could not reach it. */
  invokeTargetState: () => string = () => "";
  /** The folder of page files served. */
  dist = DIST;

  protected handle(request: IncomingMessage, response: ServerResponse): void {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    if (url.pathname === "/invoke" && request.method === "POST" && this.invokeTarget) {
      const target = this.invokeTarget;
      const chunks: Buffer[] = [];
      request.on("data", (chunk: Buffer) => chunks.push(chunk));
      request.on("end", () => {
        loopbackFetch(`${target}/invoke`, { method: "POST", headers: { "content-type": "application/json" }, body: Buffer.concat(chunks), signal: AbortSignal.timeout(WAIT_LIMIT) })
          .then(async (answer) => {
            // Read whole before answering: a harness stopped mid-answer is a 502, not half an answer.
            const body = Buffer.from(await answer.arrayBuffer());
            response.writeHead(answer.status, { "content-type": "application/json" });
            response.end(body);
          })
          .catch((error: unknown) => {
            if (response.headersSent) {
              response.destroy();
              return;
            }
            response.writeHead(502, { "content-type": "application/json" });
            const cause = error instanceof Error && error.cause !== undefined ? ` (${String(error.cause)})` : "";
            const state = this.invokeTargetState();
            response.end(JSON.stringify({ ok: false, error: `dispatch harness unreachable: ${String(error)}${cause}${state === "" ? "" : `; ${state}`}` }));
          });
      });
      return;
    }
    if (url.pathname === "/api/v1/events" && request.method === "GET") {
      this.polls.push(Number(url.searchParams.get("after") ?? "-1"));
      this.pollTimes.push(Date.now());
      const answer = this.answers.shift() ?? { events: [], latest_sequence: this.latest };
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify({ api_version: "1", ...answer }));
      return;
    }
    const file = url.pathname === "/" ? "index.html" : url.pathname === "/sw.js" ? "sw.js" : url.pathname.startsWith("/assets/") ? url.pathname.slice(8) : "";
    const type = TYPES[file];
    if (!type || (file === "index.html" && url.pathname !== "/")) {
      response.writeHead(404, { "content-type": "text/plain" });
      response.end("not found");
      return;
    }
    response.writeHead(200, { "content-type": type, "cache-control": "no-cache" });
    response.end(readFileSync(join(this.dist, file)));
  }
}

/**
 * fetch for the suites' own calls to loopback servers, on a new connection
 * each time. Node's fetch keeps an idle connection about four seconds and the
 * C++ servers close theirs after five: on a loaded machine a call made near
 * that edge went out on a connection the server had just closed, and a POST
 * is not sent again, so it failed as "fetch failed" having reached nothing.
 */
export function loopbackFetch(url: string, init: { method?: string; headers?: Record<string, string>; body?: string | Buffer; signal?: AbortSignal } = {}): Promise<Response> {
  return new Promise<Response>((resolve, reject) => {
    const body = init.body === undefined ? undefined : Buffer.from(init.body);
    const headers: Record<string, string> = { ...init.headers };
    if (body) headers["content-length"] = String(body.length);
    const call = httpRequest(url, { method: init.method ?? "GET", headers, agent: false, signal: init.signal }, (answer) => {
      const chunks: Buffer[] = [];
      answer.on("data", (chunk: Buffer) => chunks.push(chunk));
      answer.on("error", reject);
      answer.on("end", () => {
        const named: Array<[string, string]> = [];
        for (const [name, value] of Object.entries(answer.headers)) {
          if (value !== undefined) named.push([name, Array.isArray(value) ? value.join(", ") : value]);
        }
        const status = answer.statusCode ?? 502;
        resolve(new Response(status === 204 || status === 304 ? null : Buffer.concat(chunks), { status, headers: named }));
      });
    });
    call.on("error", reject);
    call.end(body);
  });
}

/** A free loopback port (the kernel's choice, released at once). */
export async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", () => resolve()));
  const port = (server.address() as AddressInfo).port;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return port;
}

/**
 * A browser's debugging endpoint on a free loopback port, as the desktop's
 * connector checks meet it: its version, its page targets, and new tabs.
 */
export class FakeDebuggingEndpoint extends LoopbackServer {
  /** The page targets /json/list answers. */
  pages: Array<{ type: string; url: string }> = [];
  /** Every request, as "METHOD path?query". */
  readonly requests: string[] = [];

  protected handle(request: IncomingMessage, response: ServerResponse): void {
    const target = request.url ?? "/";
    this.requests.push(`${request.method} ${target}`);
    const path = target.split("?")[0];
    const body = path === "/json/version" ? { Browser: "Chrome/140.0.0.0" } : path === "/json/list" ? this.pages : path === "/json/new" && request.method === "PUT" ? { id: "tab-1" } : null;
    // As Chrome answers: a length, never chunks.
    const text = Buffer.from(JSON.stringify(body ?? {}));
    response.writeHead(body === null ? 404 : 200, { "content-type": "application/json", "content-length": String(text.length) });
    response.end(text);
  }
}

/** The real tovrin-bridge as a child process on a free loopback port. */
export class BridgeProcess {
  private child: ChildProcess | null = null;
  private folder: string | null = null;
  port = 0;
  /** Everything the bridge wrote to its standard output: the access log. */
  output = "";

  constructor(private readonly program: string) {}

  get origin(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  /** The folder the bridge serves screenshots from; null while stopped. */
  get screenshots(): string | null {
    return this.folder;
  }

  /** Starts on `port`, or on a free one. */
  async start(port?: number): Promise<void> {
    this.port = port ?? (await freePort());
    const screenshots = mkdtempSync(join(tmpdir(), "tovrin-ui-shots-"));
    this.folder = screenshots;
    const child = spawn(this.program, ["--host", "127.0.0.1", "--port", String(this.port), "--screenshots", screenshots], {
      env: { ...process.env, TOVRIN_OWNER_PID: String(process.pid) },
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.child = child;
    let output = "";
    await new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`tovrin-bridge did not start within ${WAIT_LIMIT / 1000} s: ${output}`)), WAIT_LIMIT);
      const seen = (chunk: Buffer) => {
        output += chunk.toString();
        if (output.includes("listening on")) {
          clearTimeout(timer);
          resolve();
        }
      };
      child.stdout?.on("data", seen);
      child.stdout?.on("data", (chunk: Buffer) => (this.output += chunk.toString()));
      child.stderr?.on("data", (chunk: Buffer) => (output += chunk.toString()));
      child.once("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`tovrin-bridge exited with ${code}: ${output}`));
      });
    });
  }

  async stop(): Promise<void> {
    await stopChild(this.child);
    this.child = null;
    if (this.folder) rmSync(this.folder, { recursive: true, force: true });
    this.folder = null;
  }
}

/**
 * The dispatch harness: the real dispatcher and repository on a temporary data
 * folder, with stand-ins a test scripts for the commands whose bodies have not
 * landed (tests/harness/dispatch_harness.cpp documents its control routes).
 */
export class HarnessProcess {
  private child: ChildProcess | null = null;
  private folder: string | null = null;
  /** What the harness wrote, kept to say why it stopped answering. */
  private output = "";
  private exit: string | null = null;
  port = 0;

  constructor(private readonly program: string) {}

  get origin(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  /** The harness's data folder; null while stopped. */
  get dataDir(): string | null {
    return this.folder;
  }

  async start(): Promise<void> {
    // The harness takes a free port as it binds and names it: a port probed
    // here first could be taken by another suite's server before the bind.
    this.port = 0;
    const data = mkdtempSync(join(tmpdir(), "tovrin-ui-data-"));
    this.folder = data;
    const child = spawn(this.program, ["--port", "0", "--data-dir", data], {
      env: { ...process.env, TOVRIN_OWNER_PID: String(process.pid) },
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.child = child;
    this.output = "";
    this.exit = null;
    const seen = (chunk: Buffer) => {
      // The last lines say most of why a harness stopped; a sanitizer's report can be long.
      this.output = (this.output + chunk.toString()).slice(-8000);
    };
    child.stdout?.on("data", seen);
    child.stderr?.on("data", seen);
    child.once("exit", (code, signal) => {
      this.exit = signal === null ? `code ${code}` : `signal ${signal}`;
    });
    await new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the dispatch harness did not start within ${WAIT_LIMIT / 1000} s: ${this.output}`)), WAIT_LIMIT);
      const started = () => {
        const on = /dispatch harness on 127\.0\.0\.1:(\d+)\n/.exec(this.output);
        if (!on) return;
        this.port = Number(on[1]);
        clearTimeout(timer);
        resolve();
      };
      child.stdout?.on("data", started);
      child.stderr?.on("data", started);
      child.once("exit", () => {
        clearTimeout(timer);
        reject(new Error(`the dispatch harness exited with ${this.exit}: ${this.output}`));
      });
    });
  }

  /** Whether the harness still runs, or how it ended and what it said last. */
  state(): string {
    if (this.exit === null) return `the harness (pid ${this.child?.pid ?? "none"}) is still running`;
    return `the harness exited with ${this.exit}: ${this.output.trim()}`;
  }

  /** Calls one command directly, as the page would. */
  async invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const response = await loopbackFetch(`${this.origin}/invoke`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ name, args }),
      signal: AbortSignal.timeout(WAIT_LIMIT),
    });
    const answer = (await response.json()) as { ok: boolean; value?: unknown; error?: string };
    if (!answer.ok) throw new Error(answer.error);
    return answer.value;
  }

  /**
   * Stores many records as save_record would, a thousand to a transaction.
   * Each call has the one wait limit: ten thousand encrypted records in one
   * call outlasted it on two cores shared with three other suites.
   */
  async seed(records: Array<Record<string, unknown>>): Promise<void> {
    const BATCH = 1_000;
    for (let start = 0; start < records.length; start += BATCH) {
      const body = JSON.stringify({ records: records.slice(start, start + BATCH) });
      const response = await loopbackFetch(`${this.origin}/seed`, { method: "POST", body, signal: AbortSignal.timeout(WAIT_LIMIT) });
      if (!response.ok) throw new Error(`seeding records ${start + 1}-${Math.min(start + BATCH, records.length)} failed: ${await response.text()}`);
    }
  }

  /** Queues the next answer of a stand-in command; `repeat` answers every later call too. */
  async script(name: string, value: unknown, repeat = false): Promise<void> {
    await this.control("/script", { name, ok: true, value, repeat });
  }

  /** Queues the next rejection of a stand-in command. */
  async refuse(name: string, error: string, repeat = false): Promise<void> {
    await this.control("/script", { name, ok: false, error, repeat });
  }

  /** Rejects the next `times` calls of any command, real or stand-in, with `error`. */
  async failNext(name: string, times: number, error: string): Promise<void> {
    await this.control("/fail", { name, times, error });
  }

  /** Queues the next file dialog's answer: a real file of that name and content, or a cancel. */
  async pick(file: { name: string; content: string } | "cancel"): Promise<void> {
    await this.control("/pick", file === "cancel" ? { cancel: true } : file);
  }

  /** Every call the harness answered, in arrival order. */
  async calls(): Promise<Array<{ name: string; args: Record<string, unknown>; ok: boolean; value?: unknown; error?: string }>> {
    const response = await loopbackFetch(`${this.origin}/calls`, { signal: AbortSignal.timeout(WAIT_LIMIT) });
    return ((await response.json()) as { calls: Array<{ name: string; args: Record<string, unknown>; ok: boolean; value?: unknown; error?: string }> }).calls;
  }

  /** Every address the harness's platform was asked to open in the user's browser. */
  async opened(): Promise<string[]> {
    const response = await loopbackFetch(`${this.origin}/opened`, { signal: AbortSignal.timeout(WAIT_LIMIT) });
    return ((await response.json()) as { uris: string[] }).uris;
  }

  private async control(path: string, body: unknown): Promise<void> {
    const response = await loopbackFetch(`${this.origin}${path}`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body),
      signal: AbortSignal.timeout(WAIT_LIMIT),
    });
    if (!response.ok) throw new Error(`${path} answered ${response.status}: ${await response.text()}`);
  }

  async stop(): Promise<void> {
    await stopChild(this.child);
    this.child = null;
    if (this.folder) rmSync(this.folder, { recursive: true, force: true });
    this.folder = null;
  }
}

async function stopChild(child: ChildProcess | null): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
  await exited;
  clearTimeout(timer);
}
