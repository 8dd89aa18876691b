// The live room: the session's events as they arrive from the bridge, the
// session's start and stop, its permission toggles, and the record of it kept
// with its interview. The room belongs to the running session: a reload finds
// its way back to it, and opening another interview never stops or relabels it.
import { errorText } from "../../commands";
import { fetchJson } from "../../logic/fetch";
import { answerRetryEvent, bubbleHeader, bubbleStyle, captureReady, eventEffect, followsEnd, keptEvent, PERMISSIONS, permissionEvent, readRuntimeStatus, sessionTitle } from "../../logic/live";
import { formatWhen } from "../../logic/text";
import { randomUuid } from "../../logic/uuid";
import { modelDownloadOffer } from "../../logic/speech-models";
import type { BridgeEvent, Interview, RuntimeStatus, SpeechModels } from "../../types";
import { pollState, rewindPoll } from "../../shell/bridge";
import { API, invoke } from "../../shell/context";
import { byId, node } from "../../shell/dom";
import { bridgeCaughtUp, bridgeEvent, runtimeStatus, speechModelsShown, workspaceLoaded } from "../../shell/events";
import { confirmAction, runOperation, showToast } from "../../shell/feedback";
import { provideHook } from "../../shell/registry";
import { currentPlace, onViewChange, showView } from "../../shell/router";
import { lastRuntimeStatus, setRuntime } from "../../shell/runtime";
import { emitTelemetry } from "../../shell/telemetry";
import { workspace } from "../../shell/workspace";
import { contextInterviewId, showCandidateContext } from "./context";
import { startDeviceRuntime, stopDeviceRuntime } from "./device";
import { refreshSpeechModels, showSpeechModels } from "./speech-models";
import { showSavedSessions } from "./saved-sessions";
import { assistanceAllowed, session, type SessionMode } from "./session";
import { flushKept, keep, keptSaving, resetKeeping, startKeeping } from "./session-record";

const LIVE_CHECK_MS = 900;
const QUESTION_CAPTION = "Question detected · preparing a concise answer…";
const WAITING_CAPTION = "Waiting for speech…";
const EMPTY_ANSWER = "Suggestions from a connected reasoner appear here.";
/** A reasoning model thinks before its first words. */
const THINKING_ANSWER = "Thinking…";
const RUNNING_RUNNER = "Audio capture and answer engine are running.";

const MODES: Record<SessionMode, [string, string]> = {
  idle: ["Not recording", "Audio runtime is stopped"],
  starting: ["Starting…", "Checking audio and AI components"],
  active: ["Recording & assisting", "Listening for both speakers"],
  error: ["Capture problem", "Open Device Runtime for details"],
};

/** The answer panel and the captions around it, as the events left them. */
const answerState = {
  /** The bridge id of the newest question, whose answer the panel shows. */
  question: null as string | null,
  /** The words of that question, shown above its answer. */
  questionText: "",
  /** The question whose answer failed, while the panel offers Retry for it. */
  failed: null as string | null,
  /** The alert shown says an answer failed (the next answer ends it). */
  answerAlert: false,
  /** The runner line says an answer failed: it ends once the reasoner answers again. */
  runnerFailure: false,
  /** The last transcript caption, shown again once a question is answered. */
  lastCaption: WAITING_CAPTION,
};

const FOREIGN_RUNTIME = "The device runtime is running; stop it in Device runtime to start a session";

/**
 * A reload reads the running session again from the bridge's start. Until it
 * has read the newest event nothing is drawn: the lines wait off the page,
 * and the panel, the caption, the runner line and the alert take only what
 * the last event left them, once, when the reading is done. An earlier
 * question's answer never shows on the way, and a long session's
 * conversation is laid out once, not once per batch as it grows.
 */
const replay = {
  active: false,
  lines: document.createDocumentFragment(),
  caption: null as string | null,
  runner: null as string | null,
  /** The last alert's arguments (null: hidden), when an event changed it. */
  alert: undefined as Parameters<typeof showAlert> | undefined,
};

/** A runtime runs that is not this room's session (started elsewhere): Start is not offered. */
let foreignRuntime = false;

/** Why the running session is not being saved with its interview; null while it is, or has no interview. */
let unsavedReason: string | null = null;

