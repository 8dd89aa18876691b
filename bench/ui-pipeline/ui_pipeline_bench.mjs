// Times the shipped page's Pipeline and Research batches views over 10,000
// targets and 2,000 applications in Debian's headless Chromium. The desktop
// is stood in for by a command function inside the page that answers the
// workspace reads from the generated records (workload.js), so only the page
// is measured. The real window's figures come from ui_pipeline_window_bench.
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, "../../ui");
const dist = process.env.TOVRIN_UI_DIST ?? join(ui, "dist");
const require = createRequire(join(ui, "package.json"));
const { chromium } = require("playwright-core");

const FILES = { "/": ["index.html", "text/html"], "/assets/app.js": ["app.js", "application/javascript"], "/assets/styles.css": ["styles.css", "text/css"] };
const server = createServer((request, response) => {
  const file = FILES[new URL(request.url, "http://x").pathname];
  if (!file) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { "content-type": file[1] }).end(readFileSync(join(dist, file[0])));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// Runs in the page before its script: the generated workspace behind a command function.
function desktop() {
  const { targets, applications } = globalThis.pipelineBench.records();
  const answers = {
    list_interviews: [], list_notifications: [], list_activity: [],
    get_settings: { profileName: "Bench", primaryEmail: "bench@example.com", emailAliases: [], telemetryEnabled: false, updatedAt: "2026-01-01T00:00:00Z" },
    get_platform_capabilities: { surface: "desktop", os: "linux", localAutomation: true, managedSyncClient: true, remoteCommandController: false, interviewCapture: true, privateView: false },
    runtime_status: { running: false, components: [], failures: [] },
    check_secret_service: null,
  };
  const invoke = (name, args = {}) => {
    if (name === "list_records") return Promise.resolve(args.kind === "application_target" ? targets : args.kind === "application" ? applications : []);
    if (name in answers) return Promise.resolve(answers[name]);
    return Promise.reject(`${name} is not answered by the bench`);
  };
  Object.defineProperty(window, "__TOVRIN__", { value: Object.freeze({ invoke }) });
}

const args = ["--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-dev-shm-usage"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: process.env.TOVRIN_CHROMIUM ?? "/usr/bin/chromium", headless: true, args });
try {
  const page = await browser.newPage();
  await page.addInitScript({ content: readFileSync(join(here, "workload.js"), "utf8") });
  await page.addInitScript(desktop);
  await page.goto(origin);
  await page.waitForSelector("#boot", { state: "detached", timeout: 120_000 });
  console.log(await page.evaluate(async () => globalThis.pipelineBench.report(await globalThis.pipelineBench.measure(), "Chromium", 1)));
} finally {
  await browser.close();
  server.close();
}
