// The activity list's filters. No DOM here.
import type { ActivityEntry } from "../types";

export interface ActivityFilter {
  query: string;
  kind: string; // "" for all record types
  action: string; // "" for all actions
}

export function filterActivity(entries: readonly ActivityEntry[], filter: ActivityFilter): ActivityEntry[] {
  const query = filter.query.trim().toLowerCase();
  return entries.filter(
    (entry) =>
      `${entry.summary} ${entry.entityKind} ${entry.action}`.toLowerCase().includes(query) &&
      (filter.kind === "" || entry.entityKind === filter.kind) &&
      (filter.action === "" || entry.action === filter.action),
  );
}

function distinctSorted(values: Iterable<string>): string[] {
  return Array.from(new Set(values)).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function activityKinds(entries: readonly ActivityEntry[]): string[] {
  return distinctSorted(entries.map((entry) => entry.entityKind));
}

export function activityActions(entries: readonly ActivityEntry[]): string[] {
  return distinctSorted(entries.map((entry) => entry.action));
}
