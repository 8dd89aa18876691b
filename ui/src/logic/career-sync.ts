// The daily career-data sync: its schedule record, when it is due, how a run
// ends and how its failures read. No DOM here.
import { isObject, metadataOf, type JsonObject, type JsonValue, type WorkspaceRecord, type WorkspaceRecordInput } from "../types";
import { LOCAL_CDP_URL } from "./connectors";

export type SyncSource = "google" | "linkedin";
export const SYNC_SOURCES: readonly SyncSource[] = ["google", "linkedin"];
export const SYNC_AI_CHOICES: readonly string[] = ["codex", "claude"];
export const DEFAULT_SYNC_TIME = "08:00";
const DEFAULT_SYNC_DAYS = 7;
/** Set at bundle time from the desktop's career-sync limit (ui/identity.mjs). */
declare const __TOVRIN_SYNC_LOOKBACK_DAYS__: number;
export const MAX_SYNC_DAYS: number = __TOVRIN_SYNC_LOOKBACK_DAYS__;
export const DEFAULT_CDP_URL: string = LOCAL_CDP_URL;
export const SYNC_DAY_CHOICES: readonly number[] = [1, 7, 14, MAX_SYNC_DAYS];
/** Between two checks of the scheduler, after the first one a second after the first load. */
export const SCHEDULER_FIRST_CHECK_MS = 1000;
export const SCHEDULER_INTERVAL_MS = 15 * 60 * 1000;
export const NOTIFICATION_REFRESH_MS = 15_000;

export interface SyncOptions {
  sources: SyncSource[];
  days: number;
  ai: string;
  scheduleTime: string;
  enabled: boolean;
}

type RunState = "running" | "completed" | "completed_with_errors" | "failed";

/** The run keys a sync writes into the schedule's metadata; absent ones are left as stored. */
export interface RunMetadata {
  lastRunState?: RunState;
  runStartedAt?: string;
  runCompletedSources?: number;
  runFailedSources?: number;
  runTotalSources?: number;
  runCompletedAt?: string;
  lastRunAt?: string;
  lastRunDetail?: string;
}

const SYNC_TITLE = "Daily career data sync";
const SYNC_TAGS: readonly string[] = ["career-sync", "read-only", "ai-normalized"];
const SYNC_REFERENCE = "Local desktop scheduler";
const SYNC_NOTES = "Reads career-related Gmail/Calendar and LinkedIn data through the approved local browser session. Runs only while Tovrin is open.";

export function sourceLabel(source: string): string {
  return source === "google" ? "Google Mail & Calendar" : "LinkedIn";
}

/** "{n} source" with an "s" unless n is 1. */
export function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}

/** The schedule: the first automation record of type connectorSync. */
export function careerSyncSchedule(automations: readonly WorkspaceRecord[]): WorkspaceRecord | null {
  return automations.find((record) => metadataOf(record)["automationType"] === "connectorSync") ?? null;
}

function storedSources(value: JsonValue | undefined): SyncSource[] {
  if (!Array.isArray(value)) return [];
  return SYNC_SOURCES.filter((source) => value.includes(source));
}

/** The options a schedule record holds, each with its default when absent. */
export function scheduleOptions(schedule: WorkspaceRecord | null): SyncOptions {
  const metadata = metadataOf(schedule);
  const sources = storedSources(metadata["sources"]);
  const days = metadata["days"];
  const ai = metadata["ai"];
  const time = metadata["scheduleTime"];
  return {
    sources: sources.length > 0 ? sources : [...SYNC_SOURCES],
    days: typeof days === "number" && Number.isFinite(days) ? days : DEFAULT_SYNC_DAYS,
    ai: typeof ai === "string" && ai !== "" ? ai : "codex",
    scheduleTime: typeof time === "string" && time !== "" ? time : DEFAULT_SYNC_TIME,
    enabled: schedule?.enabled ?? false,
  };
}

/** Why options cannot be saved; null when they can. */
export function syncOptionsProblem(options: SyncOptions): string | null {
  if (options.sources.length === 0) return "Select Google, LinkedIn, or both";
  if (!Number.isInteger(options.days) || options.days < 1 || options.days > MAX_SYNC_DAYS) return `Lookback must be between 1 and ${MAX_SYNC_DAYS} days`;
  return null;
}

function timeParts(text: string, fallbackHours: number, fallbackMinutes: number): [number, number] {
  const [hours, minutes] = text.split(":").map((part) => (/^\s*\d+\s*$/.test(part) ? Number(part) : Number.NaN));
  return [Number.isFinite(hours) ? (hours as number) : fallbackHours, Number.isFinite(minutes) ? (minutes as number) : fallbackMinutes];
}

/** Today at the schedule's time (8:00 when unreadable), else the same time tomorrow. */
export function nextSyncTime(scheduleTime: string, now: Date): Date {
  const [hours, minutes] = timeParts(scheduleTime, 8, 0);
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate(), hours, minutes, 0, 0);
  if (next.getTime() <= now.getTime()) next.setDate(next.getDate() + 1);
  return next;
}

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/**
 * Whether the scheduler should run a sync now: the schedule is on, today's
 * time has come, and no run of any kind has happened today.
 */
