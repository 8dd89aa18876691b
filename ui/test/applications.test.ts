import { describe, expect, it } from "vitest";
import {
  alreadySubmitted,
  applicationResultCommitInput,
  applicationTargetPayload,
  batchConfirmation,
  claimTargetInput,
  compactedReasonsInput,
  connectedApplicationBrowser,
  inspectedTargetInput,
  inspectionRetryTargetInput,
  planSelectedBatch,
  qualificationCandidates,
  qualifiedTargetInput,
  recoveredTargetInput,
  reviewedBatchSize,
  stoppedByFailedExecution,
  substituteExecutionAnswer,
  submissionUnsettled,
  markedUnsettledTargetInput,
  type Approval,
} from "../src/logic/application-flow";
import {
  applicationKeySets,
  applicationRecordCanonicalKey,
  applicationSubmissionIsDuplicate,
  completedApplicationCanonicalKeys,
  knownApplicationCanonicalKeys,
  targetIndex,
} from "../src/logic/application-keys";
import { campaignTargetStep, frozenCampaignRemainingTargetIds } from "../src/logic/campaigns";
import { emptyRecordLists } from "../src/logic/records";
import type { JsonObject, WorkspaceRecord } from "../src/types";
import type { InspectionAnswer } from "../src/control-answers";
import { storedRecord } from "./fixtures";

function record(kind: string, fields: Partial<WorkspaceRecord> = {}): WorkspaceRecord {
  return storedRecord(kind, `${kind}-1`, { reference: "https://jobs.acme.example/1", tags: ["research"], notes: "n", ...fields });
}

const target = (id: string, fields: Partial<WorkspaceRecord> = {}) => record("application_target", { id, ...fields });
const NOW = new Date("2026-12-14T10:00:00.000Z");
const approval: Approval = { approvalId: "approval-1", approvalMode: "single" };

function lists(parts: Partial<Record<"application_target" | "application" | "application_receipt", WorkspaceRecord[]>>) {
  return { ...emptyRecordLists(), ...parts };
}

describe("record keys and key sets", () => {
  it.each<[string, WorkspaceRecord, string]>([
    ["a target by its job id", target("t", { metadata: { externalJobId: "R-1" } }), "acme|job:r 1"],
    ["a target by its reference", target("t"), "url:https://jobs.acme.example/1"],
    ["an application by job id and authoritative URL", record("application", { reference: "", metadata: { externalJobId: "R-9", authoritativeUrl: "x" } }), "acme|job:r 9"],
    ["an application by its stored canonical key", record("application", { reference: "", metadata: { canonicalKey: " acme|role:x " } }), "acme|role:x"],
    ["an application by its authoritative URL", record("application", { reference: "", metadata: { authoritativeUrl: "https://A.example/j/" } }), "url:https://a.example/j"],
    ["a record without any key", record("application", { title: "", subtitle: "", reference: "" }), ""],
  ])("%s", (_name, subject, key) => {
    expect(applicationRecordCanonicalKey(subject, targetIndex([]))).toBe(key);
  });

  it("gives a record naming a loaded target that target's key, but not a target naming itself", () => {
    const named = target("t1", { reference: "https://other.example/7" });
    const application = record("application", { reference: "https://proof.example/r", metadata: { targetId: "t1" } });
    const self = target("t2", { metadata: { targetId: "t2" } });
    const index = targetIndex([named, self]);
    expect(applicationRecordCanonicalKey(application, index)).toBe("url:https://other.example/7");
    expect(applicationRecordCanonicalKey(self, index)).toBe("url:https://jobs.acme.example/1");
    expect(applicationRecordCanonicalKey(null, index)).toBe("");
  });

  it("builds known and completed sets, and finds a duplicate through an application's target", () => {
    const open = target("t1");
    const verified = target("t2", { status: "receipt_verified", reference: "https://jobs.acme.example/2" });
    const unverified = target("t3", { status: "prepared", reference: "https://jobs.acme.example/3" });
    const application = record("application", { reference: "https://proof.example", metadata: { targetId: "t3" } });
    const all = lists({ application_target: [open, verified, unverified], application: [application] });
    const index = targetIndex(all.application_target);
    expect([...knownApplicationCanonicalKeys(all, index)].sort()).toEqual(["url:https://jobs.acme.example/1", "url:https://jobs.acme.example/2", "url:https://jobs.acme.example/3"]);
    expect([...completedApplicationCanonicalKeys(all, index)].sort()).toEqual(["url:https://jobs.acme.example/2", "url:https://jobs.acme.example/3"]);
    const sets = applicationKeySets(all);
    expect(applicationKeySets(all)).toBe(sets);
    expect(applicationSubmissionIsDuplicate(unverified, sets)).toBe(true);
    expect(applicationSubmissionIsDuplicate(open, sets)).toBe(false);
    expect(applicationSubmissionIsDuplicate(target("t4", { title: "", subtitle: "", reference: "" }), sets)).toBe(false);
  });
});

