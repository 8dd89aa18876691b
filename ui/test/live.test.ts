// The live room's and the interview views' rules.
import { describe, expect, it } from "vitest";
import { storedInterview } from "./fixtures";
import { dateBlock, filterSchedule, interviewCounts, interviewDetail, interviewInput, runtimeConfig, upcomingInterviews, withSetupAlerts } from "../src/logic/interviews";
import {
  answerRetryEvent,
  followsEnd,
  bubbleHeader,
  captureChoice,
  captureReady,
  eventEffect,
  friendlyRuntimeFailure,
  keptEvent,
  sessionText,
  healthOf,
  permissionEvent,
  readRuntimeStatus,
  screenshotUrl,
  sessionTitle,
} from "../src/logic/live";
import { formatWhen } from "../src/logic/text";
import type { BridgeEvent, Interview, WorkspaceRecord } from "../src/types";

const API = "http://127.0.0.1:18765";

describe("friendly runtime failures", () => {
  const SCREEN = "Screen Recording is not enabled for Tovrin Capture. Open Screen Recording, enable ‘Tovrin Capture’, then fully quit and reopen Tovrin.";
  const MICROPHONE = "Microphone access is not enabled for Tovrin Capture. Open Microphone privacy settings, enable ‘Tovrin Capture’, then fully quit and reopen Tovrin.";
  const NO_SOUND = "No sound server (PulseAudio or PipeWire) is running, so Tovrin cannot capture audio. Start your session's sound server, then start the runtime again.";
  const READY = "Tovrin Capture did not become ready within 30 seconds. The helper was stopped automatically; check macOS Screen Recording and Microphone permissions before retrying.";

  it.each([
    ["macOS source-separated capture: Screen Recording permission denied", SCREEN],
    ["capture:  SCREEN   recording\npermission DENIED by the user", SCREEN],
    ["Microphone permission denied", MICROPHONE],
    ["capture: Microphone permission is not authorized (status 2)", MICROPHONE],
    ["Tovrin Capture did not become ready within 30 seconds; no runtime was left running", READY],
    ["", "The local runtime stopped before it became ready."],
    [" \n\t ", "The local runtime stopped before it became ready."],
    ["  transcription:\n  model   missing  ", "transcription: model missing"],
    // No sound server: said so, with the raw cause after it.
    ["FFmpeg source-separated capture: pa_context_connect() failed: Connection refused", `${NO_SOUND} (FFmpeg source-separated capture: pa_context_connect() failed: Connection refused)`],
    ["capture: PulseAudio is not reachable: Connection refused", `${NO_SOUND} (capture: PulseAudio is not reachable: Connection refused)`],
    // A sound server that answers but refuses is another matter.
    ["FFmpeg source-separated capture: pa_context_connect() failed: Access denied", "FFmpeg source-separated capture: pa_context_connect() failed: Access denied"],
  ])("%j reads %j", (text, friendly) => {
    expect(friendlyRuntimeFailure(text)).toBe(friendly);
  });

  it("cuts any other text to its first 420 characters, never inside a character", () => {
    expect(friendlyRuntimeFailure("x".repeat(500))).toBe("x".repeat(420));
    const emoji = friendlyRuntimeFailure("😀".repeat(421));
    expect(Array.from(emoji)).toHaveLength(420);
    expect(emoji).toBe("😀".repeat(420));
  });
});

