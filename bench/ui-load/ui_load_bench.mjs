// Times the page's per-load passes (target repair, key sets, the profile
// documents check) at 10,000 targets inside Debian's headless Chromium and
// prints the figures. Goal: at most 10 ms per load. The real window's
// figures come from ui_load_window_bench (target ui_load_window_bench_run).
//
//   node bench/ui-load/ui_load_bench.mjs
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { bundlePasses, timeLoads } from "./bundle_passes.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../../ui/package.json"));
const { chromium } = require("playwright-core");

const TARGETS = 10_000;
const RUNS = 40;

const args = ["--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-dev-shm-usage"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: process.env.TOVRIN_CHROMIUM ?? "/usr/bin/chromium", headless: true, args });
try {
  const page = await browser.newPage();
  await page.addScriptTag({ content: await bundlePasses() });
  const times = await page.evaluate(({ source, targets, runs }) => new Function(`return (${source})(${targets}, ${runs});`)(), {
    source: timeLoads.toString(),
    targets: TARGETS,
    runs: RUNS,
  });
  const median = times[Math.floor(times.length / 2)];
  const p90 = times[Math.floor(times.length * 0.9)];
  console.log(`ui-load: ${TARGETS} targets, ${RUNS} loads in Chromium`);
  console.log(`  per load: median ${median.toFixed(2)} ms, p90 ${p90.toFixed(2)} ms, best ${times[0].toFixed(2)} ms (goal <= 10 ms)`);
} finally {
  await browser.close();
}
