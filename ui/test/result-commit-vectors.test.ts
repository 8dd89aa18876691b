// The records one execution or resume answer becomes, held once in shared
// vectors: the reconciliation tool's builder runs the same file
// (tests/reconcile/vectors_test.cpp), so the two builders cannot drift apart
// unnoticed.
import { existsSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import type { ExecutionAnswer } from "../src/control-answers";
import { applicationResultCommitInput, type Approval } from "../src/logic/application-flow";
import type { JsonObject, JsonValue, WorkspaceRecord } from "../src/types";

const vectorsPath = fileURLToPath(new URL("../../tests/vectors/result-commit.json", import.meta.url));

interface Case {
  name: string;
  reconciliation?: boolean;
  target: WorkspaceRecord;
  answer: ExecutionAnswer;
  documents: JsonObject;
  approval: Approval;
  attemptId: string;
  now: string;
  records: Record<"attempt" | "receipt" | "application" | "target", JsonValue>;
}

/** JSON with every object's keys in ascending order, as the desktop keeps a record's members. */
function canonical(value: unknown): string {
  return JSON.stringify(value, (_key, item: unknown) =>
    item !== null && typeof item === "object" && !Array.isArray(item) ? Object.fromEntries(Object.entries(item as Record<string, unknown>).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) : item,
  );
}

describe.skipIf(!existsSync(vectorsPath))("shared result-commit vectors", () => {
  const cases = existsSync(vectorsPath) ? (JSON.parse(readFileSync(vectorsPath, "utf8")) as { cases: Case[] }).cases : [];

  it("hold page cases and reconciliation cases", () => {
    expect(cases.some((c) => c.reconciliation === true)).toBe(true);
    expect(cases.some((c) => c.reconciliation !== true)).toBe(true);
  });

  it.each(cases.map((c) => [c.name, c] as const))("%s", (_name, c) => {
    const built = applicationResultCommitInput(c.target, c.documents, c.approval, c.attemptId, c.answer, new Date(c.now));
    for (const record of ["attempt", "receipt", "application", "target"] as const) {
      expect(canonical(built[record]), record).toBe(canonical(c.records[record]));
    }
  });
});