describe("what a session keeps and how it reads as text", () => {
  const at = "2026-03-10T12:00:00Z";
  const bridge = (type: string, extra: Partial<BridgeEvent> = {}): BridgeEvent => ({
    type,
    session_id: "s",
    speaker: "interviewer",
    text: "Why Rust?",
    occurred_at: at,
    metadata: {},
    sequence: 7,
    ...extra,
  });

  it.each([
    ["a transcript line", bridge("transcript"), { sequence: 7, type: "transcript", speaker: "interviewer", text: "Why Rust?", occurredAt: at }],
    ["a question", bridge("question", { speaker: "" }), { sequence: 7, type: "question", speaker: "unknown", text: "Why Rust?", occurredAt: at }],
    ["a final answer", bridge("suggestion", { speaker: "system", metadata: { question_event_id: "q1" } }), { sequence: 7, type: "suggestion", speaker: "system", text: "Why Rust?", occurredAt: at }],
    ["a growing answer", bridge("suggestion", { metadata: { partial: true, question_event_id: "q1" } }), null],
    ["a status line", bridge("runner_status"), null],
    ["an error", bridge("error"), null],
    ["a permission", bridge("permission"), null],
  ])("%s", (_, given, kept) => {
    expect(keptEvent(given)).toEqual(kept);
  });

  it("writes the title, when it ran and each event in order, with the size limit said", () => {
    const transcript = {
      session: { id: "s", interviewId: "i", title: "Acme — Engineer", startedAt: "2026-03-10T11:59:00Z", endedAt: null, eventCount: 3, lastSequence: 9, full: true },
      events: [
        { sequence: 1, type: "transcript", speaker: "interviewer", text: "Tell me\r\nabout it", occurredAt: "2026-03-10T12:00:01Z" },
        { sequence: 2, type: "question", speaker: "question", text: "What went wrong?", occurredAt: "2026-03-10T12:00:02Z" },
        { sequence: 3, type: "suggestion", speaker: "system", text: "The queue filled.", occurredAt: "2026-03-10T12:00:03Z" },
      ],
    };
    expect(
      sessionText(
        transcript,
        (iso) => iso.slice(11, 19),
        (iso) => `on ${iso.slice(0, 16)}`,
      ),
    ).toBe(
      [
        "Acme — Engineer",
        "on 2026-03-10T11:59 (not ended)",
        "",
        "[12:00:01] interviewer: Tell me\nabout it",
        "[12:00:02] Question: What went wrong?",
        "[12:00:03] Suggested answer: The queue filled.",
        "",
        "The saved transcript reached its size limit; later lines were not kept.",
        "",
      ].join("\n"),
    );
    // The desktop's times, to the nanosecond, read as the page's dates.
    const ended = { ...transcript, session: { ...transcript.session, startedAt: "2026-12-17T22:14:36.312218595+00:00", endedAt: "2026-12-17T22:44:01.000000001+00:00", full: false }, events: [] };
    expect(
      sessionText(
        ended,
        (iso) => iso,
        (iso) => formatWhen(iso, "en-GB"),
      ),
    ).toBe(`Acme — Engineer\n${formatWhen("2026-12-17T22:14:36Z", "en-GB")} to ${formatWhen("2026-12-17T22:44:01Z", "en-GB")}\n\n`);
  });

  it.each([
    ["at the very end", false, 0, 600, 400, 1000, true],
    ["a few pixels short of the end", false, 0, 580, 400, 1000, true],
    ["a list shorter than its box", false, 0, 0, 400, 300, true],
    ["moved back a line from the end", true, 600, 540, 400, 1000, false],
    ["at the top of a long list", true, 200, 0, 400, 5000, false],
    ["with lines grown under a still view", true, 600, 600, 400, 1400, true],
    ["in a box that shrank", true, 600, 600, 250, 1000, true],
    ["not following, lines grown under it", false, 300, 300, 400, 1400, false],
    ["not following, moved down short of the end", false, 300, 500, 400, 1400, false],
  ])("the conversation %s: follows its end: %s", (_, following, previous, top, height, scroll, follows) => {
    expect(followsEnd(following, previous, top, height, scroll)).toBe(follows);
  });

  it("asks the reasoner again for one question, by its event id", () => {
    expect(answerRetryEvent("s-1", "q-9")).toEqual({ type: "answer_retry", session_id: "s-1", speaker: "system", text: "Retry answer", metadata: { question_event_id: "q-9" } });
  });
});

function interview(id: string, startsAt: string, status = "scheduled", extra: Partial<Interview> = {}): Interview {
  return storedInterview({ id, title: `Interview ${id}`, startsAt, status, ...extra });
}