function setSessionUi(mode: SessionMode | string, detail?: string): void {
  const known: SessionMode = mode in MODES ? (mode as SessionMode) : "idle";
  const [label, fallback] = MODES[known];
  const indicator = byId("session-indicator");
  indicator.dataset["mode"] = known;
  byId("session-state").textContent = label;
  byId("session-detail").textContent = detail ?? fallback;
  const start = byId<HTMLButtonElement>("session-button");
  start.textContent = session.active ? "Stop session" : known === "starting" ? "Starting…" : "Start session";
  start.disabled = known === "starting" || (!session.active && (!assistanceAllowed() || foreignRuntime));
  byId<HTMLInputElement>("session-title").disabled = session.active;
  drawRoom();
}

/** The smaller speech model the alert offers while transcription falls behind. */
let offeredModel: string | null = null;
/** With no smaller one installed: the smaller published model the alert offers to download. */
let offeredDownload: string | null = null;
/** The speech models as the desktop last listed them: the download offer's state. */
let shownModels: SpeechModels | null = null;
/** The download command is on its way. */
let startingDownload = false;
/** Why the desktop would not start the download, shown in place until the offer changes. */
let downloadRefusal = "";

function showAlert(text: string | null, tone: "error" | "warning" = "error", offer?: string, download?: string): void {
  if (replay.active) {
    replay.alert = [text, tone, offer, download];
    answerState.answerAlert = false;
    return;
  }
  // A session that is not being saved says so whenever no other alert stands.
  if (text === null && unsavedReason !== null && session.active) {
    text = `This session is not being saved: ${unsavedReason}`;
    tone = "warning";
  }
  const alert = byId("live-alert");
  alert.hidden = text === null;
  alert.textContent = text ?? "";
  alert.dataset["tone"] = tone;
  answerState.answerAlert = false;
  offeredModel = text !== null && offer !== undefined ? offer : null;
  const before = offeredDownload;
  offeredDownload = text !== null && offeredModel === null && download !== undefined ? download : null;
  if (offeredDownload !== before) downloadRefusal = "";
  drawModelOffer();
  // Where the download stands (or that the model is installed by now) is the desktop's to say.
  if (offeredDownload !== null && offeredDownload !== before && session.active) void refreshSpeechModels();
  layoutRoom();
}

/** The offer under the alert: Switch to the installed model, or Download one with its progress or failure in place. */
function drawModelOffer(): void {
  const holder = byId("model-offer");
  const trigger = byId<HTMLButtonElement>("model-switch");
  const line = byId("model-offer-line");
  const bar = byId<HTMLProgressElement>("model-offer-bar");
  holder.hidden = (offeredModel === null && offeredDownload === null) || !session.active;
  if (offeredDownload === null) {
    trigger.hidden = false;
    trigger.textContent = offeredModel === null ? "" : `Switch to ${offeredModel}`;
    line.textContent = "";
    line.hidden = true;
    bar.hidden = true;
    holder.classList.remove("failed");
    return;
  }
  const offer = modelDownloadOffer(offeredDownload, shownModels);
  const text = offer.line || (offer.action === "download" ? downloadRefusal : "");
  trigger.hidden = offer.button === null;
  trigger.textContent = offer.button ?? "";
  trigger.disabled = offer.disabled || startingDownload;
  line.textContent = text;
  line.hidden = text === "";
  bar.hidden = !offer.running;
  if (offer.fraction === null) bar.removeAttribute("value");
  else bar.value = offer.fraction;
  holder.classList.toggle("failed", offer.failed || (offer.line === "" && downloadRefusal !== "" && offer.action === "download"));
}

/** The offer's button: switch, or start the download the Speech models card would. */
function takeModelOffer(): void {
  if (offeredDownload === null) {
    if (offeredModel !== null) void switchModel(offeredModel);
    return;
  }
  if (modelDownloadOffer(offeredDownload, shownModels).action === "switch") void switchModel(offeredDownload);
  else void downloadOfferedModel(offeredDownload);
}

/** Starts the download through the same command and progress as the Speech models card, which shows it too. */
async function downloadOfferedModel(model: string): Promise<void> {
  if (!session.active || startingDownload) return;
  startingDownload = true;
  downloadRefusal = "";
  drawModelOffer();
  await runOperation({
    run: async (invoke) => showSpeechModels(await invoke("download_speech_model", { name: model })),
    failed: (error) => {
      downloadRefusal = `Could not download ${model}: ${errorText(error)}`;
      return downloadRefusal;
    },
    finally: () => {
      startingDownload = false;
      drawModelOffer();
    },
  });
}

