// Career reports: role categories, the filtered report and the insights drawn
// from it. No DOM here.
import { metadataOf, type Interview, type WorkspaceRecord } from "../types";
import { upcomingInterviews } from "./career";
import type { ProductKey, ViewKey } from "./navigation";

export const ROLE_CATEGORIES = ["Backend engineering", "Platform / SRE", "Applied AI / ML", "Forward deployed", "Technical leadership", "Full stack"] as const;
type RoleCategory = (typeof ROLE_CATEGORIES)[number];

export const REPORT_STATUSES: readonly string[] = ["submitted", "interviewing", "offer", "rejected"];
export const REPORT_SOURCES: ReadonlyArray<[string, string]> = [
  ["manual", "Manual / ATS"],
  ["google", "Google"],
  ["linkedin", "LinkedIn"],
];

const CATEGORY_RULES: ReadonlyArray<[RegExp, RoleCategory]> = [
  [/forward|fde|deployed/, "Forward deployed"],
  // Plain substrings on purpose: "ai" also matches inside longer words.
  [/ai|ml|machine learning|data scien/, "Applied AI / ML"],
  [/sre|reliab|devops|platform|infrastructure/, "Platform / SRE"],
  [/lead|staff|principal|manager|architect/, "Technical leadership"],
  [/full.?stack|frontend/, "Full stack"],
];

// Role texts repeat across a workspace, and every redraw of a report asks
// again; the cache is dropped whole once it is large.
const categoryCache = new Map<string, RoleCategory>();
const CATEGORY_CACHE_MAX = 4096;

/** The role category of a role text; the first rule that matches wins. */
export function roleCategory(role: string): RoleCategory {
  const cached = categoryCache.get(role);
  if (cached) return cached;
  const text = role.toLowerCase();
  const category = CATEGORY_RULES.find(([pattern]) => pattern.test(text))?.[1] ?? "Backend engineering";
  if (categoryCache.size >= CATEGORY_CACHE_MAX) categoryCache.clear();
  categoryCache.set(role, category);
  return category;
}

export interface ReportFilters {
  /** yyyy-mm-dd, local; empty for no bound. */
  from: string;
  to: string;
  categories: readonly string[];
  statuses: readonly string[];
  sources: readonly string[];
}

interface CareerReport {
  applications: WorkspaceRecord[];
  interviews: Interview[];
  progressed: number;
  decided: number;
  offers: number;
  rejected: number;
  completed: number;
  /** Each category with applications, largest first (ties in the categories' order). */
  categoryCounts: Array<[RoleCategory, number]>;
}

function pad(value: number): string {
  return String(value).padStart(2, "0");
}

/** A local date as yyyy-mm-dd. */
function localDateText(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** The report's default period: 30 days ago to today, both local dates. */
export function defaultReportFilters(now: Date): ReportFilters {
  const from = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 30);
  return { from: localDateText(from), to: localDateText(now), categories: [], statuses: [], sources: [] };
}

function localBound(text: string, endOfDay: boolean): number | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return null;
  const [, y, m, d] = match;
  const date = endOfDay ? new Date(Number(y), Number(m) - 1, Number(d), 23, 59, 59, 999) : new Date(Number(y), Number(m) - 1, Number(d));
  return Number.isNaN(date.getTime()) ? null : date.getTime();
}

function recordTime(item: { createdAt?: string; startsAt?: string; updatedAt?: string }): number | null {
  const text = item.createdAt || item.startsAt || item.updatedAt;
  if (!text) return null;
  const time = Date.parse(text);
  return Number.isNaN(time) ? null : time;
}

function sourceOf(record: WorkspaceRecord): string {
  const source = metadataOf(record)["syncSource"];
  return typeof source === "string" && source !== "" ? source : "manual";
}

/** An application's category: of its role (subtitle), else of its title. */
function applicationCategory(record: WorkspaceRecord): RoleCategory {
  return roleCategory(record.subtitle || record.title);
}

