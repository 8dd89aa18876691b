// The Pipeline list, the selection for a bounded batch, the hand-off tabs
// and the research-batch form, as data. No DOM here.
import { isObject, metadataOf, type JsonObject, type WorkspaceRecord, type WorkspaceRecordInput } from "../types";
import { applicationTargetBatchKey, type ApplicationKeySets } from "./application-keys";
import { handoffActive, isCurrentPolicy } from "./application-flow";
import { textOf, textsOf } from "./metadata";
import { isFavourite, recordInput, recordSearchText, type RecordLists } from "./records";

/** Set at bundle time from the pipeline's limits (ui/identity.mjs). */
declare const __TOVRIN_HANDOFF_TAB_LIMIT__: number;
export const HANDOFF_TAB_LIMIT: number = __TOVRIN_HANDOFF_TAB_LIMIT__;
export const PIPELINE_PAGE_SIZE = 25;
export const REVIEW_PAGE_SIZE = 20;
export const RECONCILE_INTERVAL_MS = 30_000;

export type Scope = "pipeline" | "targets" | "pending" | "all";

interface ScopeCounts {
  pipeline: number;
  targets: number;
  pending: number;
  all: number;
}

function pendingReview(record: WorkspaceRecord): boolean {
  return metadataOf(record)["reviewState"] === "pending";
}

export function scopeCounts(lists: Pick<RecordLists, "application" | "application_target">): ScopeCounts {
  const pending = lists.application.filter(pendingReview).length;
  return {
    pipeline: lists.application.length - pending,
    targets: lists.application_target.length,
    pending,
    all: lists.application.length + lists.application_target.length,
  };
}

/** The tab a first visit opens: Pipeline with applications, else Targets with targets. */
export function firstScope(lists: Pick<RecordLists, "application" | "application_target">): Scope {
  if (lists.application.length > 0) return "pipeline";
  return lists.application_target.length > 0 ? "targets" : "pipeline";
}

export interface PipelineFilter {
  scope: Scope;
  query: string;
  status: string;
  sort: string;
  favouritesOnly: boolean;
}

const collator = new Intl.Collator(undefined, { sensitivity: "variant" });

function created(record: WorkspaceRecord): number {
  const time = Date.parse(record.createdAt);
  return Number.isNaN(time) ? 0 : time;
}

export function pipelineRecords(lists: Pick<RecordLists, "application" | "application_target">, filter: PipelineFilter): WorkspaceRecord[] {
  const source =
    filter.scope === "targets"
      ? lists.application_target
      : filter.scope === "all"
        ? [...lists.application, ...lists.application_target]
        : filter.scope === "pending"
          ? lists.application.filter(pendingReview)
          : lists.application.filter((record) => !pendingReview(record));
  const query = filter.query.trim().toLowerCase();
  const shown = source.filter(
    (record) => (filter.status === "" || record.status === filter.status) && (!filter.favouritesOnly || isFavourite(record)) && (query === "" || recordSearchText(record).includes(query)),
  );
  const order: Record<string, (a: WorkspaceRecord, b: WorkspaceRecord) => number> = {
    oldest: (a, b) => created(a) - created(b),
    company: (a, b) => collator.compare(a.title, b.title),
    status: (a, b) => collator.compare(a.status, b.status),
  };
  return shown.sort(order[filter.sort] ?? ((a, b) => created(b) - created(a)));
}

export interface Page<T> {
  items: T[];
  page: number;
  pages: number;
  /** "Showing {first}–{last} of {n}". */
  label: string;
}

/** One page of a list; the page number is clamped to the pages there are. */
export function pageOf<T>(items: readonly T[], page: number, size: number): Page<T> {
  const pages = Math.max(1, Math.ceil(items.length / size));
  const current = Math.min(Math.max(1, Math.trunc(page)), pages);
  const start = (current - 1) * size;
  const slice = items.slice(start, start + size);
  return { items: slice, page: current, pages, label: `Showing ${items.length === 0 ? 0 : start + 1}–${start + slice.length} of ${items.length}` };
}

/** A target scored under an older policy, in a state that policy decided. */
export function needsRequalification(record: WorkspaceRecord): boolean {
  return ["qualified", "ineligible", "prepared", "needs_human"].includes(record.status) && !isCurrentPolicy(record);
}

/** The badge of a target: re-qualification first, else its status for people. */
export function targetBadge(record: WorkspaceRecord): string {
  return needsRequalification(record) ? "requalification needed" : record.status.replace(/_/g, " ");
}

export function activeHandoffs(targets: readonly WorkspaceRecord[]): WorkspaceRecord[] {
  return targets.filter(handoffActive);
}

/**
 * Adds targets to the selection in order, one per requisition, until it
 * holds `limit` ids; targets without a key are never selected.
 */
export function addUniqueApplicationTargets(
  selected: Set<string>,
  candidates: readonly WorkspaceRecord[],
  limit: number,
  loaded: readonly WorkspaceRecord[],
  sets: Pick<ApplicationKeySets, "targetKeys">,
): void {
  const byId = new Map(loaded.map((target) => [target.id, target]));
  const keys = new Set<string>();
  for (const id of selected) {
    const target = byId.get(id);
    if (target) keys.add(applicationTargetBatchKey(target, sets));
  }
  for (const target of candidates) {
    if (selected.size >= limit) break;
    const key = applicationTargetBatchKey(target, sets);
    if (key === "" || keys.has(key)) continue;
    selected.add(target.id);
    keys.add(key);
  }
}

