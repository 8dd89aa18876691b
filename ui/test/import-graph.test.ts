// The page's modules form layers, lowest first: the wire types and the
// command contract; logic (pure, no DOM); the shell (chrome, router,
// registry, transport); the application flows (no view of their own: views
// start them); the views; and the entry points that import views
// for their effect. A module imports only from its own layer or below, a
// view never reaches into another view's folder, and no import cycle exists
// (a cycle makes the order in which modules start depend on who is imported
// first). A module outside the known places fails too, so a misnamed folder
// cannot slip past these rules.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, posix, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const root = fileURLToPath(new URL("../src", import.meta.url));

const BASE = new Set(["types.ts", "application-types.ts", "control-answers.ts", "commands.ts", "desktop.ts"]);
const ENTRY = new Set(["main.ts", "views.ts"]);

/** Layer rank of a module path relative to src ("shell/router.ts"); null when it belongs nowhere. */
function layerOf(path: string): number | null {
  if (BASE.has(path)) return 0;
  if (path.startsWith("logic/")) return 1;
  if (path.startsWith("shell/")) return 2;
  if (path.startsWith("applications/")) return 3;
  if (/^views\/[^/]+\/[^/]+/.test(path)) return 4;
  if (ENTRY.has(path)) return 5;
  return null;
}

const LAYER_NAMES = ["base", "logic", "shell", "flows", "views", "entry"];

function viewArea(path: string): string | null {
  return /^views\/([^/]+)\//.exec(path)?.[1] ?? null;
}

/** The module specifiers a source imports, re-exports or loads dynamically. */
export function importsOf(text: string): string[] {
  const code = text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/^\s*\/\/.*$/gm, "");
  const found: string[] = [];
  const patterns = [/(?:^|[;\s])(?:import|export)\s+(?:type\s+)?(?:[\w*{}\s,$]+?\s+from\s+)?["']([^"']+)["']/g, /\bimport\s*\(\s*["']([^"']+)["']\s*\)/g];
  for (const pattern of patterns) for (const match of code.matchAll(pattern)) found.push(match[1] as string);
  return found;
}

export interface Analysis {
  faults: string[];
  cycle: string[] | null;
}

/** Checks a set of modules given as path (relative to src, "/" separated) to source text. */
export function analyse(modules: ReadonlyMap<string, string>): Analysis {
  const faults: string[] = [];
  const graph = new Map<string, string[]>();
  for (const [path, text] of modules) {
    const from = layerOf(path);
    if (from === null) faults.push(`${path} is in no layer`);
    const edges: string[] = [];
    for (const specifier of importsOf(text)) {
      if (!specifier.startsWith(".")) continue; // packages and node built-ins
      const base = posix.normalize(posix.join(posix.dirname(path), specifier));
      const target = [`${base}.ts`, `${base}/index.ts`, base].find((candidate) => modules.has(candidate));
      if (!target) {
        faults.push(`${path} imports ${specifier}, which is no module of the page`);
        continue;
      }
      edges.push(target);
      const to = layerOf(target);
      if (from === null || to === null) continue;
      if (to > from) faults.push(`${path} (${LAYER_NAMES[from]}) imports ${target} (${LAYER_NAMES[to]})`);
      const area = viewArea(path);
      const targetArea = viewArea(target);
      if (area !== null && targetArea !== null && area !== targetArea) faults.push(`${path} imports another view's ${target}`);
    }
    graph.set(path, edges);
  }
  return { faults, cycle: findCycle(graph) };
}

/** One import cycle as a path that ends where it starts, or null. */
export function findCycle(graph: ReadonlyMap<string, readonly string[]>): string[] | null {
  const done = new Set<string>();
  const onPath: string[] = [];
  const visit = (node: string): string[] | null => {
    const at = onPath.indexOf(node);
    if (at >= 0) return [...onPath.slice(at), node];
    if (done.has(node)) return null;
    onPath.push(node);
    for (const next of graph.get(node) ?? []) {
      const cycle = visit(next);
      if (cycle) return cycle;
    }
    onPath.pop();
    done.add(node);
    return null;
  };
  for (const node of [...graph.keys()].sort()) {
    const cycle = visit(node);
    if (cycle) return cycle;
  }
  return null;
}

