// The live room's rules: how a runtime failure reads, what each bridge event
// does, which screenshot may load, what a session keeps and how a kept
// session reads as text. No DOM here.
import { isObject, type BridgeEvent, type InterviewSessionEvent, type InterviewSessionTranscript, type RuntimeStatus } from "../types";

const FAILURE_LIMIT = 420;

const FRIENDLY: Array<[string[], string]> = [
  [["screen recording permission denied"], "Screen Recording is not enabled for Tovrin Capture. Open Screen Recording, enable ‘Tovrin Capture’, then fully quit and reopen Tovrin."],
  [
    ["microphone permission denied", "microphone permission is not authorized"],
    "Microphone access is not enabled for Tovrin Capture. Open Microphone privacy settings, enable ‘Tovrin Capture’, then fully quit and reopen Tovrin.",
  ],
  [
    ["did not become ready within 30 seconds"],
    "Tovrin Capture did not become ready within 30 seconds. The helper was stopped automatically; check macOS Screen Recording and Microphone permissions before retrying.",
  ],
];

/** Capture failures that mean no sound server answers; the raw cause is kept after the explanation. */
const NO_SOUND_SERVER = ["pa_context_connect", "pulseaudio is not reachable"];
const NO_SOUND_SERVER_TEXT = "No sound server (PulseAudio or PipeWire) is running, so Tovrin cannot capture audio. Start your session's sound server, then start the runtime again.";

/** A runtime failure as the page shows it: known capture refusals become instructions. */
export function friendlyRuntimeFailure(text: string): string {
  const collapsed = text.replace(/\s+/g, " ").trim();
  const lower = collapsed.toLowerCase();
  for (const [needles, friendly] of FRIENDLY) {
    if (needles.some((needle) => lower.includes(needle))) return friendly;
  }
  const noSoundServer = lower.includes("connection refused") && NO_SOUND_SERVER.some((needle) => lower.includes(needle));
  const shown = collapsed === "" ? "The local runtime stopped before it became ready." : noSoundServer ? `${NO_SOUND_SERVER_TEXT} (${collapsed})` : collapsed;
  // Characters, not UTF-16 units: a cut never splits a character in two.
  return Array.from(shown).slice(0, FAILURE_LIMIT).join("");
}

/** The status with each failure in its friendly text. */
export function friendlyStatus(status: RuntimeStatus): RuntimeStatus {
  return {
    running: status.running,
    components: [...status.components],
    failures: status.failures.map(friendlyRuntimeFailure),
    sessionId: status.sessionId ?? null,
    interviewId: status.interviewId ?? null,
  };
}

/** A runtime answer read defensively; anything else is a stopped runtime. */
export function readRuntimeStatus(value: unknown): RuntimeStatus {
  if (!isObject(value)) return { running: false, components: [], failures: [] };
  const texts = (list: unknown) => (Array.isArray(list) ? list.filter((item): item is string => typeof item === "string") : []);
  const sessionId = typeof value["sessionId"] === "string" ? value["sessionId"] : null;
  const interviewId = typeof value["interviewId"] === "string" ? value["interviewId"] : null;
  const status: RuntimeStatus = { running: value["running"] === true, components: texts(value["components"]), failures: texts(value["failures"]), sessionId, interviewId };
  const notes = texts(value["contextNotes"]);
  if (notes.length > 0) status.contextNotes = notes;
  return status;
}

type HealthState = "Running" | "Failed" | "Stopped";

/** One health row (capture, transcription, reasoner) from a status. */
export function healthOf(row: string, status: RuntimeStatus): HealthState {
  const name = row.toLowerCase();
  if (status.components.some((label) => label.toLowerCase().includes(name))) return "Running";
  if (status.failures.some((failure) => failure.toLowerCase().includes(name))) return "Failed";
  return "Stopped";
}

