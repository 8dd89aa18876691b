// Which employer requisition a record stands for, and whether it has been
// applied to already. Keys are the desktop's duplicate keys, so a target the
// page lets through is one the desktop's claim would judge the same way.
import { metadataOf, type WorkspaceRecord } from "../types";
import { applicationDuplicateKey, isBlank } from "./keys";
import { textOf } from "./metadata";
import type { RecordLists } from "./records";

type TargetIndex = ReadonlyMap<string, WorkspaceRecord>;

export function targetIndex(targets: readonly WorkspaceRecord[]): Map<string, WorkspaceRecord> {
  return new Map(targets.map((target) => [target.id, target]));
}

// Keys are pure in their four parts, and a load sees mostly the records of
// the load before: remembering them keeps a load of many targets quick.
const MAX_REMEMBERED = 100_000;
const remembered = new Map<string, string>();

function duplicateKey(company: string, externalJobId: string, url: string, role: string): string {
  const parts = `${company}\u0000${externalJobId}\u0000${url}\u0000${role}`;
  const known = remembered.get(parts);
  if (known !== undefined) return known;
  const key = applicationDuplicateKey({ company, externalJobId, url, role });
  if (remembered.size >= MAX_REMEMBERED) remembered.clear();
  remembered.set(parts, key);
  return key;
}

function ownKey(record: WorkspaceRecord): string {
  const metadata = metadataOf(record);
  const jobId = textOf(metadata, "externalJobId");
  if (record.kind === "application_target") {
    return duplicateKey(record.title, jobId, record.reference ?? "", record.subtitle ?? "");
  }
  const url = textOf(metadata, "authoritativeUrl") || record.reference;
  if (!isBlank(jobId)) return duplicateKey(record.title, jobId, url, record.subtitle ?? "");
  const canonical = textOf(metadata, "canonicalKey").trim();
  if (canonical !== "") return canonical;
  return duplicateKey(record.title, "", url, record.subtitle ?? "");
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
  /** The own key of every loaded target, by id. */
  targetKeys: ReadonlyMap<string, string>;
  known: ReadonlySet<string>;
  completed: ReadonlySet<string>;
}

// Each load stores fresh lists, so the sets of one set of lists are built
// once and every check of that load reads them.
const built = new WeakMap<object, ApplicationKeySets>();

/** The key of a record with the target keys of its load. */
function loadedRecordKey(record: WorkspaceRecord, sets: Pick<ApplicationKeySets, "targetKeys">): string {
  const targetId = textOf(metadataOf(record), "targetId");
  if (targetId !== "" && targetId !== record.id) {
    const named = sets.targetKeys.get(targetId);
    if (named !== undefined) return named;
  }
  return record.kind === "application_target" ? (sets.targetKeys.get(record.id) ?? ownKey(record)) : ownKey(record);
}

export function applicationKeySets(lists: Pick<RecordLists, "application_target" | "application" | "application_receipt">): ApplicationKeySets {
  const cached = built.get(lists);
  if (cached) return cached;
  // Each record's key once: a load of many targets must stay quick.
  const targetKeys = new Map<string, string>();
  for (const target of lists.application_target) targetKeys.set(target.id, ownKey(target));
  const known = new Set<string>();
  const completed = new Set<string>();
  const sets = { targetKeys, known, completed };
  for (const target of lists.application_target) {
    const key = loadedRecordKey(target, sets);
    if (key === "") continue;
    known.add(key);
    if (target.status === "receipt_verified") completed.add(key);
  }
  for (const list of [lists.application, lists.application_receipt]) {
    for (const record of list) {
      const key = loadedRecordKey(record, sets);
      if (key === "") continue;
      known.add(key);
      completed.add(key);
    }
  }
  built.set(lists, sets);
  return sets;
}

/** A record whose requisition already has a verified target, an application or a receipt. */
export function applicationSubmissionIsDuplicate(record: WorkspaceRecord, sets: ApplicationKeySets): boolean {
  const key = loadedRecordKey(record, sets);
  return key !== "" && sets.completed.has(key);
}

/** The key that makes two selected targets one role in a bounded batch. */
export function applicationTargetBatchKey(target: WorkspaceRecord, sets: Pick<ApplicationKeySets, "targetKeys">): string {
  return loadedRecordKey(target, sets);
}
