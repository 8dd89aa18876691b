// Workspace search: the items, their scores, the filters and the summary.
import type { Interview, JsonValue, WorkspaceRecord } from "../types";
import { isFavourite, recordSearchText, sortRecords } from "./records";

/** Kinds that are parts of other records and never found on their own. */
const UNSEARCHED_KINDS: ReadonlySet<string> = new Set(["candidate_profile", "application_attempt", "application_outbox"]);

const SEARCH_LIMIT = 100;
const QUERY_MAX_LENGTH = 200;

export interface SearchItem {
  kind: string;
  id: string;
  title: string;
  subtitle: string;
  status: string;
  dueAt: string | null;
  updatedAt: string;
  createdAt: string;
  favorite: boolean;
  metadata: JsonValue;
  searchText: string;
  record: WorkspaceRecord | null;
  interview: Interview | null;
}

function itemFromRecord(record: WorkspaceRecord): SearchItem {
  return {
    kind: record.kind,
    id: record.id,
    title: record.title,
    subtitle: record.subtitle ?? "",
    status: record.status,
    dueAt: record.dueAt ?? null,
    updatedAt: record.updatedAt,
    createdAt: record.createdAt,
    favorite: isFavourite(record),
    metadata: record.metadata,
    searchText: recordSearchText(record),
    record,
    interview: null,
  };
}

function itemFromInterview(interview: Interview): SearchItem {
  const text = [interview.title, interview.company, interview.role, interview.stage, interview.status, interview.notes]
    .filter((part) => typeof part === "string" && part !== "")
    .join(" ")
    .toLowerCase();
  return {
    kind: "interview",
    id: interview.id,
    title: interview.title,
    subtitle: interview.company ?? "",
    status: interview.status,
    dueAt: interview.startsAt ?? null,
    updatedAt: interview.updatedAt,
    createdAt: interview.createdAt,
    favorite: interview.favorite === true,
    metadata: null,
    searchText: text,
    record: null,
    interview,
  };
}

/** Every record that search can find, then every interview. */
export function searchItems(records: Readonly<Record<string, readonly WorkspaceRecord[]>>, interviews: readonly Interview[]): SearchItem[] {
  const items: SearchItem[] = [];
  for (const [kind, list] of Object.entries(records)) {
    if (UNSEARCHED_KINDS.has(kind)) continue;
    for (const record of list) items.push(itemFromRecord({ ...record, kind }));
  }
  for (const interview of interviews) items.push(itemFromInterview(interview));
  return items;
}

/** The query as the scores read it: trimmed, lower case, at most 200 characters. */
export function normalizeQuery(text: string): string {
  return Array.from(text.trim().toLowerCase()).slice(0, QUERY_MAX_LENGTH).join("");
}

/** 1 without a query; 100 equal title, 60 title prefix, 35 title contains, 10 search text; else 0. */
export function searchScore(item: Pick<SearchItem, "title" | "searchText">, query: string): number {
  if (query === "") return 1;
  const title = (item.title ?? "").toLowerCase();
  if (title === query) return 100;
  if (title.startsWith(query)) return 60;
  if (title.includes(query)) return 35;
  if (item.searchText.includes(query)) return 10;
  return 0;
}

type SearchOrder = "relevance" | "updated" | "title" | "due";

export interface SearchRequest {
  query: string;
  type: string; // "all" or a kind
  favouritesOnly: boolean;
  order: SearchOrder | string;
}

interface ScoredItem {
  item: SearchItem;
  score: number;
}

interface SearchOutcome {
  total: number;
  shown: ScoredItem[];
  summary: string;
}

export function runSearch(items: readonly SearchItem[], request: SearchRequest): SearchOutcome {
  const query = normalizeQuery(request.query);
  const matches = items
    .map((item) => ({ item, score: searchScore(item, query) }))
    .filter((entry) => entry.score > 0)
    .filter((entry) => request.type === "all" || request.type === "" || entry.item.kind === request.type)
    .filter((entry) => !request.favouritesOnly || entry.item.favorite);
  matches.sort((a, b) => (request.order === "relevance" || request.order === "" ? b.score - a.score || sortRecords(a.item, b.item, "updated") : sortRecords(a.item, b.item, request.order)));
  return { total: matches.length, shown: matches.slice(0, SEARCH_LIMIT), summary: searchSummary(matches.length, request.query) };
}

export function searchSummary(count: number, typed: string): string {
  const head = `${count} ${count === 1 ? "result" : "results"}`;
  const query = typed.trim();
  return query === "" ? `${head} across the workspace` : `${head} for “${query}”`;
}

/** The badge of a result: "I" for interviews, else the kind's first letter in upper case. */
export function kindBadge(kind: string): string {
  if (kind === "interview") return "I";
  return kind.slice(0, 1).toUpperCase();
}
