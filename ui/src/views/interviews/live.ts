// The live room: the session's events as they arrive from the bridge, the
// session's start and stop, and its permission toggles.
import { fetchJson } from "../../logic/fetch";
import { bubbleHeader, bubbleStyle, captureReady, eventEffect, PERMISSIONS, permissionEvent, readRuntimeStatus, REVEAL_INTERVAL_MS, revealSteps, sessionTitle } from "../../logic/live";
import { formatWhen } from "../../logic/text";
import { randomUuid } from "../../logic/uuid";
import type { BridgeEvent, Interview } from "../../types";
import { pollState } from "../../shell/bridge";
import { API, invoke } from "../../shell/context";
import { byId, node } from "../../shell/dom";
import { bridgeEvent, runtimeStatus } from "../../shell/events";
import { runOperation, showToast } from "../../shell/feedback";
import { provideHook } from "../../shell/registry";
import { showView } from "../../shell/router";
import { setRuntime } from "../../shell/runtime";
import { emitTelemetry } from "../../shell/telemetry";
import { contextInterviewId, showCandidateContext } from "./context";
import { startDeviceRuntime, stopDeviceRuntime } from "./device";
import { assistanceAllowed, session, type SessionMode } from "./session";

const LIVE_CHECK_MS = 900;

const MODES: Record<SessionMode, [string, string]> = {
  idle: ["Not recording", "Audio runtime is stopped"],
  starting: ["Starting…", "Checking audio and AI components"],
  active: ["Recording & assisting", "Listening for both speakers"],
  error: ["Capture problem", "Open Device Runtime for details"],
};

function setSessionUi(mode: SessionMode | string, detail?: string): void {
  const known: SessionMode = mode in MODES ? (mode as SessionMode) : "idle";
  const [label, fallback] = MODES[known];
  const indicator = byId("session-indicator");
  indicator.dataset["mode"] = known;
  byId("session-state").textContent = label;
  byId("session-detail").textContent = detail ?? fallback;
  const start = byId<HTMLButtonElement>("session-button");
  start.textContent = session.active ? "Stop session" : known === "starting" ? "Starting…" : "Start session";
  start.disabled = known === "starting" || !assistanceAllowed();
}

function showAlert(text: string | null, tone: "error" | "warning" = "error"): void {
  const alert = byId("live-alert");
  alert.hidden = text === null;
  alert.textContent = text ?? "";
  alert.dataset["tone"] = tone;
}

function setRunner(text: string): void {
  byId("runner-line").textContent = text;
}

function stopReveal(): void {
  if (session.answerTimer !== null) clearInterval(session.answerTimer);
  session.answerTimer = null;
}

function showAnswer(text: string, style: "empty" | "thinking" | "answer"): void {
  const answer = byId("answer");
  answer.textContent = text;
  answer.className = `answer ${style}`;
}

/** Shows an answer word by word: a few words at once, then more every 28 ms. */
function renderAnswerProgressively(text: string): void {
  stopReveal();
  const steps = revealSteps(text);
  let shown = 0;
  showAnswer(steps[0] ?? "", "answer");
  if (steps.length <= 1) return;
  session.answerTimer = setInterval(() => {
    shown += 1;
    showAnswer(steps[shown] ?? "", "answer");
    if (shown >= steps.length - 1) stopReveal();
  }, REVEAL_INTERVAL_MS);
}

let scrollQueued = false;

/** Scrolls the transcript to its end once per frame, however many bubbles came. */
function scrollTranscript(): void {
  if (scrollQueued) return;
  scrollQueued = true;
  requestAnimationFrame(() => {
    scrollQueued = false;
    const transcript = byId("transcript");
    transcript.scrollTop = transcript.scrollHeight;
  });
}

function addBubble(event: BridgeEvent, speaker: string, suggestion: boolean): void {
  const transcript = byId("transcript");
  // The empty state, when there, is the first child: no search of a long transcript.
  if (transcript.firstElementChild?.hasAttribute("data-empty")) transcript.firstElementChild.remove();
  const bubble = node("div", `bubble ${suggestion ? "suggestion" : bubbleStyle(speaker)}`);
  bubble.append(node("span", "bubble-header", bubbleHeader({ speaker, suggestion }, event.occurred_at)), node("p", "bubble-text", String(event.text ?? "")));
  transcript.append(bubble);
  scrollTranscript();
}