describe("bounded batch plan", () => {
  it("keeps the first of each requisition in list order; keyless targets are never repeats", () => {
    const first = target("a", { metadata: { externalJobId: "R-1" } });
    const repeat = target("b", { reference: "https://elsewhere.example", metadata: { externalJobId: "r 1" } });
    const other = target("c", { reference: "https://jobs.acme.example/9" });
    const keyless1 = target("d", { title: "", subtitle: "", reference: "" });
    const keyless2 = target("e", { title: "", subtitle: "", reference: "" });
    const notSelected = target("f");
    const all = [first, repeat, other, keyless1, keyless2, notSelected];
    const plan = planSelectedBatch(all, new Set(["e", "d", "c", "b", "a"]), applicationKeySets(lists({ application_target: all })));
    expect(plan.targets.map((t) => t.id)).toEqual(["a", "c", "d", "e"]);
    expect(plan.repeats).toEqual(["b"]);
  });

  it("says what it will start, with removed repeats", () => {
    const targets = Array.from({ length: 6 }, (_, i) => target(`t${i}`, { title: `Co${i}`, subtitle: `Role${i}` }));
    expect(batchConfirmation({ targets: targets.slice(0, 1), repeats: ["x"], submitted: [] })).toBe(
      "Start one bounded batch for 1 unique selected role? Co0 — Role0. 1 repeated company-role-location target was removed. Tovrin will qualify, prepare and submit each eligible role automatically. CAPTCHA and unknown personal, legal or conflict facts will stop only that role.",
    );
    expect(batchConfirmation({ targets, repeats: ["x", "y"], submitted: [] })).toBe(
      "Start one bounded batch for 6 unique selected roles? Co0 — Role0; Co1 — Role1; Co2 — Role2; Co3 — Role3; Co4 — Role4; and 1 more. 2 repeated company-role-location targets were removed. Tovrin will qualify, prepare and submit each eligible role automatically. CAPTCHA and unknown personal, legal or conflict facts will stop only that role.",
    );
    // Left-out submitted roles are named, never counted among those to start.
    expect(batchConfirmation({ targets: targets.slice(0, 2), repeats: [], submitted: ["s1", "s2"] })).toBe(
      "Start one bounded batch for 2 unique selected roles? Co0 — Role0; Co1 — Role1. 2 already submitted roles were left out. Tovrin will qualify, prepare and submit each eligible role automatically. CAPTCHA and unknown personal, legal or conflict facts will stop only that role.",
    );
  });

  it.each([
    [undefined, 10, 10],
    [50, 10, 10],
    [50, 25, 25],
    [0, 25, 1],
    [3, 25, 3],
  ])("batch size %s within 1..%i is %i", (size, max, expected) => {
    const profile = record("candidate_profile", { metadata: size === undefined ? {} : { maxReviewedBatchSize: size } });
    expect(reviewedBatchSize(profile, max)).toBe(expected);
  });
});

describe("a target whose application went out", () => {
  // Qualification would overwrite its status: neither the page's flows nor
  // "Qualify next 10" may reach it, whatever its policy version.
  // A claimed submission that did not settle is not known to have gone out,
  // but may have: it is never qualified again either.
  it.each([
    ["submitted", true, false],
    ["receipt_verified", true, false],
    ["awaiting_execution", false, false],
    ["qualified", false, true],
    ["ineligible", false, true],
    ["discovered", false, true],
  ])("in %s is already submitted: %s; qualified again: %s", (status, submitted, qualifiable) => {
    const old = target(`t-${status}`, { status, metadata: { qualificationPolicyVersion: 4 } });
    expect(alreadySubmitted(old)).toBe(submitted);
    expect(submissionUnsettled(old)).toBe(status === "awaiting_execution");
    expect(qualificationCandidates([old], 10).map((t) => t.id)).toEqual(qualifiable ? [old.id] : []);
    // A batch and a frozen campaign leave it out as the single-target buttons do.
    const sets = applicationKeySets(lists({ application_target: [old] }));
    const plan = planSelectedBatch([old], new Set([old.id]), sets);
    expect(plan.targets.map((t) => t.id)).toEqual(submitted ? [] : [old.id]);
    expect(plan.submitted).toEqual(submitted ? [old.id] : []);
    const batch = storedRecord("application_batch", "b", { metadata: { targetIds: [old.id] } });
    expect(frozenCampaignRemainingTargetIds(batch, [], [old], sets)).toEqual(submitted ? [] : [old.id]);
    if (submitted) expect(campaignTargetStep(old, sets)).toEqual({ kind: "duplicate" });
  });
});

