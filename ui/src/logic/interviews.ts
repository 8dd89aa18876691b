// Interviews: counts, the schedule's filters, rows and the dialog's input,
// and the notification drawer's set-up alerts. No DOM here.
import type { Interview, InterviewInput, WorkspaceNotification, WorkspaceRecord } from "../types";
import { anyReady, ANSWER_ENGINE_TYPES, APPLICATION_DATA_TYPES } from "./connectors";
import { isFavourite, sortRecords } from "./records";

export const STAGES: ReadonlyArray<readonly [string, string]> = [
  ["screening", "Screening"],
  ["technical", "Technical"],
  ["system-design", "System design"],
  ["managerial", "Managerial"],
  ["hr", "HR"],
  ["assessment", "Assessment"],
  ["other", "Other"],
];

export const STATUSES: ReadonlyArray<readonly [string, string]> = [
  ["scheduled", "Scheduled"],
  ["preparing", "Preparing"],
  ["ready", "Ready"],
  ["completed", "Completed"],
  ["cancelled", "Cancelled"],
];

const WEEK_MS = 7 * 24 * 60 * 60 * 1000;

function startOf(interview: Pick<Interview, "startsAt">): number {
  const value = Date.parse(interview.startsAt);
  return Number.isNaN(value) ? Number.NaN : value;
}

/** Active ones starting now or later, soonest first. */
export function upcomingInterviews(interviews: readonly Interview[], now: Date): Interview[] {
  return interviews.filter((interview) => interview.status !== "cancelled" && startOf(interview) >= now.getTime()).sort((a, b) => startOf(a) - startOf(b));
}

interface InterviewCounts {
  upcoming: number;
  preparing: number;
  completed: number;
}

export function interviewCounts(interviews: readonly Interview[], now: Date): InterviewCounts {
  const horizon = now.getTime() + WEEK_MS;
  return {
    upcoming: upcomingInterviews(interviews, now).filter((interview) => startOf(interview) <= horizon).length,
    preparing: interviews.filter((interview) => interview.status === "scheduled" || interview.status === "preparing").length,
    completed: interviews.filter((interview) => interview.status === "completed").length,
  };
}

export interface ScheduleFilter {
  query: string;
  status: string;
  sort: string;
  favouritesOnly: boolean;
}

export function filterSchedule(interviews: readonly Interview[], filter: ScheduleFilter): Interview[] {
  const query = filter.query.trim().toLowerCase();
  return interviews
    .filter((interview) => query === "" || [interview.title, interview.company, interview.role, interview.stage, interview.notes].join(" ").toLowerCase().includes(query))
    .filter((interview) => filter.status === "" || interview.status === filter.status)
    .filter((interview) => !filter.favouritesOnly || isFavourite(interview))
    .sort((a, b) => sortRecords(a, b, filter.sort));
}

/** The date block of a row: day of the month and short month, upper case. */
export function dateBlock(startsAt: string, locale?: string): { day: string; month: string } {
  const date = new Date(startsAt);
  if (typeof startsAt !== "string" || startsAt === "" || Number.isNaN(date.getTime())) return { day: "—", month: "DATE" };
  return {
    day: String(date.getDate()).padStart(2, "0"),
    month: new Intl.DateTimeFormat(locale, { month: "short" }).format(date).toUpperCase(),
  };
}

/** A row's detail line: company, role, start, stage and duration, empty parts left out. */
export function interviewDetail(interview: Interview, format: (date: string) => string): string {
  return [interview.company ?? "", interview.role ?? "", interview.startsAt ? format(interview.startsAt) : "", (interview.stage ?? "").replace(/-/g, " "), `${interview.durationMinutes} min`]
    .filter((part) => part !== "")
    .join(" · ");
}

/** A save input from a stored interview, with overrides on top. */
export function interviewInput(interview: Interview, overrides: Partial<InterviewInput> = {}): InterviewInput {
  return {
    id: interview.id,
    title: interview.title,
    company: interview.company ?? "",
    role: interview.role ?? "",
    stage: interview.stage,
    startsAt: interview.startsAt,
    durationMinutes: interview.durationMinutes,
    timezone: interview.timezone,
    meetingUrl: interview.meetingUrl ?? "",
    status: interview.status,
    notes: interview.notes ?? "",
    assistancePermitted: interview.assistancePermitted === true,
    favorite: interview.favorite === true,
    ...overrides,
  };
}

function setupAlert(id: string, title: string, detail: string): WorkspaceNotification {
  return { id, entityKind: "connector_setup", entityId: "", title, detail, severity: "urgent", dueAt: "" };
}

/** The desktop's notifications behind the page's set-up alerts (the AI one first). */
export function withSetupAlerts(notifications: readonly WorkspaceNotification[], connectors: readonly WorkspaceRecord[]): WorkspaceNotification[] {
  const list = [...notifications];
  if (!anyReady(connectors, APPLICATION_DATA_TYPES)) {
    list.unshift(setupAlert("setup-application", "Application sync is not connected", "Connect Google or LinkedIn to keep application and interview status current."));
  }
  if (!anyReady(connectors, ANSWER_ENGINE_TYPES)) {
    list.unshift(setupAlert("setup-ai", "AI features need your provider", "Connect Codex, Claude, OpenAI/OpenRouter or Gemini. Tovrin does not bundle its own model."));
  }
  return list;
}

/** The runtime form's engine guidance and the fast model each engine starts with. */
export const ENGINES: Readonly<Record<string, { model: string; guidance: string }>> = {
  codex: { model: "gpt-5.4-mini", guidance: "Recommended: gpt-5.4-mini. It is supported by Codex account authentication and measured faster than the default on this computer." },
  claude: { model: "claude-haiku-4-5", guidance: "Recommended: claude-haiku-4-5. It is Anthropic's fastest current general model; the Claude connector must pass authentication first." },
  openai: { model: "gpt-5.4-mini", guidance: "Recommended for text: gpt-5.4-mini. For a future direct audio pipeline, use gpt-realtime-2.1-mini." },
  none: { model: "", guidance: "No answer model is used in transcription-only mode." },
};

export interface RuntimeForm {
  capture: string;
  whisperModel: string;
  reasoner: string;
  model: string;
  baseUrl: string;
  browserControl: boolean;
  cdpUrl: string;
  microphoneDevice: string;
  systemDevice: string;
}

/** The start_runtime config from the form; the base URL only for the API engine. */
export function runtimeConfig(form: RuntimeForm, sessionId: string): Record<string, string | boolean | null> {
  return {
    capture: form.capture,
    sessionId: sessionId || "default",
    whisperModel: form.whisperModel,
    reasoner: form.reasoner,
    model: form.model === "" ? null : form.model,
    baseUrl: form.reasoner === "openai" && form.baseUrl !== "" ? form.baseUrl : null,
    browserControl: form.browserControl,
    cdpUrl: form.cdpUrl,
    microphoneDevice: form.microphoneDevice,
    systemDevice: form.systemDevice,
  };
}
