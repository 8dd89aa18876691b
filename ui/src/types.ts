// JSON shapes of the desktop's commands. Field names are the wire names.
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
  return <const K extends readonly (keyof T & string)[]>(
    keys: K & (Same<K[number], keyof T> extends true ? unknown : { missing: Exclude<keyof T, K[number]> }),
  ): K => keys;
}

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

export interface ActivityEntry {
  id: string;
  entityKind: string;
  entityId: string;
  action: string;
  summary: string;
  occurredAt: string;
}

export const ACTIVITY_ENTRY_KEYS = keysOf<ActivityEntry>()([
  "id",
  "entityKind",
  "entityId",
  "action",
  "summary",
  "occurredAt",
]);

export interface WorkspaceNotification {
  id: string;
  entityKind: string;
  entityId: string;
  title: string;
  detail: string;
  severity: string;
  dueAt: string;
}

export const WORKSPACE_NOTIFICATION_KEYS = keysOf<WorkspaceNotification>()([
  "id",
  "entityKind",
  "entityId",
  "title",
  "detail",
  "severity",
  "dueAt",
]);

export interface ProfileSettings {
  profileName: string;
  primaryEmail: string;
  emailAliases: string[];
  telemetryEnabled: boolean;
  updatedAt: string;
}

export const PROFILE_SETTINGS_KEYS = keysOf<ProfileSettings>()([
  "profileName",
  "primaryEmail",
  "emailAliases",
  "telemetryEnabled",
  "updatedAt",
]);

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

export const PLATFORM_CAPABILITIES_KEYS = keysOf<PlatformCapabilities>()([
  "surface",
  "os",
  "localAutomation",
  "managedSyncClient",
  "remoteCommandController",
  "interviewCapture",
  "privateView",
]);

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

export interface VerifiedApplicationAnswer {
  questionKey: string;
  answer: string;
  scope: string;
  company: string;
  notes: string;
  verified: boolean;
  verifiedAt: string;
}

export const VERIFIED_APPLICATION_ANSWER_KEYS = keysOf<VerifiedApplicationAnswer>()([
  "questionKey",
  "answer",
  "scope",
  "company",
  "notes",
  "verified",
  "verifiedAt",
]);

/** The verified facts every job application draws on. */
export interface CandidateProfile {
  fullName: string;
  primaryEmail: string;
  emailAliases: string[];
  phone: string;
  currentEmployer: string;
  currentLocation: string;
  totalYears: string;
  currentCompensation: string;
  currentFixedCompensation: string;
  variableCompensation: string;
  expectedCompensation: string;
  expectedFixedCompensation: string;
  professionalExperienceRange: string;
  directlyRelevantYears: string;
  backendYears: string;
  platformCloudYears: string;
  sreDevopsYears: string;
  kubernetesProficiency: string;
  noticePeriod: string;
  earliestJoining: string;
  workAuthorizations: string[];
  foreignOnsitePolicy: string;
  workModes: string[];
  preferredLocations: string[];
  roleTargets: string[];
  seniorityTargets: string[];
  employmentTypes: string[];
  acceptableTimeOverlap: string;
  resumePath: string;
  approvedResumeSha256: string;
  coverLetterPath: string;
  portfolioUrl: string;
  linkedinUrl: string;
  githubUrl: string;
  hiddenEmployers: string[];
  evidenceSources: string[];
  genderIdentity: string;
  pronouns: string;
  ageRange: string;
  raceEthnicity: string;
  verifiedApplicationAnswers: VerifiedApplicationAnswer[];
  unknownPersonalLegalPolicy: string;
}

export const CANDIDATE_PROFILE_KEYS = keysOf<CandidateProfile>()([
  "fullName",
  "primaryEmail",
  "emailAliases",
  "phone",
  "currentEmployer",
  "currentLocation",
  "totalYears",
  "currentCompensation",
  "currentFixedCompensation",
  "variableCompensation",
  "expectedCompensation",
  "expectedFixedCompensation",
  "professionalExperienceRange",
  "directlyRelevantYears",
  "backendYears",
  "platformCloudYears",
  "sreDevopsYears",
  "kubernetesProficiency",
  "noticePeriod",
  "earliestJoining",
  "workAuthorizations",
  "foreignOnsitePolicy",
  "workModes",
  "preferredLocations",
  "roleTargets",
  "seniorityTargets",
  "employmentTypes",
  "acceptableTimeOverlap",
  "resumePath",
  "approvedResumeSha256",
  "coverLetterPath",
  "portfolioUrl",
  "linkedinUrl",
  "githubUrl",
  "hiddenEmployers",
  "evidenceSources",
  "genderIdentity",
  "pronouns",
  "ageRange",
  "raceEthnicity",
  "verifiedApplicationAnswers",
  "unknownPersonalLegalPolicy",
]);

