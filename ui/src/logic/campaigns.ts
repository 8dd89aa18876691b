// Research batches as data: which targets of a frozen batch remain, what a
// campaign run records and decides per target, and the parsers of the
// bindings and exact-role texts. No DOM here; the clock is passed in.
import type { ApplicationTarget } from "../application-types";
import { isObject, metadataOf, type JsonObject, type JsonValue, type WorkspaceRecord, type WorkspaceRecordInput } from "../types";
import { applicationSubmissionIsDuplicate, type ApplicationKeySets } from "./application-keys";
import { alreadySubmitted, isDuplicateRefusal, UNCERTAIN_PREFIX } from "./application-flow";
import { applicationDuplicateKey } from "./keys";
import { listOf, textOf, textsOf } from "./metadata";
import { utf8Length } from "./text";

export function isFrozenBatch(batch: WorkspaceRecord): boolean {
  return (batch.tags ?? []).includes("frozen-inventory") && textsOf(metadataOf(batch), "targetIds").length > 0;
}

export function runsOfBatch(runs: readonly WorkspaceRecord[], batch: WorkspaceRecord): WorkspaceRecord[] {
  return runs.filter((run) => textOf(metadataOf(run), "batchId") === batch.id);
}

export function isFinishedRun(run: WorkspaceRecord): boolean {
  return run.status === "completed" || run.status === "cancelled";
}

function cursorOf(metadata: JsonObject, total: number): number {
  const cursor = metadata["cursor"];
  const value = typeof cursor === "number" && Number.isFinite(cursor) ? Math.trunc(cursor) : 0;
  return Math.min(Math.max(0, value), total);
}

/** Targets whose outcome a completed run of the batch settled. */
export function frozenCampaignProcessedTargetIds(batch: WorkspaceRecord, runs: readonly WorkspaceRecord[], targets: readonly WorkspaceRecord[], sets: ApplicationKeySets): Set<string> {
  const byId = new Map(targets.map((target) => [target.id, target]));
  const processed = new Set<string>();
  for (const run of runsOfBatch(runs, batch)) {
    if (run.status !== "completed") continue;
    const metadata = metadataOf(run);
    if (Array.isArray(metadata["settledTargetIds"])) {
      for (const id of textsOf(metadata, "settledTargetIds")) processed.add(id);
      continue;
    }
    // Runs written before settled lists: what their cursor passed and is final.
    const ids = textsOf(metadata, "targetIds");
    for (const id of ids.slice(0, cursorOf(metadata, ids.length))) {
      const target = byId.get(id);
      if (!target || ["receipt_verified", "ineligible", "needs_human"].includes(target.status) || applicationSubmissionIsDuplicate(target, sets)) processed.add(id);
    }
  }
  return processed;
}

/** The batch's targets still to run, in inventory order. */
export function frozenCampaignRemainingTargetIds(batch: WorkspaceRecord, runs: readonly WorkspaceRecord[], targets: readonly WorkspaceRecord[], sets: ApplicationKeySets): string[] {
  const byId = new Map(targets.map((target) => [target.id, target]));
  const processed = frozenCampaignProcessedTargetIds(batch, runs, targets, sets);
  const remaining: string[] = [];
  for (const id of new Set(textsOf(metadataOf(batch), "targetIds"))) {
    const target = byId.get(id);
    if (!target || processed.has(id) || alreadySubmitted(target) || applicationSubmissionIsDuplicate(target, sets)) continue;
    remaining.push(id);
  }
  return remaining;
}

export type RunStatus = "running" | "paused_receipt_reconciliation" | "paused_human_capacity" | "paused_runtime" | "completed";

export interface Counters {
  submitted: number;
  human: number;
  excluded: number;
  duplicate: number;
  failed: number;
}

const ZERO_COUNTERS: Counters = { submitted: 0, human: 0, excluded: 0, duplicate: 0, failed: 0 };

export function countersOf(metadata: JsonObject): Counters {
  const stored = isObject(metadata["counters"]) ? metadata["counters"] : {};
  const counters = { ...ZERO_COUNTERS };
  for (const key of Object.keys(counters) as Array<keyof Counters>) {
    const value = stored[key];
    if (typeof value === "number" && Number.isFinite(value)) counters[key] = value;
  }
  return counters;
}

const MAX_ERROR_DETAILS = 20;

/** Keeps the last 20 failures. */
export function keptErrors(errors: readonly JsonValue[]): JsonValue[] {
  return errors.slice(-MAX_ERROR_DETAILS);
}

export function errorEntry(targetId: string, company: string, role: string | null, message: string, now: Date): JsonObject {
  const entry: JsonObject = { targetId, company };
  if (role !== null) entry["role"] = role;
  entry["message"] = Array.from(message).slice(0, 500).join("");
  entry["at"] = now.toISOString();
  return entry;
}

/** What the runner does with the target at its cursor, before any command. */
type TargetStep = { kind: "missing" } | { kind: "duplicate" } | { kind: "pause_uncertain" } | { kind: "human" } | { kind: "run"; qualify: boolean };

