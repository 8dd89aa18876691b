// The live room's rules: how a runtime failure reads, how an answer is
// revealed, what each bridge event does, and which screenshot may load.
// No DOM here.
import { isObject, type BridgeEvent, type RuntimeStatus } from "../types";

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
  return { running: status.running, components: [...status.components], failures: status.failures.map(friendlyRuntimeFailure) };
}

/** A runtime answer read defensively; anything else is a stopped runtime. */
export function readRuntimeStatus(value: unknown): RuntimeStatus {
  if (!isObject(value)) return { running: false, components: [], failures: [] };
  const texts = (list: unknown) => (Array.isArray(list) ? list.filter((item): item is string => typeof item === "string") : []);
  return { running: value["running"] === true, components: texts(value["components"]), failures: texts(value["failures"]) };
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

export const REVEAL_INTERVAL_MS = 28;

/** The texts an answer shows, one after another, every REVEAL_INTERVAL_MS. */
export function revealSteps(text: string): string[] {
  const words = text.split(/\s+/).filter((word) => word !== "");
  if (words.length === 0) return [""];
  const step = Math.max(2, Math.ceil(words.length / 35));
  const steps: string[] = [];
  for (let shown = step; ; shown += step) {
    steps.push(words.slice(0, Math.min(shown, words.length)).join(" "));
    if (shown >= words.length) return steps;
  }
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
  /** The answer panel: thinking, or the text revealed word by word. */
  answer?: "thinking" | "reveal";
  runner?: string;
  /** Shows the alert in that tone, or hides it. */
  alert?: { text: string; tone: "error" | "warning" } | "hide";
  /** The screenshot to load, already checked. */
  screenshot?: string;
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
      return { caption: "Question detected · preparing a concise answer…", bubble: { speaker: "question", suggestion: false }, answer: "thinking" };
    case "suggestion":
      return { bubble: { speaker, suggestion: true }, answer: "reveal" };
    case "runner_status":
    case "error":
    case "action_result": {
      const warning = metadataField(event, "warning");
      if (event.type === "error" || (warning !== undefined && warning !== null && warning !== false && warning !== "")) {
        return { runner: text, alert: { text, tone: event.type === "error" ? "error" : "warning" } };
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