/** The capture is ready when the runtime runs with a capture component. */
export function captureReady(status: RuntimeStatus): boolean {
  return status.running && status.components.some((label) => label.toLowerCase().includes("capture"));
}

/**
 * The capture a device runtime starts with on an operating system, and what
 * the capture helper's choice ("macos" on the wire) is called there: on Linux
 * the helper records through the sound server with its segments marked, so
 * it is the default; where it does not exist, FFmpeg records.
 */
export function captureChoice(os: string): { value: "macos" | "ffmpeg"; helperLabel: string } {
  if (os === "macos") return { value: "macos", helperLabel: "macOS ScreenCaptureKit" };
  if (os === "linux") return { value: "macos", helperLabel: "Tovrin Capture (PulseAudio)" };
  return { value: "ffmpeg", helperLabel: "macOS ScreenCaptureKit" };
}

/** The session title sent to the bridge when a room opens. */
export function sessionTitle(interview: { title: string; company: string; role: string }): string {
  return `${interview.company || "Interview"} — ${interview.role || interview.title}`;
}

const BUBBLE_SPEAKERS = ["candidate", "interviewer", "question", "system"] as const;

/** The style of a bubble: a known speaker, else "unknown" (the class never comes from outside text). */
export function bubbleStyle(speaker: string): string {
  return (BUBBLE_SPEAKERS as readonly string[]).includes(speaker) ? speaker : "unknown";
}

interface Bubble {
  /** The speaker shown in the header, or "question". */
  speaker: string;
  suggestion: boolean;
}

interface EventEffect {
  caption?: string;
  bubble?: Bubble;
  /**
   * The answer panel: thinking for a new question; the text of an answer
   * still growing (partial) or complete (final), shown as it is; a
   * reasoning model still thinking before its first words (reasoning); or
   * the failure of an answer, with a way to ask again.
   */
  answer?: "thinking" | "reasoning" | "partial" | "final" | "failed";
  /** A final answer cut short: why it ended (its text ends where it was cut). */
  cut?: string;
  /** The bridge id of the question the event belongs to, when it names one. */
  question?: string;
  runner?: string;
  /**
   * Shows the alert in that tone, or hides it; `offer`: the smaller
   * installed speech model the transcriber that fell behind names, which
   * the alert offers to switch to; `download`: with none installed, the
   * smaller published one it names, which the alert offers to download.
   */
  alert?: { text: string; tone: "error" | "warning"; offer?: string; download?: string } | "hide";
  /** The screenshot to load, already checked. */
  screenshot?: string;
}

/** A name the transcriber's --model takes: never a path. */
const MODEL_NAME = /^[A-Za-z0-9_-][A-Za-z0-9._-]*$/;

/** The model a transcriber's warning names under `key`, when it names a usable one. */
function namedModel(event: BridgeEvent, key: "smaller_model" | "download_model"): string | undefined {
  const model = metadataField(event, key);
  return event.type === "runner_status" && typeof model === "string" && MODEL_NAME.test(model) ? model : undefined;
}

const SCREENSHOT_PATH = /^\/api\/v1\/screenshots\/([A-Za-z0-9._-]+)$/;

/**
 * The address of a screenshot an event names: only the bridge's own
 * screenshot route with a plain file name, on the bridge's origin. Anything
 * else (another host, a path elsewhere on the bridge) loads nothing.
 */
export function screenshotUrl(api: string, url: unknown): string | null {
  if (typeof url !== "string") return null;
  const match = SCREENSHOT_PATH.exec(url);
  const name = match?.[1];
  if (!name || name.includes("..") || name === ".") return null;
  let base: URL;
  let full: URL;
  try {
    base = new URL(api);
    full = new URL(url, base);
  } catch {
    return null;
  }
  return full.origin === base.origin && full.pathname === url ? full.href : null;
}

function metadataField(event: BridgeEvent, key: string): unknown {
  return isObject(event.metadata) ? event.metadata[key] : undefined;
}

