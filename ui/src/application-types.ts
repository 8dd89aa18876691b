// JSON shapes of the job-application pipeline: the candidate profile,
// targets, receipts and what the pipeline's commands answer. Field names are
// the wire names; key lists as in types.ts.
import { keysOf, type WorkspaceRecord, type WorkspaceRecordInput } from "./types";

export interface VerifiedApplicationAnswer {
  questionKey: string;
  answer: string;
  scope: string;
  company: string;
  notes: string;
  verified: boolean;
  verifiedAt: string;
}

export const VERIFIED_APPLICATION_ANSWER_KEYS = keysOf<VerifiedApplicationAnswer>()(["questionKey", "answer", "scope", "company", "notes", "verified", "verifiedAt"]);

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

export const APPLICATION_RECEIPT_KEYS = keysOf<ApplicationReceipt>()(["id", "targetId", "authority", "externalReceiptId", "proofUrl", "successText", "receivedAt"]);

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
type DocumentBindings = Record<string, string>;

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

/** What qualification concluded about a target for a profile. */
export interface Qualification {
  eligible: boolean;
  /** 0 to 100. */
  score: number;
  reasons: string[];
}

export const QUALIFICATION_KEYS = keysOf<Qualification>()(["eligible", "score", "reasons"]);

export interface TargetDedupeResult {
  accepted: ApplicationTarget[];
  suppressed: ApplicationTarget[];
}

export const TARGET_DEDUPE_RESULT_KEYS = keysOf<TargetDedupeResult>()(["accepted", "suppressed"]);

export interface LaneCount {
  channel: string;
  count: number;
  lane: string;
}

export const LANE_COUNT_KEYS = keysOf<LaneCount>()(["channel", "count", "lane"]);

/** How a batch of a given size splits over the research lanes. */
export interface ApplicationBatchPlan {
  lanes: LaneCount[];
  p1TokenCap: number;
  standardTokenCap: number;
  total: number;
}

export const APPLICATION_BATCH_PLAN_KEYS = keysOf<ApplicationBatchPlan>()(["lanes", "p1TokenCap", "standardTokenCap", "total"]);

export interface NormalizedAssessmentSetup {
  title: string;
  role: string;
  provider: string;
  providerLabel: string;
  sanitizedUrl: string;
  mode: string;
  assistancePolicy: string;
  proctoring: string;
  durationMinutes: number;
  assistanceAllowed: boolean;
  executionMode: string;
  privacyMode: string;
}

export const NORMALIZED_ASSESSMENT_SETUP_KEYS = keysOf<NormalizedAssessmentSetup>()([
  "title",
  "role",
  "provider",
  "providerLabel",
  "sanitizedUrl",
  "mode",
  "assistancePolicy",
  "proctoring",
  "durationMinutes",
  "assistanceAllowed",
  "executionMode",
  "privacyMode",
]);

export interface FrozenImportResult {
  batch: WorkspaceRecord;
  imported: number;
  updatedExisting: number;
  duplicatesSuppressed: number;
  targetIds: string[];
  duplicateInventoryIds: string[];
  inventorySha256: string;
}

export const FROZEN_IMPORT_RESULT_KEYS = keysOf<FrozenImportResult>()(["batch", "imported", "updatedExisting", "duplicatesSuppressed", "targetIds", "duplicateInventoryIds", "inventorySha256"]);

export interface FixturePilotResult {
  lane: string;
  channel: string;
  finalState: string;
  authoritativeReceipt: boolean;
}

export const FIXTURE_PILOT_RESULT_KEYS = keysOf<FixturePilotResult>()(["lane", "channel", "finalState", "authoritativeReceipt"]);

export interface ApplicationFixturePilotReport {
  fixtureOnly: boolean;
  channelsTested: number;
  pathsTested: number;
  receiptsVerified: number;
  duplicatesSuppressed: number;
  humanHandoffsVerified: number;
  results: FixturePilotResult[];
}

export const APPLICATION_FIXTURE_PILOT_REPORT_KEYS = keysOf<ApplicationFixturePilotReport>()([
  "fixtureOnly",
  "channelsTested",
  "pathsTested",
  "receiptsVerified",
  "duplicatesSuppressed",
  "humanHandoffsVerified",
  "results",
]);

export interface BatchStressPilotReport {
  fixtureOnly: boolean;
  batchesTested: number;
  targetsPerBatch: number;
  targetsProcessed: number;
  receiptsVerified: number;
  duplicatesSuppressed: number;
  humanHandoffsVerified: number;
  /** Ids of the targets that failed. */
  failures: string[];
}

export const BATCH_STRESS_PILOT_REPORT_KEYS = keysOf<BatchStressPilotReport>()([
  "fixtureOnly",
  "batchesTested",
  "targetsPerBatch",
  "targetsProcessed",
  "receiptsVerified",
  "duplicatesSuppressed",
  "humanHandoffsVerified",
  "failures",
]);

export interface AssessmentPilotResult {
  sequence: number;
  provider: string;
  providerLabel: string;
  sanitizedUrl: string;
  finalState: string;
  assistanceAllowed: boolean;
  persistedSensitiveContent: boolean;
}

export const ASSESSMENT_PILOT_RESULT_KEYS = keysOf<AssessmentPilotResult>()(["sequence", "provider", "providerLabel", "sanitizedUrl", "finalState", "assistanceAllowed", "persistedSensitiveContent"]);

export interface AssessmentPilotReport {
  fixtureOnly: boolean;
  runsRequested: number;
  runsPassed: number;
  privacyChecksPassed: number;
  failures: string[];
  results: AssessmentPilotResult[];
}

export const ASSESSMENT_PILOT_REPORT_KEYS = keysOf<AssessmentPilotReport>()(["fixtureOnly", "runsRequested", "runsPassed", "privacyChecksPassed", "failures", "results"]);
