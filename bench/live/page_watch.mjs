// The live room in headless Chromium, watching a running bridge for the live
// bench: the page's own code polls the bridge and draws the answer panel, and
// this prints one line each time the panel's words change:
//   shown <wall clock, ms since the epoch> <characters shown>
// after one line "ready" once the room is open and the bridge online.
//   node page_watch.mjs --origin http://127.0.0.1:PORT [--chromium /usr/bin/chromium]
// Ends, with its browser, on SIGTERM.
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";

const root = resolve(import.meta.dirname, "..", "..");
const require = createRequire(join(root, "ui", "package.json"));
const { chromium } = require("playwright-core");

const { values } = parseArgs({
  options: {
    origin: { type: "string" },
    chromium: { type: "string", default: "/usr/bin/chromium" },
  },
});
if (!values.origin) throw new Error("usage: page_watch.mjs --origin http://127.0.0.1:PORT");

const browser = await chromium.launch({
  executablePath: values.chromium,
  headless: true,
  args: ["--disable-background-networking", "--no-first-run", ...(process.getuid?.() === 0 ? ["--no-sandbox"] : [])],
});
for (const signal of ["SIGTERM", "SIGINT"])
  process.on(signal, async () => {
    await browser.close().catch(() => {});
    process.exit(0);
  });

const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
await page.exposeFunction("__shown", (at, length) => process.stdout.write(`shown ${at.toFixed(1)} ${length}\n`));
await page.goto(`${values.origin}/`);
await page.waitForSelector("#boot", { state: "detached", timeout: 60_000 });
await page.evaluate(() => document.querySelector('.nav-item[data-view="live"]')?.click());
await page.waitForFunction(() => document.getElementById("bridge-status")?.textContent === "Online", null, { timeout: 60_000 });
// The moment the page changed the panel's words, read in the page; the next
// frame paints them.
await page.evaluate(() => {
  const answer = document.getElementById("answer");
  new MutationObserver(() => {
    if (!answer.classList.contains("answer") || answer.className.includes("thinking")) return;
    const text = answer.textContent ?? "";
    if (!text.startsWith("W0")) return;
    window.__shown(performance.timeOrigin + performance.now(), text.length);
  }).observe(answer, { childList: true, characterData: true, subtree: true });
});
process.stdout.write("ready\n");