/** The start button of a selection, and whether it may be pressed. */
export function startButtonState(selected: number, batchRunning: boolean, handoffs: number): { label: string; disabled: boolean } {
  const blocked = handoffs >= HANDOFF_TAB_LIMIT;
  const label = blocked ? "Resolve an action tab first" : selected > 0 && batchRunning ? "Batch running…" : selected > 0 ? `Start ${selected} selected` : "Start selected applications";
  return { label, disabled: selected === 0 || batchRunning || blocked };
}

/** A tab on an employer's confirmation page: a path segment "confirmation" at the end, or before "/", "?" or "#". */
export function isConfirmationTab(url: string): boolean {
  return /\/confirmation(?:[/?#]|$)/i.test(url);
}

export function isSecurityCode(code: string): boolean {
  return /^[A-Za-z0-9]{6,10}$/.test(code.trim());
}

export function mentionsSecurityCode(reasons: readonly string[]): boolean {
  return reasons.some((reason) => /security code/i.test(reason));
}

/** Hand-off tabs the browser no longer lists: their targets lose the hand-off, nothing else. */
export function vanishedHandoffInputs(targets: readonly WorkspaceRecord[], listedIds: ReadonlySet<string>): WorkspaceRecordInput[] {
  return activeHandoffs(targets)
    .filter((target) => !listedIds.has(target.id))
    .map((target) => recordInput(target, { metadata: { ...metadataOf(target), handoffActive: false, handoff: null, handoffCapacityReached: false } }));
}

interface HandoffTab {
  targetId: string;
  tabUrl: string;
}

/** The `tabs` of a hand-off inventory answer; entries of another shape are left out. */
export function handoffTabs(answer: unknown): HandoffTab[] {
  if (!isObject(answer) || !Array.isArray(answer["tabs"])) return [];
  return answer["tabs"].filter(isObject).map((tab) => ({ targetId: textOf(tab, "targetId"), tabUrl: textOf(tab, "tabUrl") }));
}

/** Which resume command a hand-off takes. */
export function resumeCommand(code: string, reasons: readonly string[], policy: string): "resume_application_with_code" | "resume_application_with_email_code" | "resume_application_handoff" {
  if (code !== "") return "resume_application_with_code";
  if (mentionsSecurityCode(reasons) && policy === "primary_gmail_approved") return "resume_application_with_email_code";
  return "resume_application_handoff";
}

export interface Lane {
  label: string;
  key: string;
  initial: number;
  text: string;
}

export const APPLICATION_LANE_PLAN: readonly Lane[] = [
  { label: "Direct ATS & research", key: "directAts", initial: 12, text: "Authoritative company careers pages, funded startups, Indian product companies and India/global-remote roles." },
  { label: "LinkedIn Jobs", key: "linkedinJobs", initial: 6, text: "Fresh, lower-applicant and high-match roles; Easy Apply or the authoritative linked ATS." },
  { label: "LinkedIn DM / InMail", key: "linkedinDm", initial: 2, text: "Exact recruiters, hiring managers or credible senior referral paths; never juniors or generic contacts." },
  { label: "LinkedIn hiring feed", key: "linkedinFeed", initial: 2, text: "Fresh global hiring posts; follow the poster’s explicit link, email or DM process." },
  { label: "Verified email outreach", key: "verifiedEmail", initial: 3, text: "P1 targets only, using a verified public corporate email and a grounded company-specific hook." },
  { label: "VC / investor networks", key: "investorNetwork", initial: 2, text: "Portfolio talent networks and portfolio-company roles with distinct target receipts." },
  { label: "Staffing & recruitment", key: "staffingPartner", initial: 3, text: "Senior specialist staffing partners and client roles tracked separately." },
];

/** The research batch record, or the form's message when the lanes do not add up. */
export function applicationBatchInput(name: string, ceilingText: string, laneTexts: Readonly<Record<string, string>>): { input: WorkspaceRecordInput } | { error: string } {
  const ceiling = Number(ceilingText.trim());
  const allocation: JsonObject = {};
  let total = 0;
  for (const lane of APPLICATION_LANE_PLAN) {
    const text = (laneTexts[lane.key] ?? "").trim();
    const count = text === "" ? 0 : Math.trunc(Number(text));
    allocation[lane.key] = Number.isFinite(count) ? count : 0;
    total += allocation[lane.key] as number;
  }
  if (total !== ceiling) return { error: `Lane allocation is ${total}; it must equal the ${ceilingText.trim()} target ceiling.` };
  return {
    input: {
      id: null,
      kind: "application_batch",
      title: name.trim(),
      subtitle: `${ceiling} targets · research first`,
      status: "draft",
      dueAt: null,
      reference: "Five-channel qualified research batch",
      tags: ["two-phase", "dedupe-required", "receipt-gated"],
      notes: "No external action occurs until reviewed execution.",
      metadata: {
        allocation,
        targetCeiling: ceiling,
        phase: "research",
        standardTokenCap: 1850,
        p1TokenCap: 3500,
        legalUnknownPolicy: "needs_human_never_guess",
        authoritativeReceiptsOnly: true,
      },
      enabled: true,
    },
  };
}

/** The first hand-off reason of a target. */
export function firstReason(record: WorkspaceRecord): string {
  return textsOf(metadataOf(record), "humanReasons")[0] ?? "";
}