describe("what each step writes", () => {
  it("builds the target argument with its defaults", () => {
    expect(applicationTargetPayload(target("t", { status: "", metadata: { tokensUsed: "7" } }))).toEqual({
      id: "t",
      batchId: "live-discovery",
      company: "Acme",
      role: "Engineer",
      lane: "direct_ats",
      authoritativeUrl: "https://jobs.acme.example/1",
      externalJobId: "",
      location: "",
      sourceEvidence: ["live-discovery"],
      priority: "p2",
      state: "discovered",
      tokensUsed: 0,
    });
    expect(applicationTargetPayload(target("t", { metadata: { executionUrl: "https://ats.example/f", tokensUsed: 12, source: "board" } }))).toMatchObject({
      authoritativeUrl: "https://ats.example/f",
      tokensUsed: 12,
      sourceEvidence: ["board"],
    });
  });

  it("finds the connected application browser and its debugging address", () => {
    const connector = (fields: Partial<WorkspaceRecord>) => record("connector", { status: "connected", reference: "", ...fields });
    expect(connectedApplicationBrowser([connector({ metadata: { connectorType: "openai" } })])).toBeNull();
    expect(connectedApplicationBrowser([connector({ enabled: false, metadata: { connectorType: "browser" } })])).toBeNull();
    expect(connectedApplicationBrowser([connector({ metadata: { connectorType: "google", chromeUrl: "http://127.0.0.1:9333" } })])?.cdpUrl).toBe("http://127.0.0.1:9333");
    expect(connectedApplicationBrowser([connector({ metadata: { connectorType: "linkedin" } })])?.cdpUrl).toBe("http://127.0.0.1:9222");
  });

  it("writes the qualification rows, keeping other metadata and adding the status to the tags once", () => {
    const stored = target("t", { tags: ["research", "qualified"], metadata: { batchId: "b", handoffActive: true }, enabled: false });
    const one = qualifiedTargetInput(stored, { eligible: true, score: 82, reasons: ["fit"] }, "one", NOW);
    expect(one).toMatchObject({ status: "qualified", tags: ["research", "qualified"], enabled: false, dueAt: null });
    expect(one.metadata).toEqual({
      batchId: "b",
      handoffActive: false,
      reviewState: "confirmed",
      qualificationPolicyVersion: 5,
      qualificationScore: 82,
      qualificationReasons: ["fit"],
      qualifiedAt: NOW.toISOString(),
      humanReasons: [],
      unknownRequiredFields: [],
      handoff: null,
    });
    const next = qualifiedTargetInput(stored, { eligible: false, score: 10, reasons: [] }, "next", NOW);
    expect(next.status).toBe("ineligible");
    expect(next.tags).toEqual(["research", "qualified", "ineligible"]);
    expect((next.metadata as JsonObject)["handoffActive"]).toBe(true);
    expect((qualifiedTargetInput(stored, { eligible: true, score: 1, reasons: [] }, "batch", NOW, "a-1").metadata as JsonObject)["approvalId"]).toBe("a-1");
  });

  it("writes an inspection answer, with hand-off flags and selected documents", () => {
    const field = (name: string) => ({ name, selector: `#${name}`, value: "", required: true, kind: "text" });
    const answer: InspectionAnswer = {
      targetId: "t",
      provider: "greenhouse",
      authoritativeUrl: "https://ats.example/f",
      fields: [field("email"), field("phone")],
      unknownRequiredFields: ["Clearance?"],
      humanReasons: ["unknown"],
      ready: false,
      inspectedFields: 9,
      loadedUrl: "https://ats.example/f",
      formUrl: "",
      handoff: { targetId: "t", tabUrl: "https://ats.example/f", state: "waiting_for_user" },
      handoffCapacityReached: false,
    };
    const resolved: JsonObject = { selectedResumeId: "d1", selectedResumeTitle: "CV", selectedCoverLetterId: null, selectedCoverLetterTitle: "" };
    const input = inspectedTargetInput(target("t", { metadata: { provider: "greenhouse" } }), answer, resolved, NOW);
    expect(input.status).toBe("needs_human");
    expect(input.metadata).toMatchObject({
      inspectedFields: 9,
      mappedFields: ["email", "phone"],
      executionUrl: "",
      executionProvider: "greenhouse",
      selectedResumeId: "d1",
      handoffActive: true,
      handoffCapacityReached: false,
    });
    expect(inspectedTargetInput(target("t"), { ...answer, ready: true }, resolved, NOW).status).toBe("prepared");
  });

  it("puts a failed inspection back to qualified with retry marks", () => {
    const input = inspectionRetryTargetInput(target("t", { status: "needs_human", tags: ["needs_human", "x"], metadata: { inspectionRetryCount: 2 } }), "cdp gone", NOW);
    expect(input).toMatchObject({ status: "qualified", tags: ["x", "qualified", "inspection_retryable"] });
    expect(input.metadata).toMatchObject({ inspectionRetryable: true, inspectionError: "cdp gone", inspectionRetryCount: 3, handoffActive: false, handoff: null });
  });

  it("claims with the tags unchanged and enabled", () => {
    const input = claimTargetInput(target("t", { enabled: false }), approval, NOW);
    expect(input).toMatchObject({ status: "awaiting_execution", tags: ["research"], enabled: true });
    expect(input.metadata).toEqual({ executionStartedAt: NOW.toISOString(), approvalId: "approval-1", approvalMode: "single" });
  });
});

