// Bundles the per-load passes (passes.ts and the page's logic it imports)
// into one script that defines globalThis.bench. Imported by the Chromium
// bench; run as a program it writes the script for the real-window bench:
//   node bundle_passes.mjs OUT.js
import { writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../../ui/package.json"));
const { build } = require("esbuild");

export async function bundlePasses() {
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
  return bundle.outputFiles[0].text;
}

/** Runs in the page: times `runs` loads over fresh copies of a generated workspace. */
export function timeLoads(targets, runs) {
  // Every load reads fresh records from the desktop: each run gets a copy,
  // made outside the timing.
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
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = process.argv[2];
  if (!out) throw new Error("usage: node bundle_passes.mjs OUT.js");
  writeFileSync(out, `${await bundlePasses()}\nglobalThis.timeLoads = ${timeLoads.toString()};\n`);
}
