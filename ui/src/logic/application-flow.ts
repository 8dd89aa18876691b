// The steps of a job application as data: the argument objects the page
// sends, what each step writes back into the target, the records of one
// result commit, the repairs of every load and the texts the user confirms.
// The desktop checks no transition on a plain save, so this file is where
// the order of the steps is kept. No DOM here; the clock is passed in.
import type { ApplicationReceipt, ApplicationTarget } from "../application-types";
import type { ExecutionAnswer, HandoffState, InspectionAnswer } from "../control-answers";
import { metadataOf, type JsonObject, type JsonValue, type WorkspaceRecord, type WorkspaceRecordInput } from "../types";
import { applicationKeySets, applicationSubmissionIsDuplicate, applicationTargetBatchKey, type ApplicationKeySets } from "./application-keys";
import { LOCAL_CDP_URL } from "./connectors";
import { characters, listOf, textOf, textsOf, union } from "./metadata";
import { selectedDocuments } from "./profile";
import { recordInput, type RecordLists } from "./records";

const APPLICATION_QUALIFICATION_POLICY_VERSION = 5;
export const UNCERTAIN_PREFIX = "submission_result_persistence_uncertain:";
const EXECUTION_STOPPED_PREFIX = "execution worker stopped: ";
export const DEFAULT_CDP_URL: string = LOCAL_CDP_URL;

type ApprovalMode = "single" | "bounded_batch" | "human_handoff_resume" | "confirmation_reconciliation" | "frozen_manifest";

export interface Approval {
  approvalId: string;
  approvalMode: ApprovalMode;
}

/** The first connected browser-capable connector: where the application browser answers. */
export function connectedApplicationBrowser(connectors: readonly WorkspaceRecord[]): { record: WorkspaceRecord; cdpUrl: string } | null {
  const record = connectors.find((connector) => connector.enabled && connector.status === "connected" && ["browser", "linkedin", "google"].includes(textOf(metadataOf(connector), "connectorType")));
  if (!record) return null;
  return { record, cdpUrl: record.reference || textOf(metadataOf(record), "chromeUrl") || DEFAULT_CDP_URL };
}

/** The target as the pipeline's commands take it. */
export function applicationTargetPayload(record: WorkspaceRecord): ApplicationTarget {
  const metadata = metadataOf(record);
  const tokens = metadata["tokensUsed"];
  return {
    id: record.id,
    batchId: textOf(metadata, "batchId") || "live-discovery",
    company: record.title,
    role: record.subtitle ?? "",
    lane: textOf(metadata, "lane") || "direct_ats",
    authoritativeUrl: textOf(metadata, "executionUrl") || record.reference || "",
    externalJobId: textOf(metadata, "externalJobId"),
    location: textOf(metadata, "location"),
    sourceEvidence: [textOf(metadata, "source") || "live-discovery"],
    priority: textOf(metadata, "priority") || "p2",
    state: record.status || "discovered",
    tokensUsed: typeof tokens === "number" && Number.isFinite(tokens) ? tokens : 0,
  };
}

export function isCurrentPolicy(record: WorkspaceRecord): boolean {
  return metadataOf(record)["qualificationPolicyVersion"] === APPLICATION_QUALIFICATION_POLICY_VERSION;
}

export function handoffActive(record: WorkspaceRecord): boolean {
  return metadataOf(record)["handoffActive"] === true;
}

/**
 * A target whose application already went out. Scoring or inspecting it
 * again would overwrite a submitted application's status (a verified one
 * could end up "ineligible"), so the page offers neither and its flows refuse.
 */
export function alreadySubmitted(record: WorkspaceRecord): boolean {
  return record.status === "submitted" || record.status === "receipt_verified";
}

/**
 * A target whose claimed submission has not settled: the run may have
 * reached the employer, so no step may start it again. Only the user, after
 * checking with the employer, moves it on (the desktop refuses any other
 * status for it).
 */
export function submissionUnsettled(record: WorkspaceRecord): boolean {
  return record.status === "awaiting_execution";
}

export const UNSETTLED_SUBMISSION_LINE = "A submission was started and did not finish; check with the employer, then mark it";
export const UNSETTLED_SUBMISSION_REFUSAL = "A submission of this target was started and has not finished; check with the employer, then mark it";
const MARKED_NEEDS_PERSON = "Submission outcome was not confirmed; checked with the employer and marked as needing a person";

