// Text reaches the document only as text. Any of these in the page's
// sources could turn a record's title or notes into markup or code.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const root = fileURLToPath(new URL("..", import.meta.url));

const FORBIDDEN: Array<[string, RegExp]> = [
  ["innerHTML", /\binnerHTML\b/],
  ["outerHTML", /\bouterHTML\b/],
  ["insertAdjacentHTML", /\binsertAdjacentHTML\b/],
  ["document.write", /\bdocument\s*\.\s*write(ln)?\b/],
  ["eval", /(^|[^.\w])eval\s*\(/],
  ["new Function", /\bnew\s+Function\b/],
  ["Function constructor call", /(^|[^.\w])Function\s*\(/],
  ["createContextualFragment", /\bcreateContextualFragment\b/],
  ["DOMParser", /\bDOMParser\b/],
  ["string timer", /\bset(Timeout|Interval)\s*\(\s*["'`]/],
];

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|js)$/.test(name) ? [path] : [];
  });
}

export function findSinks(text: string): string[] {
  return FORBIDDEN.filter(([, pattern]) => text.split("\n").some((line) => pattern.test(line))).map(([name]) => name);
}

describe("no markup or code sinks", () => {
  it("the scanner catches each sink", () => {
    expect(findSinks("el.innerHTML = x")).toEqual(["innerHTML"]);
    expect(findSinks("el.outerHTML=x")).toEqual(["outerHTML"]);
    expect(findSinks("el.insertAdjacentHTML('beforeend', x)")).toEqual(["insertAdjacentHTML"]);
    expect(findSinks("document.write(x)")).toEqual(["document.write"]);
    expect(findSinks("const y = eval(x)")).toEqual(["eval"]);
    expect(findSinks("new Function('return 1')")).toContain("new Function");
    expect(findSinks("Function('return 1')()")).toEqual(["Function constructor call"]);
    expect(findSinks("setTimeout('alert(1)', 5)")).toEqual(["string timer"]);
    expect(findSinks("node.textContent = x; retrieval(x)")).toEqual([]);
  });

  it("ui/src and the service worker use none of them", () => {
    const files = [...sources(join(root, "src")), join(root, "sw.js")];
    expect(files.length).toBeGreaterThan(10);
    const offenders = files.map((file) => [file, findSinks(readFileSync(file, "utf8"))] as const).filter(([, found]) => found.length > 0);
    expect(offenders).toEqual([]);
  });
});