export function scheduledSyncDue(schedule: WorkspaceRecord | null, now: Date): boolean {
  if (!schedule || !schedule.enabled) return false;
  const metadata = metadataOf(schedule);
  const stored = metadata["scheduleTime"];
  const [hours, minutes] = timeParts(typeof stored === "string" && stored !== "" ? stored : DEFAULT_SYNC_TIME, 0, 0);
  const due = new Date(now.getFullYear(), now.getMonth(), now.getDate(), hours, minutes, 0, 0);
  if (now.getTime() < due.getTime()) return false;
  const last = metadata["lastRunAt"];
  if (typeof last !== "string") return true;
  const lastRun = new Date(last);
  return Number.isNaN(lastRun.getTime()) || !sameLocalDay(lastRun, now);
}

/** The input that saves the schedule with these options and run keys. */
export function syncScheduleInput(schedule: WorkspaceRecord | null, options: SyncOptions, run: RunMetadata, now: Date): WorkspaceRecordInput {
  const metadata: JsonObject = {
    ...metadataOf(schedule),
    automationType: "connectorSync",
    sources: [...options.sources],
    days: options.days,
    ai: options.ai,
    scheduleTime: options.scheduleTime,
    enabled: options.enabled,
  };
  for (const [key, value] of Object.entries(run)) if (value !== undefined) metadata[key] = value as JsonValue;
  return {
    id: schedule?.id ?? null,
    kind: "automation",
    title: SYNC_TITLE,
    subtitle: `${options.sources.map((source) => (source === "google" ? "Google" : "LinkedIn")).join(" + ")} · ${options.days} days · ${options.ai}`,
    status: options.enabled ? "active" : "paused",
    dueAt: nextSyncTime(options.scheduleTime, now).toISOString(),
    reference: SYNC_REFERENCE,
    tags: [...SYNC_TAGS],
    notes: SYNC_NOTES,
    metadata,
    enabled: options.enabled,
  };
}

/** How a run ended, from its failed and succeeded sources. */
export function lastRunState(failed: number, succeeded: number): RunState {
  if (failed === 0) return "completed";
  return succeeded > 0 ? "completed_with_errors" : "failed";
}

/**
 * Where the browser-control program's crash report starts in a failure text.
 * The program reports its own failures as one line; these are what the C++
 * runtime prints when a failure escapes it.
 */
const CRASH_REPORT_MARKERS: readonly string[] = ["terminate called after throwing an instance of", "terminate called without an active exception", "terminate called recursively"];

const FRIENDLY_TEXTS: ReadonlyArray<[RegExp, string]> = [
  [
    new RegExp(`econnrefused|connection refused|failed to connect.*${new URL(LOCAL_CDP_URL).port}`, "i"),
    "Tovrin's managed browser was not running. It will now start automatically on the next sync; if sign-in is requested, complete it and choose Run now again.",
  ],
  [/google session is not signed in/i, "Google is not signed in. Open Gmail or Calendar in the connected Chrome profile, then Test the Google connector again."],
  [/linkedin session is not signed in/i, "LinkedIn is not signed in. Open LinkedIn in the connected Chrome profile, then Test the connector again."],
  [/no controllable chrome page/i, "The connected Chrome session is unavailable. Start Chrome with the configured debugging endpoint, then Test again."],
];

const FRIENDLY_DETAIL_MAX = 420;

/** A desktop's failure text as the sync shows it. */
export function friendlySyncDetail(text: string): string {
  const flat = text.replace(/\s+/g, " ").trim();
  for (const [pattern, shown] of FRIENDLY_TEXTS) if (pattern.test(flat)) return shown;
  const lower = flat.toLowerCase();
  let end = flat.length;
  for (const marker of CRASH_REPORT_MARKERS) {
    const at = lower.indexOf(marker);
    if (at >= 0 && at < end) end = at;
  }
  const cut = Array.from(flat.slice(0, end).trim()).slice(0, FRIENDLY_DETAIL_MAX).join("").trim();
  return cut === "" ? "Sync failed before any records were changed." : cut;
}

/** The run keys of a schedule record, as stored. */
export function lastRun(schedule: WorkspaceRecord | null): { at: string | null; detail: string; state: string } {
  const metadata = metadataOf(schedule);
  const at = metadata["lastRunAt"];
  const detail = metadata["lastRunDetail"];
  const state = metadata["lastRunState"];
  return { at: typeof at === "string" && at !== "" ? at : null, detail: typeof detail === "string" ? detail : "", state: typeof state === "string" ? state : "" };
}

/** The first day a look-back of `days` scans (at least one day), and today. */
export function syncDateRange(days: number, now: Date): { start: Date; end: Date } {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  start.setDate(start.getDate() - (Math.max(1, days) - 1));
  return { start, end: new Date(now.getFullYear(), now.getMonth(), now.getDate()) };
}

/** A connector's metadata after a sync of one source. */
export function connectorSyncMetadata(record: WorkspaceRecord, options: SyncOptions, ok: boolean, detail: string, now: Date): JsonObject {
  const stored = isObject(record.metadata) ? record.metadata : {};
  return { ...stored, syncDays: options.days, syncAi: options.ai, lastSyncAt: now.toISOString(), lastSyncState: ok ? "completed" : "failed", lastSyncDetail: detail };
}

/**
 * Calls `tick` after `firstDelay` ms and then every `interval` ms, for the
 * life of the page; `tick` decides for itself whether there is work.
 */
export function startRepeating(firstDelay: number, interval: number, tick: () => void): void {
  setTimeout(() => {
    tick();
    setInterval(tick, interval);
  }, firstDelay);
}
