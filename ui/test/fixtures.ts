// Stored records and interviews as the desktop answers them, for the unit
// tests: every field filled, the given ones on top.
import type { Interview, WorkspaceRecord } from "../src/types";

export function storedRecord(fields: Partial<WorkspaceRecord> = {}): WorkspaceRecord {
  return {
    id: "record-1",
    kind: "goal",
    title: "",
    subtitle: "",
    status: "",
    dueAt: null,
    reference: "",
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
