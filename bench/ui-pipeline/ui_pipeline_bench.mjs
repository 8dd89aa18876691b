// Times the shipped page's Pipeline and Research batches views over 10,000
// targets and 2,000 applications in Debian's headless Chromium. The desktop
// is stood in for by a command function inside the page that answers the
// workspace reads from generated records, so only the page is measured.
// Goals: Pipeline click to first frame <= 150 ms, filter keystroke to
// repaint p95 <= 50 ms, page change <= 16 ms, Research batches <= 250 ms.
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
  const STATES = ["discovered", "qualified", "prepared", "needs_human", "receipt_verified", "ineligible"];
  const at = (i) => new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString();
  const record = (kind, i, fields) => ({
    id: `${kind}-${i}`, kind, title: `Company ${i % 1500}`, subtitle: `Role ${i % 41}`, status: "saved", dueAt: null,
    reference: `https://jobs.example.com/c${i % 1500}/r${i}`, tags: ["research"], notes: "", metadata: {}, enabled: true,
    createdAt: at(i), updatedAt: at(i), archivedAt: null, ...fields,
  });
  const targets = Array.from({ length: 10_000 }, (_, i) => record("application_target", i, {
    status: STATES[i % STATES.length],
    metadata: { qualificationPolicyVersion: 5, qualificationScore: i % 100, qualificationReasons: ["Role match", "Location match"], location: "Remote", provider: "greenhouse", lane: "direct_ats", externalJobId: `R-${i}` },
  }));
  const applications = Array.from({ length: 2_000 }, (_, i) => record("application", i, { status: "submitted", metadata: { targetId: `application_target-${i * 5}` } }));
  const answers = {
    list_interviews: [], list_notifications: [], list_activity: [],
    get_settings: { profileName: "Bench", primaryEmail: "bench@example.com", emailAliases: [], telemetryEnabled: false, updatedAt: at(0) },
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

// Runs in the page: the time from an action to the first frame after it.
async function timed(action) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const start = performance.now();
  action();
  await frame();
  return performance.now() - start;
}

const args = ["--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-dev-shm-usage"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: process.env.TOVRIN_CHROMIUM ?? "/usr/bin/chromium", headless: true, args });
const results = {};
try {
  const page = await browser.newPage();
  await page.addInitScript(desktop);
  await page.addInitScript(`window.__timed = ${timed.toString()};`);
  await page.goto(origin);
  await page.waitForSelector("#boot", { state: "detached", timeout: 120_000 });
  await page.click('.product-tab[data-product="apply"]');
  const measure = (script, runs) =>
    page.evaluate(async ({ script, runs }) => {
      const times = [];
      for (let i = 0; i < runs; i += 1) times.push(await window.__timed(new Function("i", script).bind(null, i)));
      return times.sort((a, b) => a - b);
    }, { script, runs });
  results.pipeline = await measure(`document.querySelector('#sidebar-nav [data-view="campaigns"]').click(); document.querySelector('#sidebar-nav [data-view="apply"]').click();`, 10);
  await page.click('.tab >> text=/^Targets/');
  results.filter = await measure(`const f = document.querySelector('[aria-label="Filter applications"]'); f.value = 'company ' + (i % 9); f.dispatchEvent(new Event('input'));`, 30);
  await page.evaluate(() => { const f = document.querySelector('[aria-label="Filter applications"]'); f.value = ""; f.dispatchEvent(new Event("input")); });
  results.page = await measure(`const b = Array.from(document.querySelectorAll('nav[aria-label="Application pages"] button')); b[i % 2 === 0 ? 1 : 0].click();`, 30);
  results.campaigns = await measure(`document.querySelector('#sidebar-nav [data-view="campaigns"]').click();`, 10);
} finally {
  await browser.close();
  server.close();
}
const at = (times, q) => times[Math.min(times.length - 1, Math.floor(times.length * q))].toFixed(1);
console.log("ui-pipeline: 10,000 targets and 2,000 applications in Chromium (ms: median / p95)");
console.log(`  Pipeline, click to first frame:   ${at(results.pipeline, 0.5)} / ${at(results.pipeline, 0.95)}   (goal <= 150)`);
console.log(`  filter keystroke to repaint:      ${at(results.filter, 0.5)} / ${at(results.filter, 0.95)}   (goal p95 <= 50)`);
console.log(`  page change:                      ${at(results.page, 0.5)} / ${at(results.page, 0.95)}   (goal <= 16)`);
console.log(`  Research batches, click to frame: ${at(results.campaigns, 0.5)} / ${at(results.campaigns, 0.95)}   (goal <= 250)`);
