// Stored records and interviews as the desktop answers them, for the unit
// tests: every field present, the given ones on top.
import type { Interview, WorkspaceRecord } from "../src/types";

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

export function storedInterview(fields: Partial<Interview> = {}): Interview {
  return {
    id: "interview-1",
    title: "",
    company: "",
    role: "",
    stage: "technical",
    startsAt: "2026-01-01T10:00:00Z",
    timezone: "UTC",
    durationMinutes: 45,
    meetingUrl: "",
    status: "scheduled",
    notes: "",
    assistancePermitted: false,
    favorite: false,
    reminderOffsetsMinutes: [],
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    archivedAt: null,
    ...fields,
  };
}
