// The device-runtime view: the form that starts and stops the live-session
// components through the desktop, and the health rows.
import { errorText } from "../../commands";
import { ENGINES, runtimeConfig, type RuntimeForm } from "../../logic/interviews";
import { captureChoice, friendlyRuntimeFailure, healthOf, readRuntimeStatus } from "../../logic/live";
import type { LiveSettings, RuntimeStatus } from "../../types";
import { invoke } from "../../shell/context";
import { byId } from "../../shell/dom";
import { runtimeStatus, surfaceDetected, workspaceLoaded } from "../../shell/events";
import { confirmAction, runOperation, showToast } from "../../shell/feedback";
import { deleteRecordingsOnStop } from "../../shell/recordings";
import { lastRuntimeStatus, setRuntime, showRuntimeMessage } from "../../shell/runtime";
import { showView } from "../../shell/router";
import { pollState } from "../../shell/bridge";
import { session } from "./session";

const input = (id: string) => byId<HTMLInputElement>(id);
const select = (id: string) => byId<HTMLSelectElement>(id);

/** Shows only the fields the chosen capture, engine and browser control use. */
function syncRuntimeFields(): void {
  const reasoner = select("runtime-reasoner").value;
  byId("base-url-field").hidden = reasoner !== "openai";
  byId("first-words-field").hidden = reasoner !== "openai";
  byId("cdp-field").hidden = !input("runtime-browser").checked;
  const ffmpeg = select("runtime-capture").value === "ffmpeg";
  byId("microphone-field").hidden = !ffmpeg;
  byId("system-field").hidden = !ffmpeg;
  byId("runtime-guidance").textContent = ENGINES[reasoner]?.guidance ?? "";
}

/** The fast model of the chosen engine, then the fields it uses. */
function selectFastRuntimeModel(): void {
  input("runtime-model").value = ENGINES[select("runtime-reasoner").value]?.model ?? "";
  syncRuntimeFields();
}

function runtimeForm(): RuntimeForm {
  return {
    capture: select("runtime-capture").value,
    whisperModel: select("runtime-whisper").value,
    reasoner: select("runtime-reasoner").value,
    model: input("runtime-model").value,
    baseUrl: input("runtime-base-url").value,
    browserControl: input("runtime-browser").checked,
    cdpUrl: input("runtime-cdp").value,
    microphoneDevice: input("runtime-microphone").value,
    systemDevice: input("runtime-system").value,
  };
}

/**
 * The engine, model and address the desktop keeps across restarts (or its
 * defaults from the AI connector set up). Until they are in, a change of the
 * form is not saved: the connectors' preselection must not overwrite them.
 */
let liveSettingsLoaded = false;
/**
 * The user saved an engine (or changed one here). Until then the engine,
 * model and address are the desktop's defaults from the AI connector set
 * up, asked again after each load: a provider connected later is what a
 * first Start uses, at its own address.
 */
let engineChosen = false;

/** Why a start with the form's engine would find no API key, said beside the address. */
function showKeyMissing(reason: string | null | undefined): void {
  const line = byId("runtime-key-missing");
  line.textContent = reason ?? "";
  line.hidden = !reason;
}

/** The saved transcription model, offered even before the speech models list names it. */
function applyWhisperModel(model: string): void {
  const choice = select("runtime-whisper");
  if (!Array.from(choice.options).some((option) => option.value === model)) {
    // Once the list is drawn its options are the models there are; a saved one not among them is gone.
    if (Array.from(choice.options).some((option) => option.dataset["installed"] !== undefined)) return;
    const option = document.createElement("option");
    option.value = model;
    option.textContent = model;
    choice.append(option);
  }
  choice.value = model;
}

function applyLiveSettings(settings: LiveSettings): void {
  engineChosen = settings.stored;
  const choice = select("runtime-reasoner");
  if (settings.reasoner !== "" && Array.from(choice.options).some((option) => option.value === settings.reasoner)) {
    choice.value = settings.reasoner;
    // A connector that names no model: its engine's fast model, as a change of the engine gives.
    input("runtime-model").value = settings.model ?? (settings.stored ? "" : (ENGINES[settings.reasoner]?.model ?? ""));
    if (settings.baseUrl) input("runtime-base-url").value = settings.baseUrl;
    input("runtime-first-words").value = settings.firstWordsSeconds === undefined ? "" : String(settings.firstWordsSeconds);
    // The connectors' preselection leaves a choice the desktop answered.
    choice.dataset["kept"] = "true";
  }
  if (settings.whisperModel) applyWhisperModel(settings.whisperModel);
  showKeyMissing(settings.keyMissing);
  syncRuntimeFields();
}