/** The session goes on with the smaller model: the desktop restarts only the transcriber. */
async function switchModel(model: string): Promise<void> {
  if (!session.active) return;
  await runOperation({
    button: byId<HTMLButtonElement>("model-switch"),
    busy: "Switching…",
    run: async (invoke) => readRuntimeStatus(await invoke("switch_speech_model", { model })),
    done: (status) => {
      setRuntime(status);
      if (offeredModel === model || offeredDownload === model) showAlert(null);
      setRunner(`Transcription restarting with ${model}`);
      return `Transcription continues with ${model}`;
    },
    failed: (error) => `Could not switch the speech model: ${errorText(error)}`,
  });
}

function setCaption(text: string): void {
  if (replay.active) replay.caption = text;
  else byId("live-caption").textContent = text;
}

function shownCaption(): string {
  return replay.active && replay.caption !== null ? replay.caption : (byId("live-caption").textContent ?? "");
}

/** The question caption says an answer is on its way; once it is not, the last line heard shows again. */
function endQuestionCaption(): void {
  if (shownCaption() === QUESTION_CAPTION) setCaption(answerState.lastCaption);
}

function setRunner(text: string): void {
  answerState.runnerFailure = false;
  if (replay.active) replay.runner = text;
  else byId("runner-line").textContent = text;
}

type AnswerStyle = "empty" | "thinking" | "answer" | "failed";

/** What the answer panel shows, kept apart from the page so a replay draws it once. */
const panel = { text: EMPTY_ANSWER, style: "empty" as AnswerStyle, cut: null as string | null };

/** `cut`: why an answer ended before the engine finished it, said under it. */
function showAnswer(text: string, style: AnswerStyle, cut: string | null = null): void {
  panel.text = text;
  panel.style = style;
  panel.cut = cut;
  if (style !== "failed") answerState.failed = null;
  if (!replay.active) drawAnswer();
}

function showFailedAnswer(question: string, text: string): void {
  answerState.failed = question;
  showAnswer(`The answer failed: ${text}`, "failed");
}

/**
 * The panel as `panel` and the question say. A new question's answer starts
 * at its top, and as the answer grows the view stays where the reader is.
 */
function drawAnswer(): void {
  const answer = byId("answer");
  const question = byId("answer-question");
  const newQuestion = question.dataset["question"] !== (answerState.question ?? "");
  question.dataset["question"] = answerState.question ?? "";
  question.textContent = answerState.questionText;
  question.hidden = answerState.questionText === "" || panel.style === "empty";
  answer.textContent = panel.text;
  if (panel.cut !== null) answer.append(node("small", "answer-cut muted", `Cut short: ${panel.cut}`));
  answer.className = `answer ${panel.style}`;
  if (newQuestion || panel.style !== "answer") answer.scrollTop = 0;
  byId("answer-retry").hidden = panel.style !== "failed" || answerState.failed === null || !session.active;
  drawAnswerMore();
}

/** Where the answer is longer than its panel, the panel says so until the reader is at its end. */
function drawAnswerMore(): void {
  const answer = byId("answer");
  const more = byId("answer-more");
  const hidden = !(answer.scrollHeight - answer.scrollTop - answer.clientHeight > 2);
  if (more.hidden !== hidden) more.hidden = hidden;
}

/** What the room shows when no answer is on its way: the last answer stays; a wait or a failure ends. */
function settleAnswer(): void {
  if (panel.style === "thinking" || panel.style === "failed") showAnswer(EMPTY_ANSWER, "empty");
  endQuestionCaption();
  if (answerState.answerAlert) showAlert(null);
}

// ---- The conversation: it follows its end only while the user is there.

let followEnd = true;
let scrollQueued = false;
// Where the conversation last stood, as its scroll events and our own scrolls
// left it. A scroll event comes a frame late and one event stands for every
// move since: a scroll back by the user in the frame the room scrolled to the
// end must still read as a move back, not as no move from before the end.
let lastTop = 0;

function transcriptEl(): HTMLElement {
  return byId("transcript");
}

function showNewLines(show: boolean): void {
  byId("transcript-new-lines").hidden = !show;
}

function scrollToEnd(): void {
  const transcript = transcriptEl();
  transcript.scrollTop = transcript.scrollHeight;
  lastTop = transcript.scrollTop;
  followEnd = true;
  showNewLines(false);
}

