import { existsSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { applicationDuplicateKey, canonicalUrlKey } from "../src/logic/keys";
import { normalizeMatchText } from "../src/logic/text";

describe("canonicalUrlKey", () => {
  it.each([
    ["  HTTPS://Example.COM:443/Jobs/123/?utm=1#apply  ", "https://example.com/Jobs/123"],
    ["https://example.com", "https://example.com"],
    ["https://example.com/", "https://example.com"],
    ["http://example.com:8080//", "http://example.com:8080"],
    ["https://user:pw@example.com/x", "https://example.com/x"],
    ["https://[2001:DB8::1]/x", "https://[2001:db8::1]/x"],
    ["", ""],
    ["not a url", ""],
    ["mailto:someone@example.com", ""],
    ["file:///etc/passwd", ""],
    ["ftp://Files.Example.com/a/", "ftp://files.example.com/a"],
    ["foo://Host.Example/Path/", "foo://host.example/Path"],
    ["https://example.com/a%20b/", "https://example.com/a%20b"],
    ["https://bücher.example/x", "https://xn--bcher-kva.example/x"],
  ])("%j gives %j", (text, key) => {
    expect(canonicalUrlKey(text)).toBe(key);
  });
});

describe("applicationDuplicateKey", () => {
  it.each([
    ["job id first", { company: "Acme, Inc.", externalJobId: " R-123 ", url: "https://x.example/j", role: "Engineer" }, "acme inc|job:r 123"],
    ["then the URL", { company: "Acme", externalJobId: "  ", url: "https://Jobs.Example.com/123/", role: "Engineer" }, "url:https://jobs.example.com/123"],
    ["then company and role", { company: "Acme", externalJobId: null, url: "not a url", role: "Senior Engineer" }, "acme|role:senior engineer"],
    ["no company: no key", { company: "  ", externalJobId: "R-1", url: "", role: "x" }, ""],
    ["a job id of punctuation only: the URL", { company: "Acme", externalJobId: "--", url: "https://x.example/j", role: "x" }, "url:https://x.example/j"],
    ["a company only in Japanese with a job id: the URL", { company: "株式会社", externalJobId: "4821", url: "https://x.example/j/", role: "x" }, "url:https://x.example/j"],
    ["empty role: no key", { company: "Acme", externalJobId: "", url: "", role: "" }, ""],
    ["punctuation-only company: no key", { company: "!!", externalJobId: "", url: "", role: "Engineer" }, ""],
  ])("%s", (_name, parts, key) => {
    expect(applicationDuplicateKey(parts)).toBe(key);
  });
});

// The desktop runs the same vectors; page and desktop keys must agree.
const vectorsPath = fileURLToPath(new URL("../../tests/vectors/duplicate-keys.json", import.meta.url));

interface Vectors {
  normalize: Array<{ input: string; output: string }>;
  keys: Array<{ name: string; company: string; role: string; externalJobId: string; authoritativeUrl: string; key: string }>;
}

describe.skipIf(!existsSync(vectorsPath))("shared duplicate-key vectors", () => {
  const vectors = existsSync(vectorsPath) ? (JSON.parse(readFileSync(vectorsPath, "utf8")) as Vectors) : { normalize: [], keys: [] };

  it("has vectors of both kinds", () => {
    expect(vectors.normalize.length).toBeGreaterThan(0);
    expect(vectors.keys.length).toBeGreaterThan(0);
  });

  it.each(vectors.normalize.map((vector) => [JSON.stringify(vector.input), vector] as const))("normalises %s", (_name, vector) => {
    expect(normalizeMatchText(vector.input)).toBe(vector.output);
  });

  it.each(vectors.keys.map((vector) => [vector.name, vector] as const))("%s", (_name, vector) => {
    expect(applicationDuplicateKey({ company: vector.company, externalJobId: vector.externalJobId, url: vector.authoritativeUrl, role: vector.role })).toBe(vector.key);
  });
});