describe("interview counts and lists", () => {
  const now = new Date("2026-03-10T12:00:00Z");
  const list = [
    interview("past", "2026-03-09T12:00:00Z", "completed"),
    interview("now", "2026-03-10T12:00:00Z", "preparing"),
    interview("edge", "2026-03-17T12:00:00Z", "ready"),
    interview("late", "2026-03-17T12:00:01Z"),
    interview("off", "2026-03-11T12:00:00Z", "cancelled"),
    interview("bad", "not a date"),
  ];

  it("counts the next 7 days, those needing attention and the completed ones", () => {
    expect(interviewCounts(list, now)).toEqual({ upcoming: 2, preparing: 3, completed: 1 });
    expect(interviewCounts([], now)).toEqual({ upcoming: 0, preparing: 0, completed: 0 });
  });

  it("lists upcoming interviews soonest first, cancelled and past ones left out", () => {
    expect(upcomingInterviews([...list].reverse(), now).map((item) => item.id)).toEqual(["now", "edge", "late"]);
  });

  it("filters the schedule by text, status and favourites, in the chosen order", () => {
    const items = [
      interview("a", "2026-03-12T00:00:00Z", "scheduled", { title: "Beta", company: "Acme", updatedAt: "2026-02-01T00:00:00Z" }),
      interview("b", "2026-03-11T00:00:00Z", "ready", { title: "Alpha", notes: "ACME panel", favorite: true, updatedAt: "2026-01-01T00:00:00Z" }),
      interview("c", "2026-03-13T00:00:00Z", "scheduled", { title: "Gamma", stage: "system-design" }),
    ];
    const ids = (filter: Partial<Parameters<typeof filterSchedule>[1]>) => filterSchedule(items, { query: "", status: "", sort: "due", favouritesOnly: false, ...filter }).map((item) => item.id);
    expect(ids({})).toEqual(["b", "a", "c"]);
    expect(ids({ query: " acme " })).toEqual(["b", "a"]);
    expect(ids({ query: "system-design" })).toEqual(["c"]);
    expect(ids({ status: "scheduled", sort: "title" })).toEqual(["a", "c"]);
    expect(ids({ favouritesOnly: true })).toEqual(["b"]);
    expect(ids({ sort: "updated" })).toEqual(["a", "b", "c"]);
  });

  it("draws the date block and the detail line, empty parts left out", () => {
    expect(dateBlock("not a date")).toEqual({ day: "—", month: "DATE" });
    expect(dateBlock("")).toEqual({ day: "—", month: "DATE" });
    const block = dateBlock("2026-03-05T12:00:00Z", "en-US");
    expect(block.day).toBe(String(new Date("2026-03-05T12:00:00Z").getDate()).padStart(2, "0"));
    expect(block.month).toBe("MAR");
    const item = interview("d", "2026-03-05T12:00:00Z", "scheduled", { company: "Acme", stage: "system-design", durationMinutes: 60 });
    expect(interviewDetail(item, () => "Thu 5 Mar")).toBe("Acme · Thu 5 Mar · system design · 60 min");
  });

  it("builds a save input from a stored interview with overrides", () => {
    const stored = interview("e", "2026-03-05T12:00:00Z", "ready", { favorite: true, assistancePermitted: true });
    expect(interviewInput(stored, { favorite: false })).toEqual({
      id: "e",
      title: "Interview e",
      company: "",
      role: "",
      stage: "technical",
      startsAt: "2026-03-05T12:00:00Z",
      durationMinutes: 45,
      timezone: "UTC",
      meetingUrl: "",
      status: "ready",
      notes: "",
      assistancePermitted: true,
      favorite: false,
    });
  });

  it("titles a session by company and role, falling back to Interview and the title", () => {
    expect(sessionTitle({ title: "Loop", company: "Acme", role: "SRE" })).toBe("Acme — SRE");
    expect(sessionTitle({ title: "Loop", company: "", role: "" })).toBe("Interview — Loop");
  });
});

