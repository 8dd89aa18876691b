// Reading, filtering and ordering workspace records. No DOM here.
import {
  isObject,
  metadataOf,
  RECORD_KINDS,
  type Interview,
  type JsonObject,
  type JsonValue,
  type ProfileSettingsInput,
  type RecordKind,
  type WorkspaceRecord,
  type WorkspaceRecordInput,
} from "../types";

/** The loaded records, one list for each kind. */
export type RecordLists = Record<RecordKind, WorkspaceRecord[]>;

export function emptyRecordLists(): RecordLists {
  return Object.fromEntries(RECORD_KINDS.map((kind) => [kind, [] as WorkspaceRecord[]])) as RecordLists;
}

type SortMode = "updated" | "title" | "due" | "status";

/** Title, subtitle, status, reference, notes and tags, the empty ones left out, lower case. */
export function recordSearchText(record: Pick<WorkspaceRecord, "title" | "subtitle" | "status" | "reference" | "notes" | "tags">): string {
  return [record.title, record.subtitle, record.status, record.reference, record.notes, ...(record.tags ?? [])]
    .filter((part): part is string => typeof part === "string" && part !== "")
    .join(" ")
    .toLowerCase();
}

function time(text: string | null | undefined): number | null {
  if (typeof text !== "string" || text === "") return null;
  const value = Date.parse(text);
  return Number.isNaN(value) ? null : value;
}

interface Sortable {
  title: string;
  status?: string;
  dueAt?: string | null;
  startsAt?: string;
  updatedAt?: string;
  createdAt?: string;
}

const collator = new Intl.Collator(undefined, { sensitivity: "variant" });

/** Comparator of the record orders; ties keep the given order (Array.prototype.sort is stable). */
export function sortRecords(a: Sortable, b: Sortable, mode: SortMode | string): number {
  switch (mode) {
    case "title":
      return collator.compare(a.title ?? "", b.title ?? "");
    case "status":
      return collator.compare(a.status ?? "", b.status ?? "");
    case "due": {
      const left = time(a.dueAt) ?? time(a.startsAt);
      const right = time(b.dueAt) ?? time(b.startsAt);
      if (left === null && right === null) return 0;
      if (left === null) return 1;
      if (right === null) return -1;
      return left - right;
    }
    default: {
      const left = time(a.updatedAt) ?? time(a.createdAt) ?? 0;
      const right = time(b.updatedAt) ?? time(b.createdAt) ?? 0;
      return right - left;
    }
  }
}

/** A record input from a stored record, with overrides on top. */
export function recordInput(record: WorkspaceRecord, overrides: Partial<WorkspaceRecordInput> = {}): WorkspaceRecordInput {
  return {
    id: record.id,
    kind: record.kind,
    title: record.title,
    subtitle: record.subtitle ?? "",
    status: record.status,
    dueAt: record.dueAt ?? null,
    reference: record.reference ?? "",
    tags: record.tags ?? [],
    notes: record.notes ?? "",
    metadata: record.metadata ?? {},
    enabled: record.enabled,
    ...overrides,
  };
}

/** A favourite: the interview's own flag, or the record's metadata `favorite`. */
export function isFavourite(item: { favorite?: boolean; metadata?: JsonValue }): boolean {
  if (item.favorite === true) return true;
  return isObject(item.metadata) && item.metadata["favorite"] === true;
}

export function connectorReady(record: WorkspaceRecord): boolean {
  return record.enabled && record.status === "connected";
}

/** The first ready connector whose type is the managed workspace service. */
export function managedConnector(connectors: readonly WorkspaceRecord[]): WorkspaceRecord | null {
  return connectors.find((record) => connectorReady(record) && metadataOf(record)["connectorType"] === "tovrin-cloud") ?? null;
}

/** A copy of metadata with a pending review confirmed at `now`. */
export function confirmPendingReview(metadata: JsonObject, now: Date): JsonObject {
  if (metadata["reviewState"] !== "pending") return { ...metadata };
  return { ...metadata, reviewState: "confirmed", reviewedAt: now.toISOString() };
}

interface ListFilter {
  query: string;
  status: string;
  favouritesOnly: boolean;
  sort: SortMode | string;
}

/** The generic record list: search text, status and favourites, then the chosen order. */
export function filterRecords(records: readonly WorkspaceRecord[], filter: ListFilter): WorkspaceRecord[] {
  const query = filter.query.trim().toLowerCase();
  return records
    .filter((record) => query === "" || recordSearchText(record).includes(query))
    .filter((record) => filter.status === "" || record.status === filter.status)
    .filter((record) => !filter.favouritesOnly || isFavourite(record))
    .sort((a, b) => sortRecords(a, b, filter.sort));
}

/** The detail line of a record row: subtitle, due date and tags joined by " · ". */
export function recordDetail(record: WorkspaceRecord, format: (date: string) => string): string {
  const parts = [record.subtitle ?? "", record.dueAt ? format(record.dueAt) : "", (record.tags ?? []).join(" · ")];
  const text = parts.filter((part) => part !== "").join(" · ");
  return text === "" ? "No additional details" : text;
}

/** The profile used to fill the settings: the first enabled verified one, else the first. */
function verifiedProfile(profiles: readonly WorkspaceRecord[]): WorkspaceRecord | null {
  return profiles.find((record) => record.enabled && record.status === "verified") ?? profiles[0] ?? null;
}

/** The settings to save when they lack a primary e-mail that the profile has; null otherwise. */
export function settingsFillFromProfile(settings: { primaryEmail?: string; telemetryEnabled?: boolean } | null, profiles: readonly WorkspaceRecord[]): ProfileSettingsInput | null {
  const profile = verifiedProfile(profiles);
  if (!profile) return null;
  if (settings && typeof settings.primaryEmail === "string" && settings.primaryEmail !== "") return null;
  const metadata = metadataOf(profile);
  const email = metadata["primaryEmail"];
  if (typeof email !== "string" || email === "") return null;
  const fullName = metadata["fullName"];
  const aliases = metadata["emailAliases"];
  return {
    profileName: typeof fullName === "string" && fullName !== "" ? fullName : profile.title || "",
    primaryEmail: email,
    // The desktop stores only complete profiles, whose aliases are texts.
    emailAliases: Array.isArray(aliases) ? aliases.filter((alias): alias is string => typeof alias === "string") : [],
    telemetryEnabled: settings?.telemetryEnabled === true,
  };
}

export type { Interview };
