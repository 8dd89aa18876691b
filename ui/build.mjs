// Builds the page into one folder of five files: index.html, app.js,
// styles.css, manifest.webmanifest and sw.js, which the event bridge serves.
// The desktop embeds desktop/: the same page as one document, its styles and
// script inline (the bytes of styles.css and app.js), so the window starts it
// from one answer of its scheme handler instead of three in a row.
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

// Replaces the one occurrence of `tag` in `page`; the page's head is written
// by hand, so a changed tag must fail the build rather than ship a page that
// loads its script twice or not at all.
function replaceOnce(page, tag, by) {
  const at = page.indexOf(tag);
  if (at < 0 || page.indexOf(tag, at + 1) >= 0) throw new Error(`build: index.html must hold ${tag} exactly once`);
  return page.slice(0, at) + by + page.slice(at + tag.length);
}

// Text that would end an inline element early or change how the HTML parser
// reads it. The desktop's policy allows the script by the hash of its exact
// text, and the parser turns CR into LF, so a CR would change that text too.
function checkInline(text, element, forbidden) {
  for (const pattern of forbidden) if (pattern.test(text)) throw new Error(`build: the ${element} cannot go inline: it holds ${pattern}`);
  return text;
}

const page = readFileSync(join(here, "index.html"), "utf8");
const styles = checkInline(readFileSync(join(here, "styles.css"), "utf8"), "styles", [/<\/style/i, /\r/]);
const script = checkInline(readFileSync(join(out, "app.js"), "utf8").replace(/\n$/, ""), "script", [/<\/script/i, /<!--/, /<script/i, /\r/]);
let desktop = replaceOnce(page, '<link rel="stylesheet" href="/assets/styles.css">', `<style>${styles}</style>`);
desktop = replaceOnce(desktop, '<script defer src="/assets/app.js"></script>\n', "");
// At the end of the body, where the deferred script ran: after the whole
// document is parsed, before DOMContentLoaded.
desktop = replaceOnce(desktop, "</body>", `<script>${script}</script>\n</body>`);
mkdirSync(join(out, "desktop"), { recursive: true });
writeFileSync(join(out, "desktop", "index.html"), desktop);
copyFileSync(join(here, "manifest.webmanifest"), join(out, "desktop", "manifest.webmanifest"));
// A stamp lets CMake see that the folder is complete.
writeFileSync(join(out, ".built"), readFileSync(join(out, "app.js")).length + "\n");