describe("commit inputs", () => {
  const resolved: JsonObject = { selectedResumeId: "d1", selectedResumeTitle: "CV", selectedCoverLetterId: null, selectedCoverLetterTitle: "" };
  const claimed = target("t", { status: "awaiting_execution", tags: ["research"], metadata: { provider: "greenhouse", batchId: "b" } });
  const receipt = {
    id: "r1",
    targetId: "t",
    authority: "greenhouse",
    externalReceiptId: "GH-1",
    proofUrl: "https://boards.example/confirmation",
    successText: "Thank you for applying",
    receivedAt: "2026-12-14T09:59:00Z",
  };

  it("commits a verified answer as attempt, receipt, application and target", () => {
    const input = applicationResultCommitInput(claimed, resolved, approval, "attempt-1", { state: "receipt_verified", receipt, humanReasons: [] }, NOW);
    expect(input.attempt).toMatchObject({ id: "attempt-1", kind: "application_attempt", status: "receipt_verified", tags: ["hosted-ats", "receipt_verified"], notes: "" });
    expect(input.attempt.metadata).toMatchObject({ targetId: "t", authority: "greenhouse", resultState: "receipt_verified", approvalId: "approval-1", loadedUrl: claimed.reference, formUrl: "" });
    expect(input.receipt).toMatchObject({ id: "r1", status: "receipt_verified", reference: receipt.proofUrl, tags: ["authoritative", "greenhouse"], notes: "Thank you for applying" });
    expect(input.receipt?.metadata).toEqual({ ...receipt, approvalId: "approval-1" });
    expect(input.application).toMatchObject({ id: "application-t", status: "submitted", tags: ["research", "submitted", "greenhouse"] });
    expect(input.application?.metadata).toMatchObject({ batchId: "b", targetId: "t", attemptId: "attempt-1", receiptId: "r1", appliedAt: receipt.receivedAt, syncSource: "tovrin_execution" });
    expect(input.target).toMatchObject({ id: "t", status: "receipt_verified", tags: ["research", "receipt_verified"], enabled: true });
    expect(input.target.metadata).toMatchObject({ targetId: "t", receiptId: "r1", executionFinishedAt: NOW.toISOString(), approvalMode: "single", handoffActive: false });
  });

  it.each(["awaiting_execution", "unavailable", "needs_human"])("commits state %s as a human stop that keeps the state", (state) => {
    const input = applicationResultCommitInput(claimed, resolved, approval, "a", { state, receipt: null, humanReasons: ["CAPTCHA", "login"] }, NOW);
    expect(input.attempt).toMatchObject({ status: "needs_human", tags: ["hosted-ats", state], notes: "CAPTCHA · login" });
    expect((input.attempt.metadata as JsonObject)["resultState"]).toBe(state);
    expect(input.target.status).toBe("needs_human");
    expect(input.receipt).toBeNull();
    expect(input.application).toBeNull();
  });

  it("commits the substitute of a failed execution with its reason", () => {
    const input = applicationResultCommitInput(claimed, resolved, approval, "a", substituteExecutionAnswer("timed out"), NOW);
    expect(input.attempt).toMatchObject({ status: "needs_human", notes: "execution worker stopped: timed out" });
    expect((input.target.metadata as JsonObject)["humanReasons"]).toEqual(["execution worker stopped: timed out"]);
    expect(stoppedByFailedExecution({ ...claimed, status: "needs_human", metadata: input.target.metadata })).toBe(true);
  });
});