function pageModules(dir = root): Map<string, string> {
  const modules = new Map<string, string>();
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      for (const [key, text] of pageModules(path)) modules.set(key, text);
    } else if (name.endsWith(".ts")) {
      modules.set(relative(root, path).split(sep).join("/"), readFileSync(path, "utf8"));
    }
  }
  return modules;
}

describe("the page's import graph", () => {
  it("reads every form of import", () => {
    const text = [
      `import { a, type B } from "./a";`,
      `import type { C } from "../c";`,
      `import "./effect";`,
      `import * as all from './star';`,
      `import {\n  one,\n  two,\n} from "./multi";`,
      `export { x } from "./re";`,
      `export * from "./all";`,
      `const later = await import("./lazy");`,
      `// import { gone } from "./commented";`,
      `/* import "./blocked"; */`,
      `const text = "import nothing";`,
    ].join("\n");
    expect(importsOf(text).sort()).toEqual(["../c", "./a", "./all", "./effect", "./lazy", "./multi", "./re", "./star"]);
  });

  it.each<[string, Record<string, string>, string[], string[] | null]>([
    [
      "a clean tree",
      { "types.ts": "", "logic/a.ts": `import "../types";`, "shell/r.ts": `import "../logic/a";`, "views/x/v.ts": `import "../../shell/r";`, "views.ts": `import "./views/x/v";` },
      [],
      null,
    ],
    ["the shell importing a view", { "shell/r.ts": `import "../views/x/v";`, "views/x/v.ts": "" }, ["shell/r.ts (shell) imports views/x/v.ts (views)"], null],
    ["the shell importing the view list", { "shell/r.ts": `import "../views";`, "views.ts": "" }, ["shell/r.ts (shell) imports views.ts (entry)"], null],
    ["logic importing the shell", { "logic/a.ts": `import { $ } from "../shell/dom";`, "shell/dom.ts": "" }, ["logic/a.ts (logic) imports shell/dom.ts (shell)"], null],
    ["the shell importing a flow", { "shell/r.ts": `import "../applications/a";`, "applications/a.ts": "" }, ["shell/r.ts (shell) imports applications/a.ts (flows)"], null],
    ["a flow importing a view", { "applications/a.ts": `import "../views/x/v";`, "views/x/v.ts": "" }, ["applications/a.ts (flows) imports views/x/v.ts (views)"], null],
    ["a view reaching into another", { "views/x/v.ts": `import "../y/w";`, "views/y/w.ts": "" }, ["views/x/v.ts imports another view's views/y/w.ts"], null],
    ["a module in no layer", { "shel/r.ts": "", "views/loose.ts": "" }, ["shel/r.ts is in no layer", "views/loose.ts is in no layer"], null],
    ["an import of a missing module", { "shell/r.ts": `import "./gone";` }, ["shell/r.ts imports ./gone, which is no module of the page"], null],
    [
      "a cycle inside the shell",
      { "shell/a.ts": `import "./b";`, "shell/b.ts": `import type { C } from "./c";`, "shell/c.ts": `import "./a";` },
      [],
      ["shell/a.ts", "shell/b.ts", "shell/c.ts", "shell/a.ts"],
    ],
  ])("finds the faults of %s", (_name, files, faults, cycle) => {
    const found = analyse(new Map(Object.entries(files)));
    expect(found.faults).toEqual(faults);
    expect(found.cycle).toEqual(cycle);
  });

  it("ui/src has its layers and no cycle", () => {
    const modules = pageModules();
    expect(modules.has("shell/router.ts")).toBe(true);
    expect([...modules.keys()].filter((path) => path.startsWith("views/")).length).toBeGreaterThan(3);
    expect(analyse(modules)).toEqual({ faults: [], cycle: null });
  });
});