// Only the newest answer is applied: a slow one must not undo a later load's.
let asked = 0;

async function loadLiveSettings(): Promise<void> {
  const ticket = ++asked;
  await runOperation({
    run: async (invoke) => {
      const settings = await invoke("get_live_settings");
      if (ticket === asked && !(engineChosen && liveSettingsLoaded)) applyLiveSettings(settings);
    },
    failed: () => undefined, // the form keeps its defaults
    finally: () => {
      liveSettingsLoaded = true;
    },
  });
}

// Saves run one after another, each reading the form when its turn comes:
// three quick changes must not land out of order and keep an older form.
let saving: Promise<unknown> = Promise.resolve();

/** `engine`: the change was to the engine's fields, which are the user's choice from now on. */
function saveLiveSettings(engine = true): void {
  if (!liveSettingsLoaded) return;
  if (engine) {
    engineChosen = true;
    select("runtime-reasoner").dataset["kept"] = "true";
  }
  saving = saving.then(() =>
    runOperation({
      run: async (invoke) => {
        const form = runtimeForm();
        const firstWords = input("runtime-first-words").value.trim();
        const firstWordsSeconds = firstWords === "" ? null : Math.round(Number(firstWords));
        // A transcription model alone leaves the engine to the connectors' defaults (reasoner "").
        const settings = engineChosen
          ? { reasoner: form.reasoner, model: form.model === "" ? null : form.model, baseUrl: form.baseUrl === "" ? null : form.baseUrl, whisperModel: form.whisperModel, firstWordsSeconds }
          : { reasoner: "", model: null, baseUrl: null, whisperModel: form.whisperModel, firstWordsSeconds };
        const saved = await invoke("save_live_settings", { settings });
        showKeyMissing(engineChosen ? saved.keyMissing : null);
      },
      failed: (error) => `Could not keep the answer engine settings: ${errorText(error)}`,
    }),
  );
}

const HEALTH_ROWS = ["capture", "transcription", "reasoner"] as const;

/** The view's part of showing a status: state, buttons, tile and health rows. */
function showStatus(status: RuntimeStatus): void {
  byId("runtime-state").textContent = status.running ? "Running" : "Stopped";
  byId("runtime-state").classList.toggle("running", status.running);
  byId<HTMLButtonElement>("runtime-start").disabled = status.running || !invoke;
  byId<HTMLButtonElement>("runtime-stop").disabled = !status.running || !invoke;
  byId("count-runtime").textContent = status.running ? "On" : "Off";
  for (const row of HEALTH_ROWS) {
    const cell = byId(`health-${row}`);
    const health = healthOf(row, status);
    cell.textContent = health;
    cell.classList.toggle("healthy", health === "Running");
    cell.classList.toggle("failed", health === "Failed");
  }
}

const STOPPED: RuntimeStatus = { running: false, components: [], failures: [] };

/** `quiet`: the caller says the outcome itself (a session's start or stop), so success shows no toast of its own. */
interface RuntimeCallOptions {
  quiet?: boolean;
}

/**
 * Starts the chosen components for a session; resolves with the status shown.
 * Without the desktop nothing is shown and the answer says why.
 */
export async function startDeviceRuntime(sessionId = pollState.sessionId, options: RuntimeCallOptions & { interviewId?: string | undefined } = {}): Promise<RuntimeStatus> {
  let outcome: RuntimeStatus = { ...STOPPED, failures: ["Desktop runtime is unavailable"] };
  await runOperation({
    run: async (invoke) => {
      const start = byId<HTMLButtonElement>("runtime-start");
      start.disabled = true;
      showRuntimeMessage("Starting local components…");
      const config = runtimeConfig(runtimeForm(), sessionId);
      const interviewId = options.interviewId;
      const status = readRuntimeStatus(await invoke("start_runtime", interviewId ? { config, interviewId } : { config }));
      const labels = status.components.length > 0 ? `: ${status.components.join(", ")}` : "";
      setRuntime(status, `Device runtime started${labels}.`);
      // One outcome: a component that failed is what the status line shows,
      // and the toast says the same, never a success beside it.
      const failures = lastRuntimeStatus().failures;
      const contextNotes = status.contextNotes ?? [];
      if (failures.length > 0) showToast(`Runtime issue: ${failures.join("; ")}`, "error");
      else if (status.running) {
        // A resume left out is said even when the caller says the outcome.
        if (contextNotes.length > 0) showToast(`Started without part of the candidate context: ${contextNotes.join("; ")}`, "warning");
        else if (!options.quiet) showToast("Device runtime started");
      } else showToast("No runtime component was selected", "warning");
      outcome = lastRuntimeStatus();
    },
    failed: (error) => {
      const detail = friendlyRuntimeFailure(errorText(error));
      setRuntime({ running: false, components: [], failures: [detail] }, `Could not start runtime: ${detail}`);
      // The failure line stands in for the message while a failure is shown.
      showRuntimeMessage(`Could not start runtime: ${detail}`);
      showToast(`Runtime could not start: ${detail}`, "error");
      outcome = lastRuntimeStatus();
    },
  });
  return outcome;
}

