import { describe, expect, it } from "vitest";
import { applicationKeySets } from "../src/logic/application-keys";
import {
  campaignFailure,
  campaignTargetStep,
  cutToBytes,
  discoveredTargetInput,
  discoveryIncoming,
  errorEntry,
  frozenCampaignProcessedTargetIds,
  frozenCampaignRemainingTargetIds,
  keptErrors,
  parseDocumentBindings,
  parseExactRoles,
  startOptions,
} from "../src/logic/campaigns";
import {
  addUniqueApplicationTargets,
  applicationBatchInput,
  isConfirmationTab,
  isSecurityCode,
  needsRequalification,
  pageOf,
  pipelineRecords,
  resumeCommand,
  scopeCounts,
  startButtonState,
  vanishedHandoffInputs,
} from "../src/logic/pipeline";
import { emptyRecordLists } from "../src/logic/records";
import type { JsonObject, WorkspaceRecord } from "../src/types";
import { storedRecord } from "./fixtures";

function record(kind: string, id: string, fields: Partial<WorkspaceRecord> = {}): WorkspaceRecord {
  return storedRecord(kind, id, { status: "prepared", ...fields });
}
const target = (id: string, fields: Partial<WorkspaceRecord> = {}) => record("application_target", id, fields);

describe("pipeline list", () => {
  it("counts applications under review apart", () => {
    const lists = {
      ...emptyRecordLists(),
      application: [record("application", "a1"), record("application", "a2"), record("application", "a3", { metadata: { reviewState: "pending" } })],
      application_target: [target("t1")],
    };
    expect(scopeCounts(lists)).toEqual({ pipeline: 2, targets: 1, pending: 1, all: 4 });
    const filter = { scope: "pending" as const, query: "", status: "", sort: "newest", favouritesOnly: false };
    expect(pipelineRecords(lists, filter).map((r) => r.id)).toEqual(["a3"]);
    expect(pipelineRecords(lists, { ...filter, scope: "all", sort: "oldest" }).map((r) => r.id)).toHaveLength(4);
  });

  it("pages by 25 and clamps the page", () => {
    const items = Array.from({ length: 60 }, (_, i) => i);
    expect(pageOf(items, 2, 25)).toMatchObject({ page: 2, pages: 3, label: "Showing 26–50 of 60" });
    expect(pageOf(items, 9, 25)).toMatchObject({ page: 3, label: "Showing 51–60 of 60" });
    expect(pageOf(items, 0, 25).page).toBe(1);
    expect(pageOf([], 1, 25)).toMatchObject({ pages: 1, label: "Showing 0–0 of 0" });
  });

  it.each([
    ["qualified", undefined, true],
    ["needs_human", 4, true],
    ["prepared", 5, false],
    ["discovered", undefined, false],
  ] as const)("%s under policy %s needs requalification: %s", (status, version, expected) => {
    expect(needsRequalification(target("t", { status, metadata: version === undefined ? {} : { qualificationPolicyVersion: version } }))).toBe(expected);
  });
});