export function campaignTargetStep(target: WorkspaceRecord | undefined, sets: ApplicationKeySets): TargetStep {
  if (!target) return { kind: "missing" };
  // A submitted target is never qualified again: that would start a second application.
  if (alreadySubmitted(target) || applicationSubmissionIsDuplicate(target, sets)) return { kind: "duplicate" };
  if (target.status === "awaiting_execution") return { kind: "pause_uncertain" };
  if (metadataOf(target)["handoffActive"] === true || target.status === "needs_human") return { kind: "human" };
  const current = metadataOf(target)["qualificationPolicyVersion"] === 5;
  return { kind: "run", qualify: !current || (target.status !== "qualified" && target.status !== "prepared") };
}

/** How a failed submission inside a run counts. */
export function campaignFailure(message: string): "uncertain" | "duplicate" | "failed" {
  if (message.startsWith(UNCERTAIN_PREFIX)) return "uncertain";
  return isDuplicateRefusal(message) ? "duplicate" : "failed";
}

const RUN_NOTES = "Every target is deduplicated, qualified and receipt-gated. Unknown legal facts and CAPTCHA remain human stops.";

/** The run record as saved. */
export function campaignRunInput(id: string, title: string, reference: string, status: RunStatus, metadata: JsonObject): WorkspaceRecordInput {
  const ids = textsOf(metadata, "targetIds");
  return {
    id,
    kind: "application_campaign_run",
    title,
    subtitle: `${cursorOf(metadata, Number.MAX_SAFE_INTEGER)}/${ids.length} processed`,
    status,
    dueAt: null,
    reference,
    tags: ["frozen-campaign", "receipt-gated", "restart-safe"],
    notes: RUN_NOTES,
    metadata,
    enabled: true,
  };
}

export function startRunMetadata(batch: WorkspaceRecord, targetIds: readonly string[], runMode: string, approvalId: string, now: Date): JsonObject {
  const stored = metadataOf(batch);
  return {
    batchId: batch.id,
    buildId: stored["buildId"] ?? null,
    inventorySha256: stored["inventorySha256"] ?? null,
    targetIds: [...targetIds],
    cursor: 0,
    settledTargetIds: [],
    errorDetails: [],
    counters: { ...ZERO_COUNTERS },
    approvalId,
    approvalMode: "frozen_manifest",
    runMode,
    approvedAt: now.toISOString(),
    autoResume: true,
    maxHumanTabs: 10,
    updatedAt: now.toISOString(),
  };
}

export function startConfirmation(count: number, canary: boolean): string {
  const what = canary ? "canary" : "campaign";
  return `Start the hash-verified ${what} for ${count} exact requisitions? This one approval authorizes sequential qualification and submission, persists after every target and resumes after restart. CAPTCHA, uncertain receipts and unknown personal/legal facts still pause safely.`;
}

/** The buttons a frozen batch without an unfinished run offers. */
export function startOptions(remaining: number): Array<{ label: string; limit: number | null }> {
  if (remaining === 0) return [];
  const options: Array<{ label: string; limit: number | null }> = [];
  if (remaining >= 3) options.push({ label: "Canary 3", limit: 3 });
  if (remaining >= 10) options.push({ label: "Canary 10", limit: 10 });
  options.push({ label: `Start remaining (${remaining})`, limit: null });
  return options;
}

/** Document bindings: "route | absolute path" per line; blank lines skipped but counted. */
export function parseDocumentBindings(text: string): { bindings: Record<string, string> } | { error: string } {
  const bindings: Record<string, string> = {};
  const lines = text.split(/\r\n|\n|\r/);
  for (const [index, line] of lines.entries()) {
    if (line.trim() === "") continue;
    const n = index + 1;
    const bar = line.indexOf("|");
    if (bar < 0 || line.trimStart().startsWith("|")) return { error: `Document binding line ${n} must contain route | absolute path` };
    const route = line.slice(0, bar).trim();
    const path = line.slice(bar + 1).trim();
    if (route === "" || path === "" || Object.hasOwn(bindings, route)) return { error: `Document binding line ${n} is invalid or repeated` };
    bindings[route] = path;
  }
  return { bindings };
}

/** The host names of each provider's hosted job pages. */
const ATS_HOSTS: Readonly<Record<string, readonly string[]>> = {
  lever: ["jobs.lever.co"],
  greenhouse: ["boards.greenhouse.io", "job-boards.greenhouse.io"],
};

function providerOfHost(host: string): string | null {
  const lower = host.toLowerCase();
  for (const [provider, hosts] of Object.entries(ATS_HOSTS)) if (hosts.includes(lower)) return provider;
  return null;
}

interface ExactRole {
  company: string;
  role: string;
  url: string;
  location: string;
  provider: string;
  requisitionId: string;
  key: string;
}

const MAX_EXACT_ROLES = 100;