export async function stopDeviceRuntime(options: RuntimeCallOptions = {}): Promise<RuntimeStatus> {
  let outcome: RuntimeStatus = { ...STOPPED };
  await runOperation({
    run: async (invoke) => {
      const status = readRuntimeStatus(await invoke("stop_runtime", deleteRecordingsOnStop() ? { deleteRecordings: true } : {}));
      setRuntime(status, "Device runtime stopped cleanly.");
      if (!options.quiet) showToast("Device runtime stopped");
      outcome = lastRuntimeStatus();
    },
    failed: (error) => {
      const message = errorText(error);
      showRuntimeMessage(`Could not stop runtime: ${message}`);
      showToast(`Runtime could not stop: ${message}`, "error");
      outcome = { ...lastRuntimeStatus(), failures: [message] };
    },
  });
  return outcome;
}

async function openPermission(kind: "screen" | "microphone"): Promise<void> {
  await runOperation({
    run: async (invoke) => {
      await invoke("open_system_permission", { kind });
    },
    done: kind === "screen" ? "Opened macOS Screen Recording privacy settings. Restart Tovrin after enabling it." : "Opened macOS Microphone privacy settings. Restart Tovrin after enabling it.",
    failed: (error) => errorText(error),
  });
}

function wire(): void {
  select("runtime-reasoner").addEventListener("change", () => {
    const choice = select("runtime-reasoner");
    if (choice.dataset["preselected"] === "true" && !engineChosen) {
      // The connection status line named the ready engine: its model and address are the desktop's to fill in.
      delete choice.dataset["preselected"];
      selectFastRuntimeModel();
      void loadLiveSettings();
      return;
    }
    delete choice.dataset["preselected"];
    selectFastRuntimeModel();
    saveLiveSettings();
  });
  input("runtime-model").addEventListener("change", () => saveLiveSettings());
  input("runtime-base-url").addEventListener("change", () => saveLiveSettings());
  select("runtime-whisper").addEventListener("change", () => saveLiveSettings(false));
  // A provider connected or checked since: a first Start uses it.
  workspaceLoaded.listen(() => {
    if (liveSettingsLoaded && !engineChosen) void loadLiveSettings();
  });
  input("runtime-first-words").addEventListener("change", () => saveLiveSettings());
  select("runtime-capture").addEventListener("change", () => syncRuntimeFields());
  input("runtime-browser").addEventListener("change", () => syncRuntimeFields());
  // A start stops the running set first: a live session would end with it.
  byId("runtime-start").addEventListener(
    "click",
    () =>
      void (async () => {
        if (session.active && !(await confirmAction("A live session is running. Starting the device runtime again ends that session. Continue?", "Start again"))) return;
        await startDeviceRuntime();
      })(),
  );
  byId("runtime-stop").addEventListener(
    "click",
    () =>
      void (async () => {
        if (session.active && !(await confirmAction("A live session is running. Stopping the device runtime ends that session. Continue?", "Stop"))) return;
        await stopDeviceRuntime();
      })(),
  );
  byId("runtime-connections").addEventListener("click", () => showView("connectors", "interview"));
  byId("permission-screen").addEventListener("click", () => void openPermission("screen"));
  byId("permission-microphone").addEventListener("click", () => void openPermission("microphone"));
  byId("runtime-form").addEventListener("submit", (event) => event.preventDefault());
  runtimeStatus.listen(({ status }) => showStatus(status));
  // The operating system's privacy panes exist on macOS alone.
  surfaceDetected.listen((platform) => {
    byId("macos-permissions").hidden = platform.os !== "macos";
    const choice = captureChoice(platform.os);
    const capture = select("runtime-capture");
    const helper = capture.querySelector<HTMLOptionElement>('option[value="macos"]');
    if (helper) helper.textContent = choice.helperLabel;
    if (choice.value !== "macos" && capture.value === "macos") {
      capture.value = choice.value;
      syncRuntimeFields();
    }
  });
  selectFastRuntimeModel();
  showStatus(lastRuntimeStatus());
  void loadLiveSettings();
}

wire();