/** The report of the records that pass the filters; an empty group filters nothing. */
export function careerReportData(filters: ReportFilters, applications: readonly WorkspaceRecord[], interviews: readonly Interview[]): CareerReport {
  const from = localBound(filters.from, false);
  const to = localBound(filters.to, true);
  const inRange = (item: { createdAt?: string; startsAt?: string; updatedAt?: string }) => {
    const time = recordTime(item);
    return time !== null && (from === null || time >= from) && (to === null || time <= to);
  };
  const passes = (group: readonly string[], value: string) => group.length === 0 || group.includes(value);
  const chosen = applications.filter(
    (record) => inRange(record) && passes(filters.categories, applicationCategory(record)) && passes(filters.statuses, record.status) && passes(filters.sources, sourceOf(record)),
  );
  const counts = new Map<RoleCategory, number>();
  for (const record of chosen) {
    const category = applicationCategory(record);
    counts.set(category, (counts.get(category) ?? 0) + 1);
  }
  const count = (statuses: readonly string[]) => chosen.filter((record) => statuses.includes(record.status)).length;
  const shownInterviews = interviews.filter(inRange);
  return {
    applications: chosen,
    interviews: shownInterviews,
    progressed: count(["interviewing", "offer"]),
    decided: count(["interviewing", "offer", "rejected"]),
    offers: count(["offer"]),
    rejected: count(["rejected"]),
    completed: shownInterviews.filter((interview) => interview.status === "completed").length,
    categoryCounts: ROLE_CATEGORIES.filter((category) => counts.has(category))
      .map((category): [RoleCategory, number] => [category, counts.get(category) as number])
      .sort((a, b) => b[1] - a[1]),
  };
}

/** A ratio as a rounded percentage; "—" when nothing is below the line. */
export function ratioText(numerator: number, denominator: number): string {
  return denominator === 0 ? "—" : `${Math.round((numerator / denominator) * 100)}%`;
}

/** The width of a role-mix bar, in percent: its share of the applications, at least 8. */
export function barWidth(count: number, applications: number): number {
  return applications === 0 ? 8 : Math.max(8, (count / applications) * 100);
}

export interface Insight {
  title: string;
  detail: string;
  /** A view key, or a product key. */
  target: ViewKey | ProductKey;
}

const FALLBACK_INSIGHT: Insight = {
  title: "Build the next qualified batch",
  detail: "Keep a balanced mix of backend, platform, applied-AI and forward-deployed roles, then monitor progression by source.",
  target: "apply",
};

const MAX_INSIGHTS = 5;

/** What to improve next, at most five, from a report. */
export function reportInsights(report: CareerReport, now: Date): Insight[] {
  const applications = report.applications.length;
  const found: Insight[] = [];
  if (applications > 0 && report.progressed / applications < 0.12) {
    found.push({
      title: "Tighten role fit before adding volume",
      detail: "Progression is below 12%; prioritize roles matching shipped backend, platform, insurance automation and applied-AI evidence.",
      target: "apply",
    });
  }
  if (report.rejected > 2 * report.progressed) {
    found.push({
      title: "Review rejection clusters",
      detail: "Compare rejected roles by seniority and category, then strengthen the first third of the CV for the dominant requirement.",
      target: "reports",
    });
  }
  if (report.completed > report.offers && report.completed > 0) {
    found.push({
      title: "Convert interview learning into drills",
      detail: "Completed interviews exceed offers. Add notes on missed questions and rehearse concise system-design and model-production stories.",
      target: "assess",
    });
  }
  const aiRoles = report.applications.filter((record) => {
    const category = roleCategory(record.subtitle ?? "");
    return category === "Applied AI / ML" || category === "Forward deployed";
  }).length;
  if (aiRoles < Math.max(3, Math.round(0.25 * applications))) {
    found.push({
      title: "Expand applied-AI and FDE coverage",
      detail: "Increase targeted roles where your local-LLM, RAG, automation and end-to-end deployment work is directly relevant.",
      target: "apply",
    });
  }
  const upcoming = upcomingInterviews(report.interviews, now).length;
  if (upcoming > 0) {
    found.push({
      title: `Prepare for ${upcoming} upcoming interview${upcoming === 1 ? "" : "s"}`,
      detail: "Confirm panel context, role requirements, likely technical themes and two quantified impact stories for each.",
      target: "interview",
    });
  }
  return found.length === 0 ? [FALLBACK_INSIGHT] : found.slice(0, MAX_INSIGHTS);
}

/** The unfiltered report, for insights shown without one. */
export function unfilteredReport(applications: readonly WorkspaceRecord[], interviews: readonly Interview[]): CareerReport {
  return careerReportData({ from: "", to: "", categories: [], statuses: [], sources: [] }, applications, interviews);
}