/** Every line checked before anything is written. */
export function parseExactRoles(text: string): { roles: ExactRole[] } | { error: string } {
  const lines = text
    .split(/\r\n|\n|\r/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
  if (lines.length < 1 || lines.length > MAX_EXACT_ROLES) return { error: "Enter between 1 and 100 exact roles" };
  const roles: ExactRole[] = [];
  for (const [index, line] of lines.entries()) {
    const n = index + 1;
    const parts = line.split("|").map((part) => part.trim());
    if (parts.length !== 4 || parts.some((part) => part === "")) return { error: `Line ${n} must contain Company | Role | URL | Location` };
    const [company, role, url, location] = parts as [string, string, string, string];
    if (utf8Length(company) > 160 || utf8Length(role) > 240 || utf8Length(location) > 240) return { error: `Line ${n} exceeds a field limit` };
    let parsed: URL;
    try {
      parsed = new URL(url);
    } catch (error) {
      return { error: error instanceof Error ? error.message : String(error) };
    }
    const provider = providerOfHost(parsed.hostname);
    if (!provider) return { error: `Unsupported ATS host: ${parsed.hostname.toLowerCase()}` };
    const segments = parsed.pathname.split("/").filter((segment) => segment !== "");
    let requisition = segments[segments.length - 1] ?? "";
    if (requisition.toLowerCase() === "apply") requisition = segments[segments.length - 2] ?? "";
    if (!/^[A-Za-z0-9-]{3,128}$/.test(requisition)) return { error: `Could not read a valid requisition ID from ${url}` };
    roles.push({ company, role, url, location, provider, requisitionId: requisition, key: applicationDuplicateKey({ company, externalJobId: requisition, url, role }) });
  }
  return { roles };
}

export function exactRoleInput(id: string, role: ExactRole): WorkspaceRecordInput {
  return {
    id,
    kind: "application_target",
    title: role.company,
    subtitle: role.role,
    status: "discovered",
    dueAt: null,
    reference: role.url,
    tags: ["exact-import", role.provider, "direct-ats"],
    notes: "",
    metadata: {
      provider: role.provider,
      externalJobId: role.requisitionId,
      location: role.location,
      source: `exact-import:${role.provider}`,
      canonicalKey: role.key,
      lane: "direct_ats",
      reviewState: "pending",
    },
    enabled: true,
  };
}

const NOTES_LIMIT_BYTES = 20_000;

/** A text cut to a number of UTF-8 bytes at a character boundary. */
export function cutToBytes(text: string, limit: number): string {
  if (utf8Length(text) <= limit) return text;
  let bytes = 0;
  let cut = "";
  for (const character of text) {
    bytes += utf8Length(character);
    if (bytes > limit) break;
    cut += character;
  }
  return cut;
}

/** The incoming list of a discovery answer, one target per job, each with its own id. */
export function discoveryIncoming(jobs: readonly JsonValue[], provider: string, account: string, ids: () => string): Array<ApplicationTarget & { discovery: JsonObject; index: number }> {
  return jobs.filter(isObject).map((job, index) => ({
    id: ids(),
    batchId: "live-discovery",
    company: textOf(job, "company"),
    role: textOf(job, "role"),
    lane: "direct_ats",
    authoritativeUrl: textOf(job, "authoritativeUrl"),
    externalJobId: textOf(job, "externalJobId"),
    location: textOf(job, "location"),
    sourceEvidence: [textOf(job, "source") || `${provider}:${account}`],
    priority: "p2",
    state: "discovered",
    tokensUsed: 0,
    discovery: job,
    index,
  }));
}

/** The discovered target record of an accepted target, paired with its job by the target's id. */
export function discoveredTargetInput(accepted: ApplicationTarget, job: JsonObject, provider: string, account: string): WorkspaceRecordInput {
  return {
    id: accepted.id,
    kind: "application_target",
    title: accepted.company,
    subtitle: accepted.role,
    status: "discovered",
    dueAt: null,
    reference: accepted.authoritativeUrl,
    tags: ["live-discovery", provider, "direct-ats"],
    notes: cutToBytes(textOf(job, "description"), NOTES_LIMIT_BYTES),
    metadata: {
      provider,
      account,
      externalJobId: accepted.externalJobId,
      location: accepted.location,
      source: textOf(job, "source") || `${provider}:${account}`,
      canonicalKey: applicationDuplicateKey({ company: accepted.company, externalJobId: accepted.externalJobId, url: accepted.authoritativeUrl, role: accepted.role }),
      lane: "direct_ats",
      reviewState: "pending",
    },
    enabled: true,
  };
}

/** The run's error lines for its card: the last three. */
export function runErrorLines(run: WorkspaceRecord): string[] {
  return listOf(metadataOf(run), "errorDetails")
    .filter(isObject)
    .slice(-3)
    .map((entry) => `${textOf(entry, "company") || textOf(entry, "targetId") || "Target"}: ${textOf(entry, "message") || "Execution failed"}`);
}
