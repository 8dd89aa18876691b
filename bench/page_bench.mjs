// Shared by the Chromium benches of the page (ui-list, ui-pipeline, the live
// room's reload): the built page served on loopback or by the real bridge,
// the desktop's answers to the reads every boot makes, and Debian's headless
// Chromium.
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "../ui");
const require = createRequire(join(ui, "package.json"));
const { chromium } = require("playwright-core");

/** Serves the built page (TOVRIN_UI_DIST, else ui/dist); resolves to its origin and a close function. */
export async function servePage() {
  const dist = process.env.TOVRIN_UI_DIST ?? join(ui, "dist");
  const files = { "/": ["index.html", "text/html"], "/assets/app.js": ["app.js", "application/javascript"], "/assets/styles.css": ["styles.css", "text/css"] };
  const server = createServer((request, response) => {
    const file = files[new URL(request.url, "http://x").pathname];
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": file[1] }).end(readFileSync(join(dist, file[0])));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

/** The answers of the boot's reads other than list_records, for a stand-in command function. */
export const BOOT_ANSWERS = {
  list_interviews: [],
  list_notifications: [],
  list_activity: [],
  get_settings: { profileName: "Bench", primaryEmail: "bench@example.com", emailAliases: [], telemetryEnabled: false, updatedAt: "2026-01-01T00:00:00Z" },
  get_platform_capabilities: { surface: "desktop", os: "linux", localAutomation: true, managedSyncClient: true, remoteCommandController: false, interviewCapture: true, privateView: false },
  runtime_status: { running: false, components: [], failures: [] },
  check_secret_service: null,
};

export function launchChromium() {
  const args = ["--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-dev-shm-usage"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: process.env.TOVRIN_CHROMIUM ?? "/usr/bin/chromium", headless: true, args });
}

/** Starts tovrin-bridge on a free loopback port (it serves the page built beside it); resolves to its origin and a stop function. */
export async function startBridge(binary) {
  const probe = createNetServer();
  await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  const screenshots = mkdtempSync(join(tmpdir(), "tovrin-bench-shots-"));
  const child = spawn(binary, ["--host", "127.0.0.1", "--port", String(port), "--screenshots", screenshots], {
    // It serves the page beside it (bin/ui, the built ui/dist).
    env: { ...process.env, TOVRIN_OWNER_PID: String(process.pid) },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the bridge did not start: ${output}`)), 60_000);
    child.stdout.on("data", (chunk) => {
      output += chunk;
      if (output.includes("listening on")) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.stderr.on("data", (chunk) => (output += chunk));
    child.once("exit", (code) => reject(new Error(`the bridge exited with ${code}: ${output}`)));
  });
  return {
    origin: `http://127.0.0.1:${port}`,
    stop() {
      child.kill("SIGTERM");
      rmSync(screenshots, { recursive: true, force: true });
    },
  };
}