function connector(type: string, status = "connected", enabled = true): WorkspaceRecord {
  return {
    id: `c-${type}`,
    kind: "connector",
    title: type,
    subtitle: "",
    status,
    dueAt: null,
    reference: "",
    tags: [],
    notes: "",
    metadata: { connectorType: type },
    enabled,
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    archivedAt: null,
  };
}

describe("set-up alerts", () => {
  const desktop = [{ id: "n1", entityKind: "interview", entityId: "i1", title: "Soon", detail: "", severity: "info", dueAt: "" }];
  const ids = (connectors: WorkspaceRecord[]) => withSetupAlerts(desktop, connectors).map((item) => item.id);

  it.each([
    ["no connectors: the AI alert first", [], ["setup-ai", "setup-application", "n1"]],
    ["a ready Google connector", [connector("google")], ["setup-ai", "n1"]],
    ["a ready Gemini connector", [connector("gemini")], ["setup-application", "n1"]],
    ["both kinds ready", [connector("linkedin"), connector("codex")], ["n1"]],
    ["connectors not ready count for nothing", [connector("google", "configured"), connector("openai", "connected", false)], ["setup-ai", "setup-application", "n1"]],
  ])("%s", (_, connectors, expected) => {
    expect(ids(connectors)).toEqual(expected);
  });

  it("marks both as urgent connector set-up", () => {
    const [first] = withSetupAlerts([], []);
    expect(first).toMatchObject({ entityKind: "connector_setup", severity: "urgent", title: "AI features need your provider" });
  });
});

function event(type: string, extra: Partial<BridgeEvent> = {}): BridgeEvent {
  return { type, session_id: "s", speaker: "interviewer", text: "Tell me about yourself", occurred_at: "2026-03-10T12:00:00Z", metadata: {}, sequence: 1, ...extra };
}