/** The user's answer for an unsettled target: submitted, or needing a person. */
export function markedUnsettledTargetInput(record: WorkspaceRecord, status: "submitted" | "needs_human", now: Date): WorkspaceRecordInput {
  const patch: JsonObject = { unsettledSubmissionMarkedAt: now.toISOString() };
  if (status === "needs_human") {
    const reasons = textsOf(metadataOf(record), "humanReasons");
    patch["humanReasons"] = reasons.includes(MARKED_NEEDS_PERSON) ? reasons : [...reasons, MARKED_NEEDS_PERSON];
  }
  return targetWrite(record, status, patch);
}

export function alreadySubmittedMessage(record: WorkspaceRecord): string {
  return `${record.title} is already submitted`;
}

/** The profile's reviewed batch size (10 when absent), clamped to the range a flow allows. */
export function reviewedBatchSize(profile: WorkspaceRecord | null, max: number): number {
  const size = metadataOf(profile)["maxReviewedBatchSize"];
  const value = typeof size === "number" && Number.isFinite(size) ? Math.trunc(size) : 10;
  return Math.min(max, Math.max(1, value));
}

/** What a target write keeps of the stored record: everything but status, tags and metadata. */
function targetWrite(record: WorkspaceRecord, status: string, patch: JsonObject, tags: string[] = union(record.tags ?? [], status)): WorkspaceRecordInput {
  return recordInput(record, { status, tags, metadata: { ...metadataOf(record), ...patch }, enabled: record.enabled !== false });
}

export interface Qualification {
  eligible: boolean;
  score: number;
  reasons: string[];
}

export type QualificationRow = "one" | "next" | "batch";

/** The target after a qualification answer; the three rows differ in what they reset. */
export function qualifiedTargetInput(record: WorkspaceRecord, answer: Qualification, row: QualificationRow, now: Date, approvalId?: string): WorkspaceRecordInput {
  const status = answer.eligible ? "qualified" : "ineligible";
  const patch: JsonObject = {
    reviewState: "confirmed",
    qualificationPolicyVersion: APPLICATION_QUALIFICATION_POLICY_VERSION,
    qualificationScore: answer.score,
    qualificationReasons: answer.reasons,
    qualifiedAt: now.toISOString(),
  };
  if (row !== "next") Object.assign(patch, { humanReasons: [], unknownRequiredFields: [], handoffActive: false, handoff: null });
  if (row === "batch" && approvalId !== undefined) patch["approvalId"] = approvalId;
  return targetWrite(record, status, patch);
}

/** The hand-off flags of an inspection or execution answer. */
function applicationHandoffMetadata(answer: { handoff?: HandoffState; handoffCapacityReached?: boolean }): JsonObject {
  const handoff = answer.handoff ? { ...answer.handoff } : null;
  return { handoff, handoffActive: handoff !== null, handoffCapacityReached: answer.handoffCapacityReached === true };
}