/** One job to apply to, researched within a batch. */
export interface ApplicationTarget {
  id: string;
  batchId: string;
  company: string;
  role: string;
  lane: string;
  authoritativeUrl: string;
  externalJobId: string;
  location: string;
  sourceEvidence: string[];
  priority: string;
  state: string;
  tokensUsed: number;
}

export const APPLICATION_TARGET_KEYS = keysOf<ApplicationTarget>()([
  "id",
  "batchId",
  "company",
  "role",
  "lane",
  "authoritativeUrl",
  "externalJobId",
  "location",
  "sourceEvidence",
  "priority",
  "state",
  "tokensUsed",
]);

/** The authoritative proof that an application was received. */
export interface ApplicationReceipt {
  id: string;
  targetId: string;
  authority: string;
  externalReceiptId: string;
  proofUrl: string;
  successText: string;
  receivedAt: string;
}

export const APPLICATION_RECEIPT_KEYS = keysOf<ApplicationReceipt>()([
  "id",
  "targetId",
  "authority",
  "externalReceiptId",
  "proofUrl",
  "successText",
  "receivedAt",
]);

/** The answer of a claim: the target as stored in its submitting state. */
export interface SubmissionClaim {
  target: WorkspaceRecord;
}

export const SUBMISSION_CLAIM_KEYS = keysOf<SubmissionClaim>()(["target"]);

/** The answer of a result commit: the records stored, and whether they were stored before. */
export interface ApplicationCommitOutcome {
  records: WorkspaceRecord[];
  idempotent: boolean;
}

export const APPLICATION_COMMIT_OUTCOME_KEYS = keysOf<ApplicationCommitOutcome>()(["records", "idempotent"]);

/** The records of one finished application step, committed together. */
export interface ApplicationResultCommitInput {
  attempt: WorkspaceRecordInput;
  receipt?: WorkspaceRecordInput | null;
  application?: WorkspaceRecordInput | null;
  target: WorkspaceRecordInput;
}

export interface AssessmentSetup {
  title: string;
  role: string;
  url: string;
  mode: string;
  assistancePolicy: string;
  proctoring: string;
  durationMinutes: number;
}

/** Document route to absolute file path. */
export type DocumentBindings = Record<string, string>;

/** A frozen inventory handed over as text. */
export interface FrozenInventoryImportInput {
  buildId: string;
  inventorySha256: string;
  jsonl: string;
  documentBindings?: DocumentBindings;
}

/** A frozen campaign handed over as two files. */
export interface FrozenInventoryFileImportInput {
  manifestPath: string;
  inventoryPath: string;
  documentBindings?: DocumentBindings;
}

/**
 * The answer types the desktop writes field by field, under the names of the
 * desktop's own types, each with its keys in the order written.
 */
export const ANSWER_KEYS: Readonly<Record<string, readonly string[]>> = {
  WorkspaceRecord: WORKSPACE_RECORD_KEYS,
  Interview: INTERVIEW_KEYS,
  ActivityEntry: ACTIVITY_ENTRY_KEYS,
  WorkspaceNotification: WORKSPACE_NOTIFICATION_KEYS,
  ProfileSettings: PROFILE_SETTINGS_KEYS,
  PlatformCapabilities: PLATFORM_CAPABILITIES_KEYS,
  PrivateViewState: PRIVATE_VIEW_STATE_KEYS,
  PickedFile: PICKED_FILE_KEYS,
  CandidateProfile: CANDIDATE_PROFILE_KEYS,
  VerifiedApplicationAnswer: VERIFIED_APPLICATION_ANSWER_KEYS,
  ApplicationTarget: APPLICATION_TARGET_KEYS,
  ApplicationReceipt: APPLICATION_RECEIPT_KEYS,
  SubmissionClaim: SUBMISSION_CLAIM_KEYS,
  ApplicationCommitOutcome: APPLICATION_COMMIT_OUTCOME_KEYS,
};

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
