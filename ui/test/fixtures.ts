// A stored record for tests: every field present, the given ones on top.
import type { WorkspaceRecord } from "../src/types";

export function storedRecord(kind: string, id: string, fields: Partial<WorkspaceRecord> = {}): WorkspaceRecord {
  return {
    id,
    kind,
    title: "Acme",
    subtitle: "Engineer",
    status: "qualified",
    dueAt: null,
    reference: `https://jobs.acme.example/${id}`,
    tags: [],
    notes: "",
    metadata: {},
    enabled: true,
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    archivedAt: null,
    ...fields,
  };
}