function textField(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

/** The bridge's id of an event (a UUID), when it has one. */
function eventId(event: BridgeEvent): string | undefined {
  return textField((event as unknown as Record<string, unknown>)["id"]);
}

/** An answer still growing: the reasoner posts the text so far under the same question. */
function isPartial(event: BridgeEvent): boolean {
  return event.type === "suggestion" && metadataField(event, "partial") === true;
}

/** The effect with the question it names, only when it names one. */
function withQuestion(effect: EventEffect, question: string | undefined): EventEffect {
  return question === undefined ? effect : { ...effect, question };
}

/** What one bridge event does to the live room. */
export function eventEffect(event: BridgeEvent, api: string): EventEffect {
  const text = typeof event.text === "string" ? event.text : "";
  const speaker = typeof event.speaker === "string" ? event.speaker : "unknown";
  switch (event.type) {
    case "transcript":
      return { caption: `${speaker}: ${text}`, bubble: { speaker, suggestion: false } };
    case "session":
      return { bubble: { speaker, suggestion: false } };
    case "question":
      return withQuestion({ caption: "Question detected · preparing a concise answer…", bubble: { speaker: "question", suggestion: false }, answer: "thinking" }, eventId(event));
    case "suggestion": {
      const question = textField(metadataField(event, "question_event_id"));
      if (isPartial(event)) return withQuestion({ answer: metadataField(event, "thinking") === true ? "reasoning" : "partial" }, question);
      const cut = textField(metadataField(event, "cut"));
      return withQuestion({ bubble: { speaker, suggestion: true }, answer: "final", ...(cut === undefined ? {} : { cut }) }, question);
    }
    case "runner_status":
    case "error":
    case "action_result": {
      const warning = metadataField(event, "warning");
      const question = event.type === "error" ? textField(metadataField(event, "question_event_id")) : undefined;
      if (question !== undefined) return { runner: text, alert: { text, tone: "error" }, answer: "failed", question };
      if (event.type === "error" || (warning !== undefined && warning !== null && warning !== false && warning !== "")) {
        const offer = namedModel(event, "smaller_model");
        // A model to download only where none to switch to is installed.
        const download = offer === undefined ? namedModel(event, "download_model") : undefined;
        const tone = event.type === "error" ? "error" : "warning";
        return { runner: text, alert: { text, tone, ...(offer === undefined ? {} : { offer }), ...(download === undefined ? {} : { download }) } };
      }
      return /ready|recovered/i.test(text) ? { runner: text, alert: "hide" } : { runner: text };
    }
    case "screenshot": {
      const address = screenshotUrl(api, metadataField(event, "url"));
      return address ? { screenshot: address } : {};
    }
    default:
      return {};
  }
}

const TIME_FORMAT: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit", second: "2-digit" };
// A formatter is costly to make and a batch draws 200 bubbles: one per locale.
const timeFormats = new Map<string, Intl.DateTimeFormat>();

function timeFormat(locale: string | undefined): Intl.DateTimeFormat {
  const key = locale ?? "";
  let format = timeFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, TIME_FORMAT);
    timeFormats.set(key, format);
  }
  return format;
}

/** The local clock time of an event, or the text as it came when it is no time. */
export function clockTime(occurredAt: string, locale?: string): string {
  const date = new Date(occurredAt);
  return Number.isNaN(date.getTime()) ? occurredAt : timeFormat(locale).format(date);
}

/** A bubble's header: "{speaker} · {local time}", or "Suggested answer". */
export function bubbleHeader(bubble: Bubble, occurredAt: string, locale?: string): string {
  if (bubble.suggestion) return "Suggested answer";
  const date = new Date(occurredAt);
  if (typeof occurredAt !== "string" || Number.isNaN(date.getTime())) return bubble.speaker;
  return `${bubble.speaker} · ${timeFormat(locale).format(date)}`;
}

