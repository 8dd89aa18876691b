// Reports, the Career dashboard and the Zuze Ruv hub over 10,000
// applications and 2,000 interviews, in headless Chromium (Debian's, driven
// by the playwright-core the page's tests pin). The page runs in desktop
// mode on a command function that answers the workspace reads from memory,
// so the figures are the page's own. Prints them; not run by the tests.
//
//   node build.mjs (in ui/), then: node bench/ui-reports/chromium.mjs [runs]
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, "../../ui");
const dist = process.env.TOVRIN_UI_DIST ?? join(ui, "dist");
const { chromium } = createRequire(join(ui, "package.json"))("playwright-core");
const runs = Number(process.argv[2] ?? 30);
const APPLICATIONS = 10_000;
const INTERVIEWS = 2_000;

const TYPES = { "index.html": "text/html", "app.js": "application/javascript", "styles.css": "text/css", "manifest.webmanifest": "application/manifest+json", "sw.js": "application/javascript" };
const server = createServer((request, response) => {
  const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
  const file = path === "/" ? "index.html" : path.startsWith("/assets/") ? path.slice(8) : path.slice(1);
  if (!TYPES[file]) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { "content-type": TYPES[file] }).end(readFileSync(join(dist, file)));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

// Runs in the page before its script: the desktop's command function, over
// the generated workspace.
function fakeDesktop([applications, interviews]) {
  const stamp = (item, index, prefix) => ({ ...item, id: `${prefix}-${index}`, createdAt: item.createdAt ?? new Date().toISOString(), updatedAt: new Date().toISOString(), archivedAt: null });
  let data = null;
  const workspace = () => {
    if (!data) {
      const made = window.__uiReportsData(applications, interviews, Date.now());
      data = {
        applications: made.applications.map((item, index) => stamp(item, index, "app")),
        interviews: made.interviews.map((item, index) => stamp({ ...item, favorite: false, reminderOffsetsMinutes: [] }, index, "int")),
      };
    }
    return data;
  };
  const answers = {
    list_records: (args) => (args.kind === "application" ? workspace().applications : []),
    list_interviews: () => workspace().interviews,
    list_notifications: () => [],
    list_activity: () => [],
    get_settings: () => ({ profileName: "Bench", primaryEmail: "bench@example.com", emailAliases: [], telemetryEnabled: false, updatedAt: new Date().toISOString() }),
    get_platform_capabilities: () => ({ surface: "desktop", os: "linux", localAutomation: true, managedSyncClient: true, remoteCommandController: false, interviewCapture: true, privateView: true }),
    runtime_status: () => ({ running: false, components: [], failures: [] }),
  };
  const invoke = (name, args = {}) => Promise.resolve(answers[name] ? answers[name](args) : null);
  Object.defineProperty(window, "__TOVRIN__", { value: Object.freeze({ invoke }) });
}

const args = ["--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-dev-shm-usage"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: process.env.TOVRIN_CHROMIUM ?? "/usr/bin/chromium", headless: true, args });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.addInitScript({ content: readFileSync(join(here, "measure.js"), "utf8") });
  await page.addInitScript(fakeDesktop, [APPLICATIONS, INTERVIEWS]);
  const loadStart = Date.now();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForSelector("#boot", { state: "detached", timeout: 120_000 });
  const loadMs = Date.now() - loadStart;
  const figures = await page.evaluate((count) => window.__uiReportsMeasure(count), runs);
  const line = (name, figure, limit) =>
    `${name.padEnd(22)} median ${figure.median.toFixed(1).padStart(6)} ms  max ${figure.max.toFixed(1).padStart(6)} ms  (goal ≤ ${limit} ms: ${figure.median <= limit ? "met" : "NOT met"})`;
  console.log(`Chromium, ${APPLICATIONS} applications and ${INTERVIEWS} interviews, ${runs} runs; first load ${loadMs} ms; reports show ${figures.applications} applications`);
  console.log(line("reports filter change", figures.filter, 50));
  console.log(line("career dashboard", figures.dashboard, 30));
  console.log(line("zuze ruv hub", figures.hub, 30));
} finally {
  await browser.close();
  server.close();
}
