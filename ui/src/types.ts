// JSON shapes of the desktop's workspace and system commands (the pipeline's
// are in application-types.ts). Field names are the wire names.
// Each answer type the desktop writes field by field has a key list beside
// it, in the order the desktop writes the keys; the compiler holds each list
// to exactly the keys of its interface, and a test holds the lists to the
// keys the desktop's writers write.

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

type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;

/**
 * The keys of T as a list: a key T lacks does not compile, and neither does
 * a list that leaves one of T's keys out (the error names the missing keys).
 */
export function keysOf<T>() {
  return <const K extends readonly (keyof T & string)[]>(keys: K & (Same<K[number], keyof T> extends true ? unknown : { missing: Exclude<keyof T, K[number]> })): K => keys;
}

/** A stored record: its input as saved, with the desktop's own fields. */
export interface WorkspaceRecord extends Omit<WorkspaceRecordInput, "id"> {
  id: string;
  createdAt: string;
  updatedAt: string;
  archivedAt: string | null;
}

export const WORKSPACE_RECORD_KEYS = keysOf<WorkspaceRecord>()([
  "id",
  "kind",
  "title",
  "subtitle",
  "status",
  "dueAt",
  "reference",
  "tags",
  "notes",
  "metadata",
  "enabled",
  "createdAt",
  "updatedAt",
  "archivedAt",
]);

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

/** A stored interview: its input as saved, with the desktop's own fields. */
export interface Interview extends Omit<InterviewInput, "id" | "favorite"> {
  id: string;
  favorite: boolean;
  reminderOffsetsMinutes: number[];
  createdAt: string;
  updatedAt: string;
  archivedAt: string | null;
}

export const INTERVIEW_KEYS = keysOf<Interview>()([
  "id",
  "title",
  "company",
  "role",
  "stage",
  "startsAt",
  "timezone",
  "durationMinutes",
  "meetingUrl",
  "status",
  "notes",
  "assistancePermitted",
  "favorite",
  "reminderOffsetsMinutes",
  "createdAt",
  "updatedAt",
  "archivedAt",
]);

/** A live session kept with its interview (its events come with read_interview_session). */
export interface InterviewSession {
  id: string;
  interviewId: string;
  title: string;
  startedAt: string;
  /** Null while it runs, or when the desktop ended before the session did. */
  endedAt: string | null;
  eventCount: number;
  lastSequence: number;
  /** Events came after the record reached its bound and were not kept. */
  full: boolean;
}

export const INTERVIEW_SESSION_KEYS = keysOf<InterviewSession>()(["id", "interviewId", "title", "startedAt", "endedAt", "eventCount", "lastSequence", "full"]);

/** One kept event: what was heard, asked or suggested. */
export interface InterviewSessionEvent {
  sequence: number;
  type: string;
  speaker: string;
  text: string;
  occurredAt: string;
}

export const INTERVIEW_SESSION_EVENT_KEYS = keysOf<InterviewSessionEvent>()(["sequence", "type", "speaker", "text", "occurredAt"]);

export interface InterviewSessionTranscript {
  session: InterviewSession;
  events: InterviewSessionEvent[];
}

export const INTERVIEW_SESSION_TRANSCRIPT_KEYS = keysOf<InterviewSessionTranscript>()(["session", "events"]);

export interface ActivityEntry {
  id: string;
  entityKind: string;
  entityId: string;
  action: string;
  summary: string;
  occurredAt: string;
}

export const ACTIVITY_ENTRY_KEYS = keysOf<ActivityEntry>()(["id", "entityKind", "entityId", "action", "summary", "occurredAt"]);

export interface WorkspaceNotification {
  id: string;
  entityKind: string;
  entityId: string;
  title: string;
  detail: string;
  severity: string;
  dueAt: string;
}

export const WORKSPACE_NOTIFICATION_KEYS = keysOf<WorkspaceNotification>()(["id", "entityKind", "entityId", "title", "detail", "severity", "dueAt"]);

export interface ProfileSettings {
  profileName: string;
  primaryEmail: string;
  emailAliases: string[];
  telemetryEnabled: boolean;
  updatedAt: string;
}

export const PROFILE_SETTINGS_KEYS = keysOf<ProfileSettings>()(["profileName", "primaryEmail", "emailAliases", "telemetryEnabled", "updatedAt"]);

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

export const PLATFORM_CAPABILITIES_KEYS = keysOf<PlatformCapabilities>()(["surface", "os", "localAutomation", "managedSyncClient", "remoteCommandController", "interviewCapture", "privateView"]);

export interface PrivateViewState {
  enabled: boolean;
  captureProtectionRequested: boolean;
  platform: string;
}

export const PRIVATE_VIEW_STATE_KEYS = keysOf<PrivateViewState>()(["enabled", "captureProtectionRequested", "platform"]);

/** A file the user chose in a picker of the desktop. */
export interface PickedFile {
  path: string;
  name: string;
  extension: string;
  sizeBytes: number;
}

export const PICKED_FILE_KEYS = keysOf<PickedFile>()(["path", "name", "extension", "sizeBytes"]);

export interface InterviewInput {
  id: string | null;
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
  favorite?: boolean;
}

