// Shared by the Chromium benches of the page (ui-list, ui-pipeline): the
// built page served on loopback, the desktop's answers to the reads every
// boot makes, and Debian's headless Chromium.
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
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