/** Handles one event of the current session (or of "default"), in order. */
function consume(event: BridgeEvent): void {
  const effect = eventEffect(event, API);
  if (effect.caption !== undefined) byId("live-caption").textContent = effect.caption;
  if (effect.bubble) addBubble(event, effect.bubble.speaker, effect.bubble.suggestion);
  if (effect.answer === "thinking") {
    stopReveal();
    showAnswer("Preparing your answer…", "thinking");
  } else if (effect.answer === "reveal") {
    renderAnswerProgressively(String(event.text ?? ""));
  }
  if (effect.runner !== undefined) setRunner(effect.runner);
  if (effect.alert === "hide") showAlert(null);
  else if (effect.alert) showAlert(effect.alert.text, effect.alert.tone);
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

async function stopSession(detail: string, after: SessionMode): Promise<void> {
  session.starting = true;
  setSessionUi("starting", detail);
  await stopDeviceRuntime();
  session.active = false;
  session.starting = false;
  setSessionUi(after);
}

/** Starts a session, or stops the one running. */
async function newSession(): Promise<void> {
  if (!assistanceAllowed() || session.starting) return;
  if (session.active) {
    await stopSession("Stopping local capture safely", "idle");
    setSessionUi("idle", "Session stopped; transcript remains on screen");
    setRunner("Session stopped.");
    showToast("Live session stopped");
    return;
  }
  session.starting = true;
  setSessionUi("starting");
  showAlert(null);
  const id = randomUuid();
  // Always a complete start, so every component gets the same session id.
  const status = await startDeviceRuntime(id, contextInterviewId());
  if (!captureReady(status) || status.failures.length > 0) {
    session.starting = false;
    setSessionUi("error", status.failures[0] ?? "Audio capture did not start");
    showAlert(status.failures.length > 0 ? status.failures.join("; ") : "Audio capture did not start. Open Device Runtime to review permissions and devices.");
    return;
  }
  pollState.sessionId = id;
  byId("transcript").replaceChildren();
  stopReveal();
  showAnswer("Suggestions from a connected reasoner appear here.", "empty");
  const title = byId<HTMLInputElement>("session-title").value || "Interview";
  try {
    await postBridge("/api/v1/sessions", { session_id: id, title });
  } catch {
    await stopDeviceRuntime();
    session.active = false;
    session.starting = false;
    setSessionUi("error", "Bridge is not reachable");
    setRunner("Bridge is not reachable.");
    showToast("Bridge is not reachable", "error");
    return;
  }
  session.active = true;
  session.starting = false;
  setSessionUi("active");
  setRunner("Audio capture and answer engine are running.");
  showToast("Live session started");
  emitTelemetry("interview_session_started", { assistancePermitted: session.activeInterview?.assistancePermitted ?? true });
  setTimeout(() => void verifyLiveRuntime(), LIVE_CHECK_MS);
}

/** Opens the room of an interview. */
export function openLiveRoom(interview: Interview): void {
  session.activeInterview = interview;
  const permitted = interview.assistancePermitted === true;
  byId("live-title").textContent = interview.title;
  byId("live-meta").textContent = [interview.company, interview.role, formatWhen(interview.startsAt)].filter((part) => part).join(" · ");
  byId<HTMLInputElement>("session-title").value = sessionTitle(interview);
  for (const toggle of toggles()) {
    // A switch unticked here must not leave its grant behind in a running session.
    if (toggle.checked && session.active) {
      toggle.checked = false;
      void sendPermission(toggle);
    }
    toggle.checked = false;
    toggle.disabled = !permitted || !invoke;
  }
  setRunner(permitted ? "Ready when the device runtime connects." : "Live assistance is disabled for this interview.");
  showCandidateContext(interview);
  showView("live", "interview");
  if (!permitted && session.active) {
    void stopSession("Stopping assistance because this interview does not permit it", "idle").then(() => setSessionUi("idle", "Live assistance is disabled for this interview"));
    return;
  }
  if (session.active) setSessionUi("active");
  else setSessionUi("idle", permitted ? "Ready to start local capture" : "Live assistance is disabled for this interview");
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
  byId("transcript-clear").addEventListener("click", () => byId("transcript").replaceChildren());
  bridgeEvent.listen(consume);
  runtimeStatus.listen(({ status }) => {
    if (status.failures.length > 0 && session.active) setSessionUi("error", "Audio capture needs attention");
  });
  setSessionUi("idle");
}

wire();

provideHook("openLiveRoom", openLiveRoom);
