// Times the page's per-load passes (target repair, key sets, the profile
// documents check) at 10,000 targets inside Debian's headless Chromium and
// prints the figures. Goal: at most 10 ms per load.
//
//   node bench/ui-load/ui_load_bench.mjs   (from the ui folder, or anywhere)
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, "../../ui");
const require = createRequire(join(ui, "package.json"));
const { build } = require("esbuild");
const { chromium } = require("playwright-core");

const TARGETS = 10_000;
const RUNS = 40;

const bundle = await build({
  stdin: {
    contents: `import { workspace, loadPasses } from "./passes"; globalThis.bench = { workspace, loadPasses };`,
    resolveDir: here,
    loader: "ts",
  },
  bundle: true,
  format: "iife",
  target: ["es2022"],
  write: false,
  logLevel: "warning",
});

const args = ["--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-dev-shm-usage"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: process.env.TOVRIN_CHROMIUM ?? "/usr/bin/chromium", headless: true, args });
try {
  const page = await browser.newPage();
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const times = await page.evaluate(
    ({ targets, runs }) => {
      // Every load reads fresh records from the desktop: each run gets a
      // copy, made outside the timing.
      const lists = globalThis.bench.workspace(targets);
      const now = new Date("2026-12-14T10:10:00.000Z");
      for (let i = 0; i < 5; i += 1) globalThis.bench.loadPasses(structuredClone(lists), now);
      const taken = [];
      for (let i = 0; i < runs; i += 1) {
        const fresh = structuredClone(lists);
        const start = performance.now();
        globalThis.bench.loadPasses(fresh, now);
        taken.push(performance.now() - start);
      }
      return taken.sort((a, b) => a - b);
    },
    { targets: TARGETS, runs: RUNS },
  );
  const median = times[Math.floor(times.length / 2)];
  const p90 = times[Math.floor(times.length * 0.9)];
  console.log(`ui-load: ${TARGETS} targets, ${RUNS} loads in Chromium`);
  console.log(`  per load: median ${median.toFixed(2)} ms, p90 ${p90.toFixed(2)} ms, best ${times[0].toFixed(2)} ms (goal <= 10 ms)`);
} finally {
  await browser.close();
}