export interface RuntimeStatus {
  running: boolean;
  components: string[];
  failures: string[];
  /** The bridge session the running set publishes to; null or absent when nothing runs. */
  sessionId?: string | null;
  /** Said by a start: what of the candidate context could not be used (a resume that could not be read); absent when nothing. */
  contextNotes?: string[];
  /** The interview the running session serves, as its start named it; null or absent without one. */
  interviewId?: string | null;
}

export const RUNTIME_STATUS_KEYS = keysOf<RuntimeStatus>()(["running", "components", "failures", "sessionId", "contextNotes", "interviewId"]);

/** The live form's engine, model and address as kept across restarts, and the interviews answered without candidate context. */
export interface LiveSettings {
  reasoner: string;
  model: string | null;
  baseUrl: string | null;
  contextOffInterviews: string[];
  /** false: no engine saved yet, the engine, model and address come from the AI connector set up. */
  stored: boolean;
  /** The transcription model; null or absent until one is saved. */
  whisperModel?: string | null;
  /** The job posting chosen for an interview's context ("" is none). */
  interviewJobs?: Array<{ interviewId: string; jobId: string }>;
  /** Why a start with this engine would find no API key; null or absent when it would. */
  keyMissing?: string | null;
  /** How long a local (OpenAI-compatible) engine may take to its first words; absent: the reasoner's default. */
  firstWordsSeconds?: number;
}
export const LIVE_SETTINGS_KEYS = keysOf<LiveSettings>()(["reasoner", "model", "baseUrl", "contextOffInterviews", "stored", "whisperModel", "interviewJobs", "keyMissing", "firstWordsSeconds"]);

/** What a session will tell the answer engine about the candidate. */
export interface CandidateContextPreview {
  enabled: boolean;
  text: string;
  sources: string[];
  notes: string[];
  /** The job posting used; null or absent without one. */
  jobId?: string | null;
  /** The user chose the job (or none) rather than the match by company and role. */
  jobChosen?: boolean;
}
export const CANDIDATE_CONTEXT_PREVIEW_KEYS = keysOf<CandidateContextPreview>()(["enabled", "text", "sources", "notes", "jobId", "jobChosen"]);

/** The live sessions' recordings: their folder, the bytes of every file and the session folders. */
export interface RecordingsSummary {
  folder: string;
  bytes: number;
  sessions: number;
}

export const RECORDINGS_SUMMARY_KEYS = keysOf<RecordingsSummary>()(["folder", "bytes", "sessions"]);

/** One offered speech model as the models folder holds it. */
export interface SpeechModelEntry {
  name: string;
  file: string;
  installed: boolean;
  sizeBytes: number;
  inUse: boolean;
  partialBytes: number;
  publishedHash: boolean;
}

export const SPEECH_MODEL_ENTRY_KEYS = keysOf<SpeechModelEntry>()(["name", "file", "installed", "sizeBytes", "inUse", "partialBytes", "publishedHash"]);

type SpeechModelDownloadState = "running" | "checking" | "done" | "cancelled" | "failed";

/** The running download, or the last one's outcome. */
export interface SpeechModelDownload {
  name: string;
  state: SpeechModelDownloadState;
  receivedBytes: number;
  totalBytes: number | null;
  bytesPerSecond: number;
  secondsLeft: number | null;
  stalled: boolean;
  message: string;
}

export const SPEECH_MODEL_DOWNLOAD_KEYS = keysOf<SpeechModelDownload>()(["name", "state", "receivedBytes", "totalBytes", "bytesPerSecond", "secondsLeft", "stalled", "message"]);

export interface SpeechModels {
  folder: string;
  source: string;
  models: SpeechModelEntry[];
  download: SpeechModelDownload | null;
}

export const SPEECH_MODELS_KEYS = keysOf<SpeechModels>()(["folder", "source", "models", "download"]);

type ManagedMigrationPhase = "prepared" | "local_export_verified" | "cloud_roundtrip_verified" | "rolled_back";

export interface ManagedMigrationStatus {
  migrationId: string;
  workspaceId: string;
  phase: ManagedMigrationPhase;
  snapshotFile: string;
  manifestFile: string;
  recordCount: number;
  pendingEnvelopes: number;
  createdAt: string;
  verifiedAt: string | null;
}

export const MANAGED_MIGRATION_STATUS_KEYS = keysOf<ManagedMigrationStatus>()([
  "migrationId",
  "workspaceId",
  "phase",
  "snapshotFile",
  "manifestFile",
  "recordCount",
  "pendingEnvelopes",
  "createdAt",
  "verifiedAt",
]);

/** A connector's live check; the page stores it in the connector record. */
export interface ConnectorTestResult {
  healthy: boolean;
  detail: string;
}

export const CONNECTOR_TEST_RESULT_KEYS = keysOf<ConnectorTestResult>()(["healthy", "detail"]);

export interface ConnectorLoginResult {
  opened: boolean;
  detail: string;
}

export const CONNECTOR_LOGIN_RESULT_KEYS = keysOf<ConnectorLoginResult>()(["opened", "detail"]);

/** An in-app step the assistant suggests; the user confirms it. */
export interface AssistantAction {
  type: string;
  target: string;
  label: string;
}

export const ASSISTANT_ACTION_KEYS = keysOf<AssistantAction>()(["type", "target", "label"]);

export interface AssistantResponse {
  answer: string;
  actions: AssistantAction[];
}

export const ASSISTANT_RESPONSE_KEYS = keysOf<AssistantResponse>()(["answer", "actions"]);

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
