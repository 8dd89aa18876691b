// The page with its application flows reachable from a test. The flows have
// no view of their own (the pipeline and campaign views start them), so a
// test bundle built from the same sources hands them to the window; the
// production bundle exposes nothing.
import { build } from "esbuild";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pageDefines } from "../identity.mjs";
import { DIST } from "./support";

export async function buildFlowsPage(): Promise<{ dist: string; remove(): void }> {
  const dist = mkdtempSync(join(tmpdir(), "tovrin-ui-flows-"));
  await build({
    entryPoints: [join(import.meta.dirname, "flows-entry.ts")],
    bundle: true,
    format: "iife",
    target: ["es2022"],
    outfile: join(dist, "app.js"),
    define: pageDefines(),
    logLevel: "warning",
  });
  for (const file of ["index.html", "styles.css", "manifest.webmanifest", "sw.js"]) copyFileSync(join(DIST, file), join(dist, file));
  return { dist, remove: () => rmSync(dist, { recursive: true, force: true }) };
}