/** After new lines: to the end once per frame while following, else the "New lines" button. */
function afterNewLines(): void {
  if (!followEnd) {
    showNewLines(true);
    return;
  }
  if (scrollQueued) return;
  scrollQueued = true;
  requestAnimationFrame(() => {
    scrollQueued = false;
    if (followEnd) scrollToEnd();
  });
}

function addBubble(event: BridgeEvent, speaker: string, suggestion: boolean): HTMLElement {
  const bubble = node("div", `bubble ${suggestion ? "suggestion" : bubbleStyle(speaker)}`);
  bubble.append(node("span", "bubble-header", bubbleHeader({ speaker, suggestion }, event.occurred_at)), node("p", "bubble-text", String(event.text ?? "")));
  if (replay.active) {
    replay.lines.append(bubble);
    return bubble;
  }
  const transcript = transcriptEl();
  // The empty state, when there, is the first child: no search of a long transcript.
  if (transcript.firstElementChild?.hasAttribute("data-empty")) transcript.firstElementChild.remove();
  transcript.append(bubble);
  afterNewLines();
  return bubble;
}

/**
 * The bubble of the answer the panel shows repeats it: during a session it
 * is not drawn (the panel is beside it). Once the panel moves on to the next
 * question, that bubble is the record of the answer and shows again.
 */
let panelBubble: HTMLElement | null = null;

function setPanelBubble(bubble: HTMLElement | null): void {
  panelBubble?.classList.remove("in-panel");
  panelBubble = bubble;
  bubble?.classList.add("in-panel");
}

function emptyTranscript(text: string): void {
  panelBubble = null;
  replay.lines.replaceChildren();
  transcriptEl().replaceChildren(node("p", "empty-state muted", text));
  transcriptEl().firstElementChild?.setAttribute("data-empty", "");
  lastTop = transcriptEl().scrollTop;
  followEnd = true;
  showNewLines(false);
}

// ---- Events.

/** Handles one event of the current session (or of "default"), in order. */
function consume(event: BridgeEvent): void {
  if (session.active && event.session_id === pollState.sessionId) keep(keptEvent(event));
  const effect = eventEffect(event, API);
  if (effect.caption !== undefined && event.type === "transcript") answerState.lastCaption = effect.caption;
  if (effect.caption !== undefined) setCaption(effect.caption);
  const bubble = effect.bubble ? addBubble(event, effect.bubble.speaker, effect.bubble.suggestion) : null;
  const text = String(event.text ?? "");
  // An event for an earlier question than the one waiting does not take the panel.
  const current = effect.question === undefined || answerState.question === null || effect.question === answerState.question;
  switch (effect.answer) {
    case "thinking":
      answerState.question = effect.question ?? null;
      answerState.questionText = text;
      setPanelBubble(null);
      showAnswer("Preparing your answer…", "thinking");
      break;
    case "reasoning":
      if (current) showAnswer(THINKING_ANSWER, "thinking");
      break;
    case "partial":
    case "final":
      // An answer is arriving: what said it failed or is pending is over.
      if (answerState.answerAlert) showAlert(null);
      if (answerState.runnerFailure) setRunner(RUNNING_RUNNER);
      if (current) {
        showAnswer(text, "answer", effect.cut ?? null);
        endQuestionCaption();
        if (bubble) setPanelBubble(bubble);
      }
      break;
    case "failed":
      if (current && effect.question !== undefined) {
        showFailedAnswer(effect.question, text);
        endQuestionCaption();
      }
      break;
    default:
      break;
  }
  if (effect.runner !== undefined) {
    setRunner(effect.runner);
    answerState.runnerFailure = effect.answer === "failed";
  }
  if (effect.alert === "hide") showAlert(null);
  else if (effect.alert) {
    showAlert(effect.alert.text, effect.alert.tone, effect.alert.offer, effect.alert.download);
    answerState.answerAlert = effect.answer === "failed";
  }
  if (effect.screenshot) {
    showScreenshot(effect.screenshot);
    byId("visual-context").hidden = false;
  }
}

/** The image exists only once a screenshot has come. */
function showScreenshot(address: string): void {
  let image = document.getElementById("screenshot") as HTMLImageElement | null;
  if (!image) {
    image = node("img");
    image.id = "screenshot";
    image.alt = "Latest requested screenshot";
    byId("screenshot-holder").append(image);
  }
  image.src = address;
}

