// Which employer requisition a record stands for, and whether it has been
// applied to already. Keys are the desktop's duplicate keys, so a target the
// page lets through is one the desktop's claim would judge the same way.
import { metadataOf, type WorkspaceRecord } from "../types";
import { applicationDuplicateKey, isBlank } from "./keys";
import { textOf } from "./metadata";
import type { RecordLists } from "./records";

export type TargetIndex = ReadonlyMap<string, WorkspaceRecord>;

export function targetIndex(targets: readonly WorkspaceRecord[]): Map<string, WorkspaceRecord> {
  return new Map(targets.map((target) => [target.id, target]));
}

function ownKey(record: WorkspaceRecord): string {
  const metadata = metadataOf(record);
  const jobId = textOf(metadata, "externalJobId");
  if (record.kind === "application_target") {
    return applicationDuplicateKey({ company: record.title, externalJobId: jobId, url: record.reference, role: record.subtitle });
  }
  const url = textOf(metadata, "authoritativeUrl") || record.reference;
  if (!isBlank(jobId)) return applicationDuplicateKey({ company: record.title, externalJobId: jobId, url, role: record.subtitle });
  const canonical = textOf(metadata, "canonicalKey").trim();
  if (canonical !== "") return canonical;
  return applicationDuplicateKey({ company: record.title, externalJobId: "", url, role: record.subtitle });
}

/**
 * The key of a record: the key of the loaded target it names in `targetId`,
 * else its own. Empty when it has none.
 */
export function applicationRecordCanonicalKey(record: WorkspaceRecord | null | undefined, targets: TargetIndex): string {
  if (!record) return "";
  const targetId = textOf(metadataOf(record), "targetId");
  const named = targetId !== "" && targetId !== record.id ? targets.get(targetId) : undefined;
  return named ? ownKey(named) : ownKey(record);
}

function keysOf(records: readonly WorkspaceRecord[], targets: TargetIndex): string[] {
  return records.map((record) => applicationRecordCanonicalKey(record, targets)).filter((key) => key !== "");
}

export function knownApplicationCanonicalKeys(lists: Pick<RecordLists, "application_target" | "application" | "application_receipt">, targets: TargetIndex): Set<string> {
  return new Set(keysOf([...lists.application_target, ...lists.application, ...lists.application_receipt], targets));
}

export function completedApplicationCanonicalKeys(lists: Pick<RecordLists, "application_target" | "application" | "application_receipt">, targets: TargetIndex): Set<string> {
  const verified = lists.application_target.filter((target) => target.status === "receipt_verified");
  return new Set(keysOf([...verified, ...lists.application, ...lists.application_receipt], targets));
}

export interface ApplicationKeySets {
  targets: TargetIndex;
  known: ReadonlySet<string>;
  completed: ReadonlySet<string>;
}

// Each load stores fresh lists, so the sets of one set of lists are built
// once and every check of that load reads them.
const built = new WeakMap<object, ApplicationKeySets>();

export function applicationKeySets(lists: Pick<RecordLists, "application_target" | "application" | "application_receipt">): ApplicationKeySets {
  const cached = built.get(lists);
  if (cached) return cached;
  const targets = targetIndex(lists.application_target);
  const sets = { targets, known: knownApplicationCanonicalKeys(lists, targets), completed: completedApplicationCanonicalKeys(lists, targets) };
  built.set(lists, sets);
  return sets;
}

/** A record whose requisition already has a verified target, an application or a receipt. */
export function applicationSubmissionIsDuplicate(record: WorkspaceRecord, sets: ApplicationKeySets): boolean {
  const key = applicationRecordCanonicalKey(record, sets.targets);
  return key !== "" && sets.completed.has(key);
}

/** The key that makes two selected targets one role in a bounded batch. */
export function applicationTargetBatchKey(target: WorkspaceRecord, targets: TargetIndex): string {
  return applicationRecordCanonicalKey(target, targets);
}