function numberOr(value: JsonValue | undefined, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

/** The target after an inspection answer: prepared when the form is ready, else a human stop. */
export function inspectedTargetInput(record: WorkspaceRecord, answer: InspectionAnswer, resolved: JsonObject, now: Date): WorkspaceRecordInput {
  const stored = metadataOf(record);
  return targetWrite(record, answer.ready ? "prepared" : "needs_human", {
    reviewState: "confirmed",
    inspectedAt: now.toISOString(),
    inspectedFields: answer.inspectedFields,
    mappedFields: answer.fields.map((field) => field.name),
    unknownRequiredFields: answer.unknownRequiredFields,
    humanReasons: answer.humanReasons,
    loadedUrl: answer.loadedUrl,
    executionUrl: answer.executionUrl || textOf(stored, "executionUrl") || "",
    executionProvider: answer.executionProvider || textOf(stored, "executionProvider") || textOf(stored, "provider") || "",
    ...selectedDocuments(resolved),
    ...applicationHandoffMetadata(answer),
  });
}

const DOCUMENT_REQUIRED_REASON = "approved resume/CV selection required";

export function documentMissingTargetInput(record: WorkspaceRecord, now: Date): WorkspaceRecordInput {
  return targetWrite(record, "needs_human", { humanReasons: [DOCUMENT_REQUIRED_REASON], inspectedAt: now.toISOString() });
}

/** A failed inspection command: the target waits, qualified, for the next Prepare next 10. */
export function inspectionRetryTargetInput(record: WorkspaceRecord, error: string, now: Date): WorkspaceRecordInput {
  const previous = numberOr(metadataOf(record)["inspectionRetryCount"], 0);
  const tags = union(
    (record.tags ?? []).filter((tag) => tag !== "needs_human"),
    "qualified",
    "inspection_retryable",
  );
  return targetWrite(
    record,
    "qualified",
    {
      humanReasons: [],
      unknownRequiredFields: [],
      inspectionRetryable: true,
      inspectionError: error,
      inspectionRetryCount: previous + 1,
      inspectedAt: now.toISOString(),
      handoffActive: false,
      handoff: null,
    },
    tags,
  );
}

/** The claim: the target as it should be stored once the desktop lets the submission start. */
export function claimTargetInput(record: WorkspaceRecord, approval: Approval, now: Date): WorkspaceRecordInput {
  return {
    ...targetWrite(record, "awaiting_execution", { executionStartedAt: now.toISOString(), ...approval }, record.tags ?? []),
    enabled: true,
  };
}

export function batchDuplicateTargetInput(record: WorkspaceRecord, reason: string, approvalId: string, now: Date): WorkspaceRecordInput {
  return targetWrite(record, "duplicate_suppressed", { duplicateReason: reason, executionFinishedAt: now.toISOString(), approvalId });
}

export function batchFailureTargetInput(record: WorkspaceRecord, message: string, approvalId: string, now: Date): WorkspaceRecordInput {
  return targetWrite(record, "needs_human", { humanReasons: [`batch execution error: ${message}`], executionFinishedAt: now.toISOString(), approvalId });
}

/** What the page commits when the execute command itself failed: the employer may have the application. */
export function substituteExecutionAnswer(reason: string): ExecutionAnswer {
  return { state: "needs_human", receipt: null, humanReasons: [`${EXECUTION_STOPPED_PREFIX}${reason}`] };
}

interface ResultCommitInput {
  attempt: WorkspaceRecordInput;
  receipt: WorkspaceRecordInput | null;
  application: WorkspaceRecordInput | null;
  target: WorkspaceRecordInput;
}

/** The receipt of an answer when it is a verified one; a "verified" state without a receipt object is not. */
export function verifiedReceipt(answer: ExecutionAnswer): ApplicationReceipt | null {
  return answer.state === "receipt_verified" && answer.receipt ? answer.receipt : null;
}

/** The up to four records of one execution or resume answer, committed together. */
export function applicationResultCommitInput(target: WorkspaceRecord, resolved: JsonObject, approval: Approval, attemptId: string, answer: ExecutionAnswer, now: Date): ResultCommitInput {
  const stored = metadataOf(target);
  const state = answer.state;
  const receipt = verifiedReceipt(answer);
  const status = receipt ? "receipt_verified" : "needs_human";
  const at = now.toISOString();
  const documents = selectedDocuments(resolved);
  const humanReasons = answer.humanReasons;
  const inspection: JsonObject = {
    inspectedFields: answer.inspectedFields ?? 0,
    mappedFields: answer.mappedFields ?? [],
    unknownRequiredFields: answer.unknownRequiredFields ?? [],
    loadedUrl: answer.loadedUrl || target.reference || "",
    formUrl: answer.formUrl ?? "",
  };
  const handoff = applicationHandoffMetadata(answer);
  const common = { title: target.title, subtitle: target.subtitle ?? "", enabled: true };
  const attempt: WorkspaceRecordInput = {
    id: attemptId,
    kind: "application_attempt",
    ...common,
    status,
    dueAt: null,
    reference: target.reference ?? "",
    tags: ["hosted-ats", state],
    notes: humanReasons.join(" · "),
    metadata: {
      targetId: target.id,
      authority: textOf(stored, "provider") || "hosted_ats",
      resultState: state,
      attemptedAt: at,
      ...approval,
      ...documents,
      ...inspection,
      ...handoff,
    },
  };
  let receiptInput: WorkspaceRecordInput | null = null;
  let application: WorkspaceRecordInput | null = null;
  if (receipt) {
    const { authority, proofUrl, successText } = receipt;
    receiptInput = {
      id: receipt.id,
      kind: "application_receipt",
      ...common,
      status: "receipt_verified",
      dueAt: null,
      reference: proofUrl,
      tags: ["authoritative", authority],
      notes: successText,
      metadata: { ...receipt, approvalId: approval.approvalId },
    };
    application = {
      id: `application-${target.id}`,
      kind: "application",
      ...common,
      status: "submitted",
      dueAt: null,
      reference: proofUrl,
      tags: union(target.tags ?? [], "submitted", authority),
      notes: successText,
      metadata: {
        ...stored,
        targetId: target.id,
        attemptId,
        receiptId: receipt.id,
        appliedAt: receipt.receivedAt,
        authoritativeReceiptUrl: proofUrl,
        syncSource: "tovrin_execution",
        approvalId: approval.approvalId,
        ...documents,
      },
    };
  }
  const targetInput: WorkspaceRecordInput = {
    ...targetWrite(target, status, {
      targetId: target.id,
      humanReasons,
      ...inspection,
      receiptId: receipt ? receipt.id : null,
      executionFinishedAt: at,
      ...approval,
      ...handoff,
    }),
    enabled: true,
  };
  return { attempt, receipt: receiptInput, application, target: targetInput };
}

const COMPACT_LIMIT = 320;
const COMPACT_KEEP = 280;
const LEGACY_REASON = "Legacy submission outcome was not confirmed. Verify the employer ATS or email before any retry; Tovrin will not resubmit it automatically.";
const INTERRUPTED_REASON = "Previous execution was interrupted before an authoritative receipt was recorded; verify the employer ATS before retrying.";
const INTERRUPTED_AFTER_MS = 600_000;

/** A long hand-off reason as the list shows it. */
function compactReason(entry: string): string {
  const text = entry.trim();
  // Code units never undercount code points: most reasons need no count.
  if (text.length <= COMPACT_LIMIT || characters(text) <= COMPACT_LIMIT) return text;
  if (/click|submit/i.test(text)) return "ATS submit control requires manual completion";
  if (/browser|cdp|connection/i.test(text)) return "Managed browser needs reconnection before this target can continue";
  return `${Array.from(text).slice(0, COMPACT_KEEP).join("").trim()}…`;
}

/** The target with its long reasons compacted; null when none changed. */
export function compactedReasonsInput(record: WorkspaceRecord, now: Date): WorkspaceRecordInput | null {
  const reasons = listOf(metadataOf(record), "humanReasons");
  if (reasons.length === 0) return null;
  const compacted = reasons.map((entry) => compactReason(typeof entry === "string" ? entry : JSON.stringify(entry)));
  if (compacted.every((entry, index) => entry === reasons[index])) return null;
  return targetWrite(record, record.status, { humanReasons: compacted, errorDetailCompactedAt: now.toISOString() }, record.tags ?? []);
}

function withReason(record: WorkspaceRecord, reason: string): string[] {
  return union(textsOf(metadataOf(record), "humanReasons"), reason);
}

/** A target left in an older state name, or interrupted before its result was stored; null when it is fine. */
export function recoveredTargetInput(record: WorkspaceRecord, now: Date): WorkspaceRecordInput | null {
  if (record.status === "failed_no_receipt") {
    const tags = union(
      (record.tags ?? []).filter((tag) => tag !== "failed_no_receipt"),
      "needs_human",
      "legacy_unconfirmed_outcome",
    );
    return targetWrite(record, "needs_human", { humanReasons: withReason(record, LEGACY_REASON), handoffActive: false, legacyOutcomeRecoveredAt: now.toISOString() }, tags);
  }
  if (record.status === "awaiting_execution") {
    const started = Date.parse(textOf(metadataOf(record), "executionStartedAt"));
    if (Number.isNaN(started) || now.getTime() - started < INTERRUPTED_AFTER_MS) return null;
    return targetWrite(
      record,
      "needs_human",
      { humanReasons: withReason(record, INTERRUPTED_REASON), interruptedExecutionRecoveredAt: now.toISOString() },
      union(record.tags ?? [], "needs_human", "interrupted_execution"),
    );
  }
  return null;
}

/** A failure that tells a submission was refused as a repeat of one already sent. */
export function isDuplicateRefusal(message: string): boolean {
  return /already has a submitted application|already has a verified receipt|duplicate submission was blocked/i.test(message);
}

/** The last execution failed after it may have reached the employer; only the user can clear that. */
export function stoppedByFailedExecution(record: WorkspaceRecord): boolean {
  return record.status === "needs_human" && textsOf(metadataOf(record), "humanReasons").some((reason) => reason.startsWith(EXECUTION_STOPPED_PREFIX));
}

export function submissionConfirmation(record: WorkspaceRecord): string {
  return `Submit the prepared application for “${record.subtitle ?? ""}” at ${record.title}? Tovrin will use only the verified profile and will stop again for CAPTCHA or any unknown required fact.`;
}

interface BatchPlan {
  targets: WorkspaceRecord[];
  /** Ids of selected targets dropped as repeats of an earlier one. */
  repeats: string[];
  /** Ids of selected targets left out because their application already went out. */
  submitted: string[];
}

/**
 * The selected targets in list order, each requisition once; targets without
 * a key are never repeats. A target already submitted is left out as the
 * single-target buttons refuse it: qualifying it again would start a second
 * application.
 */
export function planSelectedBatch(targets: readonly WorkspaceRecord[], selected: ReadonlySet<string>, sets: ApplicationKeySets): BatchPlan {
  const seen = new Set<string>();
  const plan: BatchPlan = { targets: [], repeats: [], submitted: [] };
  for (const target of targets) {
    if (!selected.has(target.id)) continue;
    if (alreadySubmitted(target)) {
      plan.submitted.push(target.id);
      continue;
    }
    const key = applicationTargetBatchKey(target, sets);
    if (key !== "" && seen.has(key)) {
      plan.repeats.push(target.id);
      continue;
    }
    if (key !== "") seen.add(key);
    plan.targets.push(target);
  }
  return plan;
}

export function batchConfirmation(plan: BatchPlan): string {
  const n = plan.targets.length;
  const preview = plan.targets
    .slice(0, 5)
    .map((target) => `${target.title} — ${target.subtitle ?? ""}`)
    .join("; ");
  const more = n > 5 ? `; and ${n - 5} more` : "";
  const removed = plan.repeats.length;
  const repeats = removed > 0 ? ` ${removed} repeated company-role-location target${removed === 1 ? " was" : "s were"} removed.` : "";
  const sent = plan.submitted.length;
  const submitted = sent > 0 ? ` ${sent} already submitted role${sent === 1 ? " was" : "s were"} left out.` : "";
  return (
    `Start one bounded batch for ${n} unique selected role${n === 1 ? "" : "s"}? ${preview}${more}.${repeats}${submitted}` +
    " Tovrin will qualify, prepare and submit each eligible role automatically. CAPTCHA and unknown personal, legal or conflict facts will stop only that role."
  );
}

/** Targets for Qualify next 10: not yet under the current policy, not finished, no open hand-off. */
export function qualificationCandidates(targets: readonly WorkspaceRecord[], size: number): WorkspaceRecord[] {
  return targets
    .filter(
      (target) => !["submitted", "receipt_verified", "closed", "duplicate_suppressed"].includes(target.status) && !submissionUnsettled(target) && !handoffActive(target) && !isCurrentPolicy(target),
    )
    .slice(0, size);
}

/** Targets for Prepare next 10: qualified, or stopped by an inspection error, under the current policy. */
export function inspectionCandidates(targets: readonly WorkspaceRecord[], size: number): WorkspaceRecord[] {
  return targets
    .filter(
      (target) =>
        (target.status === "qualified" || (target.status === "needs_human" && textsOf(metadataOf(target), "humanReasons").some((reason) => reason.startsWith("inspection error:")))) &&
        !handoffActive(target) &&
        isCurrentPolicy(target),
    )
    .slice(0, size);
}

/** Whether a target's requisition already went out, with the key sets of this load. */
export function isDuplicateSubmission(record: WorkspaceRecord, lists: RecordLists): boolean {
  return applicationSubmissionIsDuplicate(record, applicationKeySets(lists));
}
