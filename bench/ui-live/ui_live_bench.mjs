// The live room's speed in headless Chromium against the real tovrin-bridge:
//   1. POST-to-bubble: from a POST of a transcript event to the bridge until
//      its bubble is in the page (the page polls every 180 ms), median and p95;
//   2. one full 200-event batch drawn while 5,000 bubbles are shown: from the
//      batch's JSON being read until the transcript's layout is done.
// Run by hand (a release build gives the figures that matter):
//   node bench/ui-live/ui_live_bench.mjs --bridge build/release/bin/tovrin-bridge
// The page (ui/dist) must be built. Prints one figure a line.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";

const root = resolve(import.meta.dirname, "..", "..");
const require = createRequire(join(root, "ui", "package.json"));
const { chromium } = require("playwright-core");

const { values } = parseArgs({
  options: {
    bridge: { type: "string", default: join(root, "build", "release", "bin", "tovrin-bridge") },
    chromium: { type: "string", default: "/usr/bin/chromium" },
    samples: { type: "string", default: "200" },
    shown: { type: "string", default: "5000" },
    batches: { type: "string", default: "10" },
  },
});

async function freePort() {
  const server = createServer();
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

async function startBridge() {
  const port = await freePort();
  const screenshots = mkdtempSync(join(tmpdir(), "tovrin-bench-shots-"));
  const child = spawn(values.bridge, ["--host", "127.0.0.1", "--port", String(port), "--screenshots", screenshots], {
    env: { ...process.env, TOVRIN_UI_DIST: process.env.TOVRIN_UI_DIST ?? join(root, "ui", "dist"), TOVRIN_OWNER_PID: String(process.pid) },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`the bridge did not start: ${output}`)), 60_000);
    child.stdout.on("data", (chunk) => {
      output += chunk;
      if (output.includes("listening on")) {
        clearTimeout(timer);
        done();
      }
    });
    child.stderr.on("data", (chunk) => (output += chunk));
    child.once("exit", (code) => fail(new Error(`the bridge exited with ${code}: ${output}`)));
  });
  return {
    origin: `http://127.0.0.1:${port}`,
    stop() {
      child.kill("SIGTERM");
      rmSync(screenshots, { recursive: true, force: true });
    },
  };
}

async function post(origin, text) {
  const response = await fetch(`${origin}/api/v1/events`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ type: "transcript", session_id: "default", speaker: "interviewer", text }),
  });
  if (!response.ok) throw new Error(`POST answered ${response.status}`);
}

/** Posts `count` events, a few at a time (the bridge serves a bounded number of connections). */
async function postMany(count, text) {
  for (let start = 0; start < count; start += 16) {
    await Promise.all(Array.from({ length: Math.min(16, count - start) }, (_, i) => post(bridge.origin, text(start + i))));
  }
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function figures(name, samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  console.log(`${name}: n=${sorted.length} median=${percentile(sorted, 50).toFixed(2)} ms p95=${percentile(sorted, 95).toFixed(2)} ms max=${sorted.at(-1).toFixed(2)} ms`);
}

// Runs in the page: times each bubble's arrival, and each full batch from its
// JSON to the transcript's layout.
function instrument() {
  const w = window;
  w.__arrived = new Map();
  w.__batches = [];
  let batchStart = null;
  const json = Response.prototype.json;
  Response.prototype.json = function () {
    return json.call(this).then((value) => {
      if (this.url.includes("/api/v1/events") && Array.isArray(value?.events) && value.events.length >= 200) batchStart = performance.now();
      return value;
    });
  };
  const watch = () => {
    const transcript = document.getElementById("transcript");
    if (!transcript) return void setTimeout(watch, 10);
    new MutationObserver((records) => {
      const now = performance.timeOrigin + performance.now();
      for (const record of records) for (const added of record.addedNodes) {
        const text = added.querySelector?.(".bubble-text")?.textContent;
        if (text) w.__arrived.set(text, now);
      }
      if (batchStart !== null) {
        // Reading the height forces the layout the next frame would do.
        void transcript.scrollHeight;
        w.__batches.push(performance.now() - batchStart);
        batchStart = null;
      }
    }).observe(transcript, { childList: true });
  };
  watch();
}

const bridge = await startBridge();
const browser = await chromium.launch({ executablePath: values.chromium, headless: true, args: ["--disable-background-networking", "--no-first-run", ...(process.getuid?.() === 0 ? ["--no-sandbox"] : [])] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.addInitScript(instrument);
  await page.goto(`${bridge.origin}/`);
  await page.waitForSelector("#boot", { state: "detached", timeout: 60_000 });
  await page.evaluate(() => document.querySelector('.nav-item[data-view="live"]')?.click());
  await page.waitForFunction(() => document.getElementById("bridge-status")?.textContent === "Online");

  const latencies = [];
  for (let i = 0; i < Number(values.samples); i += 1) {
    const text = `latency ${i}`;
    // Events come at any moment of the poll's cycle, not just after a poll.
    await new Promise((done) => setTimeout(done, Math.random() * 200));
    const sent = performance.timeOrigin + performance.now();
    await post(bridge.origin, text);
    await page.waitForFunction((t) => window.__arrived.has(t), text, { polling: 5 });
    latencies.push((await page.evaluate((t) => window.__arrived.get(t), text)) - sent);
  }
  figures("POST-to-bubble (poll every 180 ms)", latencies);

  // Fill the transcript, then hold the poll while each batch is posted so it
  // arrives whole.
  let hold = null;
  await page.route("**/api/v1/events?*", async (route) => {
    if (hold) await hold.promise;
    await route.continue();
  });
  const shown = Number(values.shown);
  await postMany(shown, (i) => `filler ${i}`);
  await page.waitForFunction((n) => document.querySelectorAll("#transcript .bubble").length >= n, shown + latencies.length, { timeout: 300_000, polling: 100 });
  await page.evaluate(() => (window.__batches.length = 0));
  for (let b = 0; b < Number(values.batches); b += 1) {
    let release;
    hold = { promise: new Promise((done) => (release = done)) };
    await new Promise((done) => setTimeout(done, 400));
    await postMany(200, (i) => `batch ${b} event ${i}`);
    hold = null;
    release();
    await page.waitForFunction((n) => window.__batches.length >= n, b + 1, { timeout: 60_000 });
  }
  const bubbles = await page.evaluate(() => document.querySelectorAll("#transcript .bubble").length);
  figures(`200-event batch with ${shown}+ bubbles shown (now ${bubbles})`, await page.evaluate(() => window.__batches));
} finally {
  await browser.close();
  bridge.stop();
}