describe("load repair", () => {
  it("keeps a reason of 320 characters and compacts one of 321", () => {
    const kept = "k".repeat(320);
    expect(compactedReasonsInput(target("t", { metadata: { humanReasons: [kept] } }), NOW)).toBeNull();
    const cases: Array<[string, string]> = [
      [`${"x".repeat(310)} please click Submit`, "ATS submit control requires manual completion"],
      [`${"x".repeat(310)} CDP connection refused`, "Managed browser needs reconnection before this target can continue"],
      ["y".repeat(321), `${"y".repeat(280)}…`],
    ];
    for (const [long, short] of cases) {
      const input = compactedReasonsInput(target("t", { status: "needs_human", tags: ["a"], metadata: { humanReasons: [kept, long] } }), NOW);
      expect(input).toMatchObject({ status: "needs_human", tags: ["a"] });
      expect(input?.metadata).toMatchObject({ humanReasons: [kept, short], errorDetailCompactedAt: NOW.toISOString() });
    }
  });

  it("recovers an interrupted execution only after ten minutes", () => {
    const started = (ms: number) => target("t", { status: "awaiting_execution", tags: ["research"], metadata: { executionStartedAt: new Date(NOW.getTime() - ms).toISOString() } });
    expect(recoveredTargetInput(started(599_999), NOW)).toBeNull();
    const input = recoveredTargetInput(started(600_000), NOW);
    expect(input).toMatchObject({ status: "needs_human", tags: ["research", "needs_human", "interrupted_execution"] });
    expect(input?.metadata).toMatchObject({
      humanReasons: ["Previous execution was interrupted before an authoritative receipt was recorded; verify the employer ATS before retrying."],
      interruptedExecutionRecoveredAt: NOW.toISOString(),
    });
    expect(recoveredTargetInput(target("t", { status: "awaiting_execution", metadata: { executionStartedAt: "soon" } }), NOW)).toBeNull();
  });

  it("converts the older failed_no_receipt state once", () => {
    const legacy = target("t", { status: "failed_no_receipt", tags: ["failed_no_receipt", "x"], metadata: { humanReasons: ["old"], handoffActive: true } });
    const input = recoveredTargetInput(legacy, NOW);
    expect(input).toMatchObject({ status: "needs_human", tags: ["x", "needs_human", "legacy_unconfirmed_outcome"] });
    const reasons = (input?.metadata as JsonObject)["humanReasons"] as string[];
    expect(reasons).toHaveLength(2);
    expect((input?.metadata as JsonObject)["handoffActive"]).toBe(false);
    const again = recoveredTargetInput({ ...legacy, metadata: input?.metadata ?? {} }, NOW);
    expect((again?.metadata as JsonObject)["humanReasons"]).toEqual(reasons);
  });
});

describe("the user's answer for a submission that did not settle", () => {
  it.each([
    ["submitted", ["CAPTCHA"]],
    ["needs_human", ["CAPTCHA", "Submission outcome was not confirmed; checked with the employer and marked as needing a person"]],
  ] as const)("marks it %s, keeping what it holds and saying why once", (status, reasons) => {
    const now = new Date("2026-12-16T08:00:00Z");
    const claimed = target("t", { status: "awaiting_execution", tags: ["research", "awaiting_execution"], metadata: { executionStartedAt: "2026-12-16T07:00:00Z", humanReasons: ["CAPTCHA"] } });
    const input = markedUnsettledTargetInput(claimed, status, now);
    expect(input).toMatchObject({ id: "t", status, tags: ["research", "awaiting_execution", status], enabled: true });
    expect(input.metadata).toMatchObject({ executionStartedAt: "2026-12-16T07:00:00Z", unsettledSubmissionMarkedAt: now.toISOString(), humanReasons: reasons });
    // Marking twice does not say it twice.
    const again = markedUnsettledTargetInput({ ...claimed, metadata: input.metadata }, status, now);
    expect(again.metadata["humanReasons"]).toEqual(input.metadata["humanReasons"]);
  });
});
