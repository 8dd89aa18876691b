// Shared pieces of the end-to-end suites: Debian's Chromium, headless, with
// background networking off; a loopback server standing in for the bridge's
// page and event routes; and the built page folder.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import type { AddressInfo } from "node:net";
import { chromium, type Browser } from "playwright-core";

export const DIST = process.env["TOVRIN_UI_DIST"] ?? join(import.meta.dirname, "..", "dist");
const CHROMIUM = process.env["TOVRIN_CHROMIUM"] ?? "/usr/bin/chromium";

export function requireDist(): void {
  if (!existsSync(join(DIST, "app.js"))) throw new Error(`the page is not built in ${DIST}: build tovrin_ui (or run node build.mjs) first`);
}

export async function launchChromium(): Promise<Browser> {
  const args = [
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
    "--disable-dev-shm-usage",
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args, timeout: 20_000 });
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

/**
 * Serves the built page the way the bridge lays it out ("/", "/sw.js",
 * "/assets/...") and answers GET /api/v1/events from a programmable queue.
 */
export class PageServer {
  private server: Server | null = null;
  port = 0;
  /** Every `after` value the page polled with, in order. */
  readonly polls: number[] = [];
  /** Answers for the next polls; when empty, an empty batch at `latest`. */
  readonly answers: EventAnswer[] = [];
  latest = 0;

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

  private handle(request: IncomingMessage, response: ServerResponse): void {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    if (url.pathname === "/api/v1/events" && request.method === "GET") {
      this.polls.push(Number(url.searchParams.get("after") ?? "-1"));
      const answer = this.answers.shift() ?? { events: [], latest_sequence: this.latest };
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify({ api_version: "1", ...answer }));
      return;
    }
    const file = url.pathname === "/" ? "index.html" : url.pathname === "/sw.js" ? "sw.js" : url.pathname.startsWith("/assets/") ? url.pathname.slice(8) : "";
    const type = TYPES[file];
    if (!type || file === "index.html" && url.pathname !== "/") {
      response.writeHead(404, { "content-type": "text/plain" });
      response.end("not found");
      return;
    }
    response.writeHead(200, { "content-type": type, "cache-control": "no-cache" });
    response.end(readFileSync(join(DIST, file)));
  }
}

export function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