describe("selection", () => {
  it("selects the first 10 of 12 prepared, one per requisition", () => {
    const targets = Array.from({ length: 12 }, (_, i) => target(`t${i}`, { reference: `https://jobs.acme.example/${i === 1 ? 0 : i}` }));
    const lists = { ...emptyRecordLists(), application_target: targets };
    const selected = new Set<string>();
    addUniqueApplicationTargets(selected, targets, 10, targets, applicationKeySets(lists));
    expect([...selected]).toEqual(["t0", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10"]);
  });

  it("labels the start button", () => {
    expect(startButtonState(0, false, 0)).toEqual({ label: "Start selected applications", disabled: true });
    expect(startButtonState(3, false, 9)).toEqual({ label: "Start 3 selected", disabled: false });
    expect(startButtonState(3, true, 0)).toEqual({ label: "Batch running…", disabled: true });
    expect(startButtonState(3, false, 10)).toEqual({ label: "Resolve an action tab first", disabled: true });
  });
});

describe("hand-off tabs", () => {
  it.each([
    ["https://ats.example/apply/confirmation", true],
    ["https://ats.example/confirmation?x=1", true],
    ["https://ats.example/CONFIRMATION#done", true],
    ["https://ats.example/confirmation/", true],
    ["https://ats.example/confirmations", false],
    ["https://ats.example/confirmation-page", false],
  ])("%s is a confirmation tab: %s", (url, expected) => {
    expect(isConfirmationTab(url)).toBe(expected);
  });

  it.each([
    ["abcde", false],
    ["abcdef12345", false],
    ["abc-123", false],
    ["abc123", true],
    [" A1B2C3D4E5 ", true],
  ])("code %j is accepted: %s", (code, expected) => {
    expect(isSecurityCode(code)).toBe(expected);
  });

  it("picks the resume command by code, reasons and policy", () => {
    const reasons = ["Enter the security code sent to you"];
    expect(resumeCommand("123456", reasons, "needs_human")).toBe("resume_application_with_code");
    expect(resumeCommand("", reasons, "primary_gmail_approved")).toBe("resume_application_with_email_code");
    expect(resumeCommand("", reasons, "needs_human")).toBe("resume_application_handoff");
  });

  it("clears only the hand-off of vanished tabs, keeping reasons", () => {
    const open = target("t1", { status: "needs_human", metadata: { handoffActive: true, handoff: { targetId: "t1" }, humanReasons: ["CAPTCHA"] } });
    const listed = target("t2", { metadata: { handoffActive: true } });
    const inputs = vanishedHandoffInputs([open, listed, target("t3")], new Set(["t2"]));
    expect(inputs).toHaveLength(1);
    expect(inputs[0]).toMatchObject({ id: "t1", status: "needs_human", metadata: { handoffActive: false, handoff: null, handoffCapacityReached: false, humanReasons: ["CAPTCHA"] } });
  });
});

describe("research batch form", () => {
  const lanes = (values: number[]) =>
    Object.fromEntries(["directAts", "linkedinJobs", "linkedinDm", "linkedinFeed", "verifiedEmail", "investorNetwork", "staffingPartner"].map((key, i) => [key, String(values[i] ?? "")]));
  it("refuses lanes that miss the ceiling and writes the batch when they meet it", () => {
    expect(applicationBatchInput("B", "30", lanes([11, 6, 2, 2, 3, 2, 3]))).toEqual({ error: "Lane allocation is 29; it must equal the 30 target ceiling." });
    const built = applicationBatchInput(" B ", "30", lanes([12, 6, 2, 2, 3, 2, 3]));
    expect("input" in built && built.input).toMatchObject({ title: "B", subtitle: "30 targets · research first", status: "draft", metadata: { targetCeiling: 30, standardTokenCap: 1850 } });
  });
});

describe("frozen campaigns", () => {
  const batch = record("application_batch", "b", { tags: ["frozen-inventory"], metadata: { targetIds: ["t1", "t2", "t3", "t4", "t2"] } });
  const targets = [target("t1", { status: "receipt_verified" }), target("t2", { status: "qualified" }), target("t3", { status: "needs_human" }), target("t4", { status: "qualified" })];
  const sets = applicationKeySets({ ...emptyRecordLists(), application_target: targets });
  const run = (status: string, metadata: JsonObject) => record("application_campaign_run", `r-${status}`, { status, metadata: { batchId: "b", ...metadata } });

  it("counts settled targets of completed runs only, and legacy cursors by outcome", () => {
    expect([...frozenCampaignProcessedTargetIds(batch, [run("completed", { settledTargetIds: ["t4"] }), run("running", { settledTargetIds: ["t2"] })], targets, sets)]).toEqual(["t4"]);
    const legacy = run("completed", { targetIds: ["t2", "t3", "gone", "t4"], cursor: 3 });
    expect([...frozenCampaignProcessedTargetIds(batch, [legacy], targets, sets)].sort()).toEqual(["gone", "t3"]);
    expect(frozenCampaignRemainingTargetIds(batch, [legacy], targets, sets)).toEqual(["t2", "t4"]);
  });

  it("offers canaries by what remains", () => {
    expect(startOptions(2).map((o) => o.label)).toEqual(["Start remaining (2)"]);
    expect(startOptions(5).map((o) => o.label)).toEqual(["Canary 3", "Start remaining (5)"]);
    expect(startOptions(10).map((o) => o.label)).toEqual(["Canary 3", "Canary 10", "Start remaining (10)"]);
    expect(startOptions(0)).toEqual([]);
  });

  it("decides each target's step and each failure", () => {
    expect(campaignTargetStep(undefined, sets)).toEqual({ kind: "missing" });
    expect(campaignTargetStep(targets[0], sets)).toEqual({ kind: "duplicate" });
    expect(campaignTargetStep(target("x", { status: "awaiting_execution" }), sets)).toEqual({ kind: "pause_uncertain" });
    expect(campaignTargetStep(targets[2], sets)).toEqual({ kind: "human" });
    expect(campaignTargetStep(target("y", { status: "qualified", metadata: { qualificationPolicyVersion: 5 } }), sets)).toEqual({ kind: "run", qualify: false });
    expect(campaignTargetStep(target("z", { status: "discovered" }), sets)).toEqual({ kind: "run", qualify: true });
    expect(campaignFailure("submission_result_persistence_uncertain: disk")).toBe("uncertain");
    for (const text of ["This target already has a submitted application record", "Employer requisition ALREADY HAS A VERIFIED RECEIPT on target x", "…; duplicate submission was blocked"]) {
      expect(campaignFailure(text)).toBe("duplicate");
    }
    expect(campaignFailure("timed out")).toBe("failed");
  });

  it("keeps the last 20 errors with messages cut to 500 characters", () => {
    const now = new Date("2026-12-14T10:00:00Z");
    const errors = Array.from({ length: 21 }, (_, i) => errorEntry(`t${i}`, "Co", "Role", "m".repeat(600), now));
    const kept = keptErrors(errors);
    expect(kept).toHaveLength(20);
    expect((kept[0] as JsonObject)["targetId"]).toBe("t1");
    expect(((kept[0] as JsonObject)["message"] as string).length).toBe(500);
  });

  it("parses bindings with line numbers that count blank lines", () => {
    expect(parseDocumentBindings("cv | /a.pdf\n\n cover |/b.pdf ")).toEqual({ bindings: { cv: "/a.pdf", cover: "/b.pdf" } });
    expect(parseDocumentBindings("cv | /a.pdf\n\ncv | /c.pdf")).toEqual({ error: "Document binding line 3 is invalid or repeated" });
    expect(parseDocumentBindings("\nno bar here")).toEqual({ error: "Document binding line 2 must contain route | absolute path" });
    expect(parseDocumentBindings("| /a.pdf")).toEqual({ error: "Document binding line 1 must contain route | absolute path" });
  });
});

describe("exact roles and discovery", () => {
  const line = (url: string, company = "Acme") => `${company} | Platform Engineer | ${url} | Remote`;

  it("checks every line before writing", () => {
    expect(parseExactRoles(Array.from({ length: 101 }, (_, i) => line(`https://jobs.lever.co/acme/req-${i}`)).join("\n"))).toEqual({ error: "Enter between 1 and 100 exact roles" });
    expect(parseExactRoles(`${line("https://jobs.lever.co/acme/abc-1")}\nA | B | C | D | E`)).toEqual({ error: "Line 2 must contain Company | Role | URL | Location" });
    expect(parseExactRoles(line("https://jobs.example.com/acme/abc-1"))).toEqual({ error: "Unsupported ATS host: jobs.example.com" });
    expect(parseExactRoles(line("https://jobs.lever.co/acme/ab"))).toEqual({ error: "Could not read a valid requisition ID from https://jobs.lever.co/acme/ab" });
    expect(parseExactRoles(line("https://jobs.lever.co/acme/x", "é".repeat(81)))).toEqual({ error: "Line 1 exceeds a field limit" });
    const parsed = parseExactRoles(`\n${line("https://jobs.lever.co/acme/0a1b-2c3d/apply")}\n${line("https://boards.greenhouse.io/acme/jobs/4012345")}`);
    if (!("roles" in parsed)) throw new Error(parsed.error);
    expect(parsed.roles.map((role) => [role.provider, role.requisitionId, role.key])).toEqual([
      ["lever", "0a1b-2c3d", "acme|job:0a1b 2c3d"],
      ["greenhouse", "4012345", "acme|job:4012345"],
    ]);
  });

  it("pairs an accepted target with its own job and cuts a long description at a character", () => {
    let n = 0;
    const incoming = discoveryIncoming(
      [
        { company: "A", role: "R1", description: "first" },
        { company: "A", role: "R2", description: "second", source: "board" },
      ],
      "lever",
      "acme",
      () => `id-${++n}`,
    );
    expect(incoming.map((t) => [t.id, t.sourceEvidence[0], t.externalJobId])).toEqual([
      ["id-1", "lever:acme", ""],
      ["id-2", "board", ""],
    ]);
    const input = discoveredTargetInput(incoming[1]!, incoming[1]!.discovery, "lever", "acme");
    expect(input).toMatchObject({ id: "id-2", notes: "second", tags: ["live-discovery", "lever", "direct-ats"], metadata: { source: "board", reviewState: "pending" } });
    expect(cutToBytes("ab€", 4)).toBe("ab");
    expect(cutToBytes("x".repeat(20_001), 20_000)).toHaveLength(20_000);
  });
});