async function postBridge(path: string, body: unknown): Promise<unknown> {
  return fetchJson(`${API}${path}`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
}

/** Asks the reasoner again for the answer that failed. */
async function retryAnswer(): Promise<void> {
  const question = answerState.failed;
  if (question === null || !session.active) return;
  const retry = byId<HTMLButtonElement>("answer-retry");
  // Disabled while the post runs, the button loses the focus: where it goes after is decided below.
  const focused = document.activeElement === retry;
  retry.disabled = true;
  try {
    await postBridge("/api/v1/events", answerRetryEvent(pollState.sessionId, question));
    answerState.question = question;
    showAnswer("Preparing your answer…", "thinking");
    setCaption(QUESTION_CAPTION);
    if (answerState.answerAlert) showAlert(null);
    if (answerState.runnerFailure) setRunner(RUNNING_RUNNER);
  } catch (error) {
    showToast(`Could not ask again: ${errorText(error)}`, "error");
  } finally {
    retry.disabled = false;
    // Retry gone, the focus goes where the user looks, to the answer that is coming; else back to Retry.
    if (focused) (retry.hidden ? byId("answer") : retry).focus();
  }
}

/**
 * Posts a toggle's change. The toggle shows only what the bridge took: when
 * the post fails, the toggle goes back.
 */
async function sendPermission(toggle: HTMLInputElement): Promise<void> {
  const key = toggle.dataset["permission"] ?? "";
  const enabled = toggle.checked;
  try {
    await postBridge("/api/v1/events", permissionEvent(pollState.sessionId, key, enabled));
  } catch {
    toggle.checked = !enabled;
    showToast("Bridge is not reachable", "error");
  }
}

function toggles(): HTMLInputElement[] {
  return Array.from(byId("permission-toggles").querySelectorAll<HTMLInputElement>("input[data-permission]"));
}

async function verifyLiveRuntime(): Promise<void> {
  if (!session.active) return;
  await runOperation({
    run: async (invoke) => {
      const status = readRuntimeStatus(await invoke("runtime_status"));
      setRuntime(status);
      if (!session.active) return;
      if (!captureReady(status) || status.failures.length > 0) {
        const failure = status.failures[0] ?? "Audio capture is not running";
        setSessionUi("error", failure);
        setRunner(`Capture unavailable: ${failure}`);
        showAlert(status.failures.length > 0 ? status.failures.join("; ") : "Audio capture stopped. Open Device Runtime and check permissions.");
      }
    },
    failed: () => {
      setSessionUi("error", "Runtime health check failed");
    },
  });
}

/** The session is over: what said an answer is coming ends with it, and its record is closed. */
function endSessionState(): void {
  finishReplay();
  const ended = pollState.sessionId;
  session.active = false;
  session.sessionInterview = null;
  unsavedReason = null;
  settleAnswer();
  showAlert(null);
  setCaption(WAITING_CAPTION);
  byId("answer-retry").hidden = true;
  setPanelBubble(null);
  void closeRecord(ended);
}

async function closeRecord(sessionId: string): Promise<void> {
  if (!keptSaving()) return;
  await flushKept();
  resetKeeping();
  if (!invoke) return;
  try {
    await invoke("end_interview_session", { sessionId });
  } catch {
    // The record stays without an end, as after a desktop that ended first.
  }
  if (session.activeInterview) void showSavedSessions(session.activeInterview);
}

async function stopSession(detail: string, after: SessionMode): Promise<void> {
  session.starting = true;
  setSessionUi("starting", detail);
  await stopDeviceRuntime({ quiet: true });
  endSessionState();
  session.starting = false;
  setSessionUi(after);
}

/** Starts a session, or stops the one running. */
async function newSession(): Promise<void> {
  if (session.starting) return;
  if (session.active) {
    await stopSession("Stopping local capture safely", "idle");
    setSessionUi("idle", keptSaving() || session.lastSaved ? "Session stopped; saved with its interview" : "Session stopped; transcript remains on screen");
    setRunner("Session stopped.");
    showToast("Live session stopped");
    return;
  }
  if (!assistanceAllowed() || foreignRuntime) return;
  session.starting = true;
  setSessionUi("starting");
  showAlert(null);
  const id = randomUuid();
  // Always a complete start, so every component gets the same session id.
  // The room's interview: the desktop reads its context switch and keeps it for a reload.
  const status = await startDeviceRuntime(id, { quiet: true, interviewId: session.activeInterview?.id ?? contextInterviewId() });
  if (!captureReady(status) || status.failures.length > 0) {
    session.starting = false;
    setSessionUi("error", status.failures[0] ?? "Audio capture did not start");
    showAlert(status.failures.length > 0 ? status.failures.join("; ") : "Audio capture did not start. Open Device Runtime to review permissions and devices.");
    return;
  }
  pollState.sessionId = id;
  // A new session's record starts from nothing queued (a record still closing keeps its own).
  if (!keptSaving()) resetKeeping();
  emptyTranscript("Listening…");
  answerState.question = null;
  answerState.questionText = "";
  showAnswer(EMPTY_ANSWER, "empty");
  answerState.lastCaption = WAITING_CAPTION;
  setCaption(WAITING_CAPTION);
  const title = byId<HTMLInputElement>("session-title").value || "Interview";
  try {
    await postBridge("/api/v1/sessions", { session_id: id, title });
  } catch {
    await stopDeviceRuntime({ quiet: true });
    session.active = false;
    session.starting = false;
    setSessionUi("error", "Bridge is not reachable");
    setRunner("Bridge is not reachable.");
    showToast("Bridge is not reachable", "error");
    return;
  }
  session.active = true;
  session.sessionInterview = session.activeInterview;
  session.lastSaved = false;
  session.starting = false;
  setSessionUi("active");
  setRunner(RUNNING_RUNNER);
  showToast("Live session started");
  emitTelemetry("interview_session_started", { assistancePermitted: session.activeInterview?.assistancePermitted ?? true });
  setTimeout(() => void verifyLiveRuntime(), LIVE_CHECK_MS);
  void beginRecord(id, title);
}

/** Begins the session's record with its interview; without one the session is not saved. */
async function beginRecord(sessionId: string, title: string): Promise<void> {
  const interview = session.sessionInterview;
  if (!interview || !invoke) return;
  const saved = await startKeeping({ sessionId, interviewId: interview.id, title });
  session.lastSaved = saved === null;
  if (saved === null || !session.active || pollState.sessionId !== sessionId) return;
  unsavedReason = saved;
  showAlert(`This session is not being saved: ${saved}`, "warning");
}

// ---- The room: which interview it shows, and the session it belongs to.

/** Shows an interview's title, meta and permissions in the room's heading. */
function showInterview(interview: Interview | null, title?: string): void {
  byId("live-title").textContent = interview?.title ?? title ?? "Live room";
  byId("live-meta").textContent = interview
    ? [interview.company, interview.role, formatWhen(interview.startsAt)].filter((part) => part).join(" · ")
    : "Speaker-separated transcript and concise answer support.";
}

/** Whether the room shows an interview other than the one whose session runs. */
function viewingOther(): boolean {
  return session.active && session.activeInterview !== null && session.sessionInterview !== null && session.activeInterview.id !== session.sessionInterview.id;
}

/** The room as the session and the open interview leave it. */
function drawRoom(): void {
  const other = viewingOther();
  byId("other-interview").hidden = !other;
  if (other) {
    byId("other-interview-line").textContent = `A live session of “${session.sessionInterview?.title ?? "another interview"}” is running. It keeps running while you look at this interview.`;
  }
  byId("live-grid").hidden = other;
  byId<HTMLButtonElement>("session-button").hidden = other;
  byId("session-indicator").hidden = other;
  layoutRoom();
}

/** Opens the room of an interview. During a session, another interview is shown beside it, never in its place. */
export function openLiveRoom(interview: Interview): void {
  session.activeInterview = interview;
  const permitted = interview.assistancePermitted === true;
  showInterview(interview);
  if (!session.active) byId<HTMLInputElement>("session-title").value = sessionTitle(interview);
  const own = !session.active || session.sessionInterview?.id === interview.id;
  for (const toggle of toggles()) {
    if (own && session.active) continue;
    // Another interview's room never changes the running session's grants.
    if (!session.active) toggle.checked = false;
    toggle.disabled = !permitted || !invoke || (session.active && !own);
  }
  if (!session.active) setRunner(permitted ? "Ready when the device runtime connects." : "Live assistance is disabled for this interview.");
  showCandidateContext(interview);
  showView("live", "interview");
  if (session.active) setSessionUi(byId("session-indicator").dataset["mode"] === "error" ? "error" : "active", byId("session-detail").textContent ?? undefined);
  else
    setSessionUi(
      "idle",
      foreignRuntime ? "The device runtime is running; stop it in Device runtime to start a session" : permitted ? "Ready to start local capture" : "Live assistance is disabled for this interview",
    );
  void showSavedSessions(interview);
}

function returnToSession(): void {
  const interview = session.sessionInterview;
  if (!interview) return;
  openLiveRoom(interview);
  // The button is gone with the other interview: the focus goes to the session's answer.
  byId("answer").focus();
}

/**
 * A running runtime's session, found again after a reload (or a restarted
 * page process): the room takes it back with its title and Stop, and reads
 * its events again from the bridge.
 */
async function adoptRunningSession(sessionId: string, interviewId: string | null): Promise<void> {
  if (session.active || session.starting) return;
  session.active = true;
  session.adopting = true;
  pollState.sessionId = sessionId;
  resetKeeping();
  beginReplay();
  rewindPoll();
  emptyTranscript("Reading the session again…");
  showAnswer(EMPTY_ANSWER, "empty");
  const find = (id: string) => workspace.interviews.find((item) => item.id === id) ?? null;
  // The desktop names the interview its start was given: the room is known even before its record began.
  let interview: Interview | null = interviewId ? find(interviewId) : null;
  let title = interview ? sessionTitle(interview) : "Interview";
  if (invoke) {
    try {
      const kept = await invoke("read_interview_session", { sessionId });
      title = kept.session.title;
      interview ??= find(kept.session.interviewId);
    } catch {
      // No record yet (a reload before it began, or its beginning failed): it begins below.
    }
  }
  session.adopting = false;
  session.sessionInterview = interview;
  session.activeInterview = interview;
  showInterview(interview, title);
  byId<HTMLInputElement>("session-title").value = title;
  for (const toggle of toggles()) toggle.disabled = !invoke;
  setRunner(RUNNING_RUNNER);
  // The card, and the interview a later Start names, with that interview's switch.
  showCandidateContext(interview);
  showView("live", "interview");
  setSessionUi("active", "Session resumed after a reload");
  if (interview) {
    void showSavedSessions(interview);
    // Begins the record, or takes it up again; the bridge's replay hands over what it missed.
    void beginRecord(sessionId, title);
  }
}

/** The panel starts empty and stays as it is until the reading is done (see `replay`). */
function beginReplay(): void {
  finishReplay();
  answerState.question = null;
  answerState.questionText = "";
  answerState.failed = null;
  answerState.lastCaption = WAITING_CAPTION;
  showAnswer(EMPTY_ANSWER, "empty");
  replay.active = true;
}

/** The reading reached the bridge's newest event: the room shows what the events left, once. */
function finishReplay(): void {
  if (!replay.active) return;
  replay.active = false;
  if (replay.lines.firstChild) {
    transcriptEl().replaceChildren(replay.lines);
    afterNewLines();
  }
  drawAnswer();
  if (replay.caption !== null) setCaption(replay.caption);
  if (replay.runner !== null) setRunner(replay.runner);
  if (replay.alert !== undefined) {
    const answerAlert = answerState.answerAlert;
    showAlert(...replay.alert);
    answerState.answerAlert = answerAlert;
  }
  replay.caption = null;
  replay.runner = null;
  replay.alert = undefined;
}

/** Each status: a runtime of some session puts the room into it; one that stopped ends it. */
function followRuntime(status: RuntimeStatus): void {
  const sessionId = status.sessionId ?? null;
  foreignRuntime = status.running && !session.active && (sessionId === null || sessionId === "default");
  if (status.running && sessionId && sessionId !== "default" && !session.active && !session.starting && workspaceReady) {
    void adoptRunningSession(sessionId, status.interviewId ?? null);
    return;
  }
  if (!status.running && status.failures.length === 0 && session.active && !session.starting && !session.adopting) {
    // Stopped elsewhere (the device runtime view, after it asked): the session ended with it.
    endSessionState();
    setSessionUi("idle", "The device runtime stopped, so the session ended");
    return;
  }
  if (status.failures.length > 0 && session.active) setSessionUi("error", "Audio capture needs attention");
  else if (!session.active && !session.starting) {
    const detail = byId("session-detail").textContent ?? "";
    if (foreignRuntime) setSessionUi("idle", FOREIGN_RUNTIME);
    else if (detail === FOREIGN_RUNTIME) setSessionUi("idle", assistanceAllowed() ? "Ready to start local capture" : "Live assistance is disabled for this interview");
    else setSessionUi(byId("session-indicator").dataset["mode"] ?? "idle", detail);
  }
}

let workspaceReady = false;

// ---- Layout: while a session is in view, the room fills the window.

const ROOM_MIN_HEIGHT = 300;
/**
 * The strip under the room kept for toasts and the assistant button (a toast
 * is about 42 px, 16 px above the edge; the button 52 px, 20 px above it): the
 * room may then take the width up to the window's right edge.
 */
const ROOM_FOOT = 80;

function layoutRoom(): void {
  const compact = session.active && currentPlace().view === "live" && !viewingOther();
  document.body.classList.toggle("live-compact", compact);
  const grid = byId("live-grid");
  if (!compact) {
    grid.style.removeProperty("--room-height");
    // Out of the session the panel is as high as its answer: no "more below" stays.
    drawAnswerMore();
    return;
  }
  const main = grid.closest<HTMLElement>(".main");
  if (!main) return;
  const top = grid.getBoundingClientRect().top - main.getBoundingClientRect().top + main.scrollTop;
  const height = Math.max(ROOM_MIN_HEIGHT, main.clientHeight - top - ROOM_FOOT);
  grid.style.setProperty("--room-height", `${Math.floor(height)}px`);
  drawAnswerMore();
}

function clearTranscript(): void {
  const saved = keptSaving() || session.lastSaved;
  if (session.active && !saved) {
    void confirmAction("This session is not being saved. Clear the conversation from the screen anyway? It cannot be brought back.", "Clear").then((clear) => {
      if (clear) emptyTranscript("Cleared from the screen.");
    });
    return;
  }
  emptyTranscript(saved ? "Cleared from the screen; the session stays saved with its interview." : "Cleared from the screen.");
}

function drawToggles(): void {
  byId("permission-toggles").replaceChildren(
    ...PERMISSIONS.map(({ key, label, critical }) => {
      const holder = node("label", critical ? "toggle critical" : "toggle");
      const box = node("input");
      box.type = "checkbox";
      box.setAttribute("role", "switch");
      box.dataset["permission"] = key;
      box.disabled = !invoke;
      box.addEventListener("change", () => void sendPermission(box));
      holder.append(box, node("span", "", label));
      return holder;
    }),
  );
}

function wire(): void {
  drawToggles();
  byId("session-button").addEventListener("click", () => void newSession());
  byId("transcript-clear").addEventListener("click", () => clearTranscript());
  byId("answer-retry").addEventListener("click", () => void retryAnswer());
  byId("answer").addEventListener("scroll", () => drawAnswerMore(), { passive: true });
  byId("model-switch").addEventListener("click", () => takeModelOffer());
  speechModelsShown.listen((models) => {
    shownModels = models;
    if (offeredDownload !== null) drawModelOffer();
  });
  byId("return-to-session").addEventListener("click", () => returnToSession());
  byId("transcript-new-lines").addEventListener("click", () => {
    scrollToEnd();
    // The button is gone: the focus goes to the conversation it brought to its end.
    transcriptEl().focus({ preventScroll: true });
  });
  const transcript = transcriptEl();
  transcript.addEventListener("scroll", () => {
    const top = transcript.scrollTop;
    const movedBack = top < lastTop;
    followEnd = followsEnd(followEnd, lastTop, top, transcript.clientHeight, transcript.scrollHeight);
    lastTop = top;
    // Following, the end is kept in view as the box and the lines change; a
    // small step back near the end is left where the user put it.
    if (followEnd && !movedBack) afterNewLines();
    else if (followEnd) showNewLines(false);
  });
  bridgeEvent.listen(consume);
  bridgeCaughtUp.listen(() => finishReplay());
  runtimeStatus.listen(({ status }) => followRuntime(status));
  workspaceLoaded.listen(() => {
    const first = !workspaceReady;
    workspaceReady = true;
    // The interview of a running session is known only once the workspace is.
    if (first) followRuntime(lastRuntimeStatus());
  });
  onViewChange(() => requestAnimationFrame(() => layoutRoom()));
  window.addEventListener("resize", () => layoutRoom());
  setSessionUi("idle");
}

wire();

provideHook("openLiveRoom", openLiveRoom);