describe("the event table", () => {
  it.each([
    ["transcript", event("transcript"), { caption: "interviewer: Tell me about yourself", bubble: { speaker: "interviewer", suggestion: false } }],
    ["session", event("session", { speaker: "system" }), { bubble: { speaker: "system", suggestion: false } }],
    ["question", event("question"), { caption: "Question detected · preparing a concise answer…", bubble: { speaker: "question", suggestion: false }, answer: "thinking" }],
    [
      "question with its id",
      { ...event("question"), id: "q1" } as BridgeEvent,
      { caption: "Question detected · preparing a concise answer…", bubble: { speaker: "question", suggestion: false }, answer: "thinking", question: "q1" },
    ],
    ["suggestion", event("suggestion", { speaker: "system" }), { bubble: { speaker: "system", suggestion: true }, answer: "final" }],
    [
      "suggestion of a question",
      event("suggestion", { speaker: "system", metadata: { question_event_id: "q1" } }),
      { bubble: { speaker: "system", suggestion: true }, answer: "final", question: "q1" },
    ],
    ["growing suggestion", event("suggestion", { metadata: { partial: true, question_event_id: "q1" } }), { answer: "partial", question: "q1" }],
    ["partial not true", event("suggestion", { speaker: "system", metadata: { partial: "yes" } }), { bubble: { speaker: "system", suggestion: true }, answer: "final" }],
    ["a reasoning model thinking", event("suggestion", { text: "Thinking…", metadata: { partial: true, thinking: true, question_event_id: "q1" } }), { answer: "reasoning", question: "q1" }],
    ["thinking not true", event("suggestion", { metadata: { partial: true, thinking: "yes", question_event_id: "q1" } }), { answer: "partial", question: "q1" }],
    [
      "an answer cut short",
      event("suggestion", { speaker: "system", text: "I was…", metadata: { question_event_id: "q1", cut: "Chat completions stream wrote no new words for 20 s" } }),
      { bubble: { speaker: "system", suggestion: true }, answer: "final", question: "q1", cut: "Chat completions stream wrote no new words for 20 s" },
    ],
    [
      "a cut that says nothing",
      event("suggestion", { speaker: "system", metadata: { question_event_id: "q1", cut: 7 } }),
      { bubble: { speaker: "system", suggestion: true }, answer: "final", question: "q1" },
    ],
    [
      "failed answer",
      event("error", { text: "Answer engine timed out", metadata: { question_event_id: "q1" } }),
      { runner: "Answer engine timed out", alert: { text: "Answer engine timed out", tone: "error" }, answer: "failed", question: "q1" },
    ],
    ["error naming no question", event("error", { text: "x", metadata: { question_event_id: "" } }), { runner: "x", alert: { text: "x", tone: "error" } }],
    ["runner ready", event("runner_status", { text: "Runner READY" }), { runner: "Runner READY", alert: "hide" }],
    ["runner recovered", event("action_result", { text: "capture recovered" }), { runner: "capture recovered", alert: "hide" }],
    ["runner other", event("runner_status", { text: "loading model" }), { runner: "loading model" }],
    ["runner warning", event("runner_status", { text: "ready but slow", metadata: { warning: true } }), { runner: "ready but slow", alert: { text: "ready but slow", tone: "warning" } }],
    [
      "transcription behind, a smaller model installed",
      event("runner_status", { text: "Transcription is 7 s behind", metadata: { warning: true, backlog_seconds: 7, smaller_model: "base.en-q5_1" } }),
      { runner: "Transcription is 7 s behind", alert: { text: "Transcription is 7 s behind", tone: "warning", offer: "base.en-q5_1" } },
    ],
    [
      "transcription behind, a smaller model to download",
      event("runner_status", { text: "Transcription is 30 s behind", metadata: { warning: true, backlog_seconds: 30, download_model: "base.en-q5_1" } }),
      { runner: "Transcription is 30 s behind", alert: { text: "Transcription is 30 s behind", tone: "warning", download: "base.en-q5_1" } },
    ],
    [
      "transcription behind, an installed model and one to download: the installed one",
      event("runner_status", { text: "behind", metadata: { warning: true, smaller_model: "tiny.en", download_model: "base.en-q5_1" } }),
      { runner: "behind", alert: { text: "behind", tone: "warning", offer: "tiny.en" } },
    ],
    ["an error naming a model to download", event("error", { text: "x", metadata: { download_model: "base.en" } }), { runner: "x", alert: { text: "x", tone: "error" } }],
    ...[
      ["a path", "../models/x"],
      ["a hidden name", ".x"],
      ["no text", ""],
      ["a number", 3],
    ].map(
      ([what, model]) =>
        [
          `transcription behind, the model named is ${String(what)}`,
          event("runner_status", { text: "behind", metadata: { warning: true, smaller_model: model, download_model: model } }),
          { runner: "behind", alert: { text: "behind", tone: "warning" } },
        ] as const,
    ),
    ["an error naming a model", event("error", { text: "x", metadata: { smaller_model: "base.en" } }), { runner: "x", alert: { text: "x", tone: "error" } }],
    ["error", event("error", { text: "capture is ready again" }), { runner: "capture is ready again", alert: { text: "capture is ready again", tone: "error" } }],
    ["screenshot", event("screenshot", { metadata: { url: "/api/v1/screenshots/shot-1.png" } }), { screenshot: `${API}/api/v1/screenshots/shot-1.png` }],
    ["screenshot elsewhere", event("screenshot", { metadata: { url: "@evil.example/x.png" } }), {}],
    ["permission", event("permission"), {}],
    ["action request", event("action_request"), {}],
    ["unknown", event("something"), {}],
  ])("%s", (_, given, effect) => {
    expect(eventEffect(given, API)).toEqual(effect);
  });

  it("loads screenshots only from the bridge's own screenshot route", () => {
    expect(screenshotUrl(API, "/api/v1/screenshots/a_b-c.1.png")).toBe(`${API}/api/v1/screenshots/a_b-c.1.png`);
    for (const url of [
      "@evil.example/x.png",
      "//evil.example/api/v1/screenshots/x.png",
      "https://evil.example/api/v1/screenshots/x.png",
      "/api/v1/screenshots/../events",
      "/api/v1/screenshots/..",
      "/api/v1/screenshots/.",
      "/api/v1/screenshots/a/b.png",
      "/api/v1/screenshots/a%2f..%2fb.png",
      "/api/v1/screenshots/",
      "/api/v1/events",
      "/api/v1/screenshots/x.png?y",
      " /api/v1/screenshots/x.png",
      42,
      null,
    ]) {
      expect(screenshotUrl(API, url), String(url)).toBeNull();
    }
  });

  it("heads a bubble with the speaker and local time, a suggestion with its own title", () => {
    expect(bubbleHeader({ speaker: "candidate", suggestion: false }, "2026-03-10T12:00:00Z", "en-GB")).toMatch(/^candidate · \d\d:\d\d:\d\d$/);
    expect(bubbleHeader({ speaker: "candidate", suggestion: false }, "garbage")).toBe("candidate");
    expect(bubbleHeader({ speaker: "system", suggestion: true }, "2026-03-10T12:00:00Z")).toBe("Suggested answer");
  });

  it("posts a permission as the bridge expects it", () => {
    expect(permissionEvent("s-1", "browser_submit", false)).toEqual({
      type: "permission",
      session_id: "s-1",
      speaker: "system",
      text: "browser_submit:disabled",
      metadata: { permission: "browser_submit", enabled: false },
    });
  });
});