/** The JSON event the page posts when a session permission toggle changes. */
export function permissionEvent(sessionId: string, key: string, enabled: boolean): Record<string, unknown> {
  return {
    type: "permission",
    session_id: sessionId,
    speaker: "system",
    text: `${key}:${enabled ? "enabled" : "disabled"}`,
    metadata: { permission: key, enabled },
  };
}

export const PERMISSIONS: ReadonlyArray<{ key: string; label: string; critical: boolean }> = [
  { key: "screenshots", label: "On-demand screenshots", critical: false },
  { key: "browser_read", label: "Read browser page", critical: false },
  { key: "browser_type", label: "Type in browser", critical: false },
  { key: "browser_click", label: "Click in browser", critical: false },
  { key: "browser_submit", label: "Final/submit actions", critical: true },
];

/** The event type the page posts to ask the reasoner again for a failed answer. */
const ANSWER_RETRY_EVENT = "answer_retry";

/** The JSON event the page posts when the user asks again for a failed answer. */
export function answerRetryEvent(sessionId: string, questionEventId: string): Record<string, unknown> {
  return { type: ANSWER_RETRY_EVENT, session_id: sessionId, speaker: "system", text: "Retry answer", metadata: { question_event_id: questionEventId } };
}

/**
 * What a session keeps of a bridge event: what was heard, what was taken for
 * a question and the answer given. Growing answers, status lines and
 * permissions stay on the screen only.
 */
export function keptEvent(event: BridgeEvent): InterviewSessionEvent | null {
  if (event.type !== "transcript" && event.type !== "question" && event.type !== "suggestion") return null;
  if (isPartial(event) || typeof event.text !== "string" || typeof event.occurred_at !== "string") return null;
  const speaker = typeof event.speaker === "string" && event.speaker !== "" ? event.speaker : "unknown";
  return { sequence: event.sequence, type: event.type, speaker, text: event.text, occurredAt: event.occurred_at };
}

/** How far from its end a scrolled list still counts as at its end, in pixels. */
const END_SLACK_PX = 24;

/** Whether a scrolled list shows its end. */
function atScrollEnd(scrollTop: number, clientHeight: number, scrollHeight: number): boolean {
  return scrollHeight - (scrollTop + clientHeight) <= END_SLACK_PX;
}

/**
 * Whether the conversation follows its end after a scroll: it starts again
 * once the end is in view, and stops only when the view moved back (the user
 * went up to re-read). Lines that grow or a box that shrinks move the end
 * away without moving the view back: the conversation keeps following.
 */
export function followsEnd(following: boolean, previousTop: number, scrollTop: number, clientHeight: number, scrollHeight: number): boolean {
  if (atScrollEnd(scrollTop, clientHeight, scrollHeight)) return true;
  return following && scrollTop >= previousTop;
}

function keptLine(event: InterviewSessionEvent, time: string): string {
  const who = event.type === "question" ? "Question" : event.type === "suggestion" ? "Suggested answer" : event.speaker;
  return `[${time}] ${who}: ${event.text.replace(/\r\n?/g, "\n")}`;
}

/**
 * A kept session as plain text: its title, when it ran, and one entry per
 * event in order. `time` writes an event's time (the page passes the local
 * clock time), `when` the session's start and end (the page passes the date
 * and time as its lists show them: the desktop's times carry nanoseconds).
 */
export function sessionText(transcript: InterviewSessionTranscript, time: (occurredAt: string) => string, when: (at: string) => string): string {
  const { session, events } = transcript;
  const ran = session.endedAt ? `${when(session.startedAt)} to ${when(session.endedAt)}` : `${when(session.startedAt)} (not ended)`;
  const lines = [session.title, ran, ""];
  for (const event of events) lines.push(keptLine(event, time(event.occurredAt)));
  if (session.full) lines.push("", "The saved transcript reached its size limit; later lines were not kept.");
  return `${lines.join("\n")}\n`;
}
