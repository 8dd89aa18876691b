// Builds the page into one folder of five files: index.html, app.js,
// styles.css, manifest.webmanifest and sw.js. The desktop embeds that folder
// and the event bridge serves it, so both show the very same bytes.
//
//   node build.mjs [--out DIR] [--no-typecheck]
//
// Type errors fail the build: a misspelt command name must never ship.
import { build } from "esbuild";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { pageDefines } from "./identity.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const outIndex = args.indexOf("--out");
const out = resolve(outIndex >= 0 && args[outIndex + 1] ? args[outIndex + 1] : join(here, "dist"));

if (!args.includes("--no-typecheck")) {
  const tsc = spawnSync(process.execPath, [join(here, "node_modules/typescript/bin/tsc"), "--noEmit", "-p", join(here, "tsconfig.json")], {
    stdio: "inherit",
  });
  if (tsc.status !== 0) process.exit(tsc.status ?? 1);
}

mkdirSync(out, { recursive: true });
await build({
  entryPoints: [join(here, "src/main.ts")],
  bundle: true,
  format: "iife",
  target: ["es2022"],
  minify: true,
  legalComments: "none",
  charset: "utf8",
  outfile: join(out, "app.js"),
  define: pageDefines(),
  logLevel: "warning",
});
for (const file of ["index.html", "styles.css", "manifest.webmanifest", "sw.js"]) {
  copyFileSync(join(here, file), join(out, file));
}
// A stamp lets CMake see that the folder is complete.
writeFileSync(join(out, ".built"), readFileSync(join(out, "app.js")).length + "\n");