describe("runtime health", () => {
  const status = { running: true, components: ["FFmpeg source-separated capture", "transcription"], failures: ["codex reasoner: not signed in"] };

  it("reads each row as Running, Failed or Stopped", () => {
    expect(healthOf("capture", status)).toBe("Running");
    expect(healthOf("transcription", status)).toBe("Running");
    expect(healthOf("reasoner", status)).toBe("Failed");
    expect(healthOf("reasoner", { running: false, components: [], failures: [] })).toBe("Stopped");
  });

  it("keeps a start's notes on the candidate context, and has none when none were said", () => {
    const note = "Resume cv.pdf not used: it took too long to read";
    expect(readRuntimeStatus({ running: true, components: ["codex reasoner"], failures: [], sessionId: "s", contextNotes: [note, 7] })).toEqual({
      running: true,
      components: ["codex reasoner"],
      failures: [],
      sessionId: "s",
      interviewId: null,
      contextNotes: [note],
    });
    expect(readRuntimeStatus({ running: true, components: [], failures: [], contextNotes: [] })).not.toHaveProperty("contextNotes");
  });

  it("has a ready capture only while running with a capture component", () => {
    expect(captureReady(status)).toBe(true);
    expect(captureReady({ ...status, running: false })).toBe(false);
    expect(captureReady({ running: true, components: ["transcription"], failures: [] })).toBe(false);
  });

  it.each([
    ["macos", "macos", "macOS ScreenCaptureKit"],
    ["linux", "macos", "Tovrin Capture (PulseAudio)"],
    ["windows", "ffmpeg", "macOS ScreenCaptureKit"],
    ["", "ffmpeg", "macOS ScreenCaptureKit"],
  ])("starts capture on %j with %s, the helper named %j", (os, value, helperLabel) => {
    expect(captureChoice(os)).toEqual({ value, helperLabel });
  });

  it("sends the API base URL only for the API engine, and null for an empty model", () => {
    const form = {
      capture: "ffmpeg",
      whisperModel: "base.en",
      reasoner: "codex",
      model: "",
      baseUrl: "https://api.openai.com/v1",
      browserControl: true,
      cdpUrl: "http://127.0.0.1:9222",
      microphoneDevice: "mic",
      systemDevice: "",
    };
    expect(runtimeConfig(form, "")).toEqual({ ...form, sessionId: "default", model: null, baseUrl: null });
    expect(runtimeConfig({ ...form, reasoner: "openai", model: "gpt-5.4-mini" }, "s-1")).toMatchObject({ sessionId: "s-1", model: "gpt-5.4-mini", baseUrl: "https://api.openai.com/v1" });
  });
});
