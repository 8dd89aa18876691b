// JSON shapes the desktop answers with. Field names are the wire names.

export const RECORD_KINDS = [
  "application",
  "candidate_profile",
  "application_batch",
  "application_campaign_run",
  "application_target",
  "application_attempt",
  "application_receipt",
  "application_outbox",
  "assessment",
  "document",
  "connector",
  "automation",
  "goal",
] as const;

export type RecordKind = (typeof RECORD_KINDS)[number];

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
export type JsonObject = { [key: string]: JsonValue };

export interface WorkspaceRecord {
  id: string;
  kind: string;
  title: string;
  subtitle: string;
  status: string;
  dueAt: string | null;
  reference: string;
  tags: string[];
  notes: string;
  metadata: JsonValue;
  enabled: boolean;
  createdAt: string;
  updatedAt: string;
  archivedAt: string | null;
}

export interface WorkspaceRecordInput {
  id: string | null;
  kind: string;
  title: string;
  subtitle: string;
  status: string;
  dueAt: string | null;
  reference: string;
  tags: string[];
  notes: string;
  metadata: JsonValue;
  enabled: boolean;
}

export interface Interview {
  id: string;
  title: string;
  company: string;
  role: string;
  stage: string;
  startsAt: string;
  timezone: string;
  durationMinutes: number;
  meetingUrl: string;
  status: string;
  notes: string;
  assistancePermitted: boolean;
  favorite: boolean;
  reminderOffsetsMinutes: number[];
  createdAt: string;
  updatedAt: string;
  archivedAt: string | null;
}

export interface ActivityEntry {
  id: string;
  entityKind: string;
  entityId: string;
  action: string;
  summary: string;
  occurredAt: string;
}

export interface WorkspaceNotification {
  id: string;
  entityKind: string;
  entityId: string;
  title: string;
  detail: string;
  severity: string;
  dueAt: string;
}

export interface ProfileSettings {
  profileName: string;
  primaryEmail: string;
  emailAliases: string[];
  telemetryEnabled: boolean;
  updatedAt: string;
}

export interface ProfileSettingsInput {
  profileName: string;
  primaryEmail: string;
  emailAliases: string[];
  telemetryEnabled: boolean;
}

export interface PlatformCapabilities {
  surface: string;
  os: string;
  localAutomation: boolean;
  managedSyncClient: boolean;
  remoteCommandController: boolean;
  interviewCapture: boolean;
  privateView: boolean;
}

export interface RuntimeStatus {
  running: boolean;
  components: string[];
  failures: string[];
}

/** One event of the bridge, the fields the page reads. */
export interface BridgeEvent {
  type: string;
  session_id: string;
  speaker: string;
  text: string;
  occurred_at: string;
  metadata: JsonValue;
  sequence: number;
}

export interface EventBatch {
  events: BridgeEvent[];
  latest_sequence: number;
}

export function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The metadata of a record as an object; anything else reads as empty. */
export function metadataOf(record: { metadata: JsonValue } | null | undefined): JsonObject {
  return record && isObject(record.metadata) ? record.metadata : {};
}
