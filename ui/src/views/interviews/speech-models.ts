// The "Speech models" card of the device runtime view: which models are
// installed, downloading one with its progress and a Cancel, removing one,
// and adding a file the user already has. Its list is also the one the
// "Transcription model" select offers, so the two never disagree.
import { errorText } from "../../commands";
import { SPEECH_MODEL_POLL_MS, downloadActive, downloadFraction, downloadProgressLine, readSpeechModels, speechModelLabel, speechModelState, transcriptionChoices } from "../../logic/speech-models";
import type { SpeechModels } from "../../types";
import { $, button, byId, node } from "../../shell/dom";
import { speechModelsShown, workspaceLoaded } from "../../shell/events";
import { confirmAction, runOperation, showToast } from "../../shell/feedback";

let pollTimer: ReturnType<typeof setTimeout> | null = null;
let lastOutcome = "";

function modelRow(models: SpeechModels, index: number): HTMLElement {
  const entry = models.models[index]!;
  const busy = downloadActive(models.download);
  const row = node("div", "speech-model-row");
  row.dataset.model = entry.name;
  const text = node("div", "speech-model-text");
  text.append(node("strong", "", speechModelLabel(entry.name)), node("small", "muted", `${entry.file} · ${speechModelState(entry)}`));
  const actions = node("div", "toolbar");
  if (!entry.installed) {
    // The model being fetched says so; the others wait for it.
    const fetching = busy && models.download?.name === entry.name;
    const download = button(fetching ? "Downloading…" : entry.partialBytes > 0 ? "Resume" : "Download", "button ghost");
    download.disabled = busy;
    download.addEventListener("click", () => void downloadModel(entry.name, download));
    actions.append(download);
  } else {
    const remove = button("Remove", "button ghost danger");
    remove.disabled = entry.inUse || (busy && models.download?.name === entry.name);
    remove.addEventListener("click", () => void removeModel(entry.name, remove));
    actions.append(remove);
  }
  const add = button("Add a file…", "button ghost");
  add.addEventListener("click", () => void importModel(entry.name, entry.installed, add));
  actions.append(add);
  row.append(text, actions);
  return row;
}

/** The runtime form's select: the card's models, installed ones marked, an installed one chosen. */
function fillTranscriptionSelect(models: SpeechModels): void {
  const select = $<HTMLSelectElement>("#runtime-whisper");
  if (!select || models.models.length === 0) return;
  const { options, chosen } = transcriptionChoices(models, select.value);
  select.replaceChildren(
    ...options.map((choice) => {
      const option = node("option", "", choice.label);
      option.value = choice.value;
      option.dataset["installed"] = String(choice.installed);
      return option;
    }),
  );
  select.value = chosen;
}

/** Shows a list the desktop answered (here, and wherever else a download is offered), asking again while a download runs. */
export function showSpeechModels(value: unknown): void {
  const models = readSpeechModels(value);
  const list = $("#speech-model-list");
  if (!models || !list) return;
  speechModelsShown.send(models);
  fillTranscriptionSelect(models);
  byId("speech-model-folder").textContent = `Models folder: ${models.folder}`;
  list.replaceChildren(...models.models.map((_, index) => modelRow(models, index)));
  const progress = byId("speech-model-progress");
  const download = models.download;
  progress.hidden = download === null;
  if (download) {
    const line = downloadProgressLine(download);
    byId("speech-model-progress-line").textContent = line;
    const bar = byId<HTMLProgressElement>("speech-model-bar");
    const fraction = downloadFraction(download);
    bar.hidden = !downloadActive(download);
    if (fraction === null) bar.removeAttribute("value");
    else bar.value = fraction;
    byId("speech-model-cancel").hidden = download.state !== "running";
    progress.classList.toggle("failed", download.state === "failed");
    progress.classList.toggle("stalled", download.stalled);
    // Each outcome is said once, when it is first seen.
    const outcome = downloadActive(download) ? "" : `${download.name}:${download.state}:${download.message}`;
    if (outcome && lastOutcome && outcome !== lastOutcome) {
      if (download.state === "done") showToast(`Speech model ${download.name} installed`);
      else if (download.state === "failed") showToast(download.message, "error");
    }
    lastOutcome = outcome || lastOutcome || "started";
  }
  if (pollTimer !== null) clearTimeout(pollTimer);
  pollTimer = downloadActive(download) ? setTimeout(() => void refreshSpeechModels(), SPEECH_MODEL_POLL_MS) : null;
}

export async function refreshSpeechModels(): Promise<void> {
  await runOperation({
    ready: () => $("#speech-model-list") !== null,
    run: async (invoke) => showSpeechModels(await invoke("list_speech_models")),
    failed: (error) => {
      byId("speech-model-folder").textContent = `Speech models unavailable: ${errorText(error)}`;
    },
  });
}

async function downloadModel(name: string, trigger: HTMLButtonElement): Promise<void> {
  lastOutcome = "started";
  await runOperation({
    button: trigger,
    busy: "Starting…",
    keepBusy: true,
    run: async (invoke) => showSpeechModels(await invoke("download_speech_model", { name })),
    failed: (error) => `Could not download ${name}: ${errorText(error)}`,
  });
}

async function cancelDownload(): Promise<void> {
  await runOperation({
    button: byId<HTMLButtonElement>("speech-model-cancel"),
    busy: "Cancelling…",
    run: async (invoke) => showSpeechModels(await invoke("cancel_speech_model_download")),
    failed: (error) => `Could not cancel: ${errorText(error)}`,
  });
}

async function removeModel(name: string, trigger: HTMLButtonElement): Promise<void> {
  await runOperation({
    ready: () => confirmAction(`Remove speech model ${name}? It can be downloaded again.`, "Remove"),
    button: trigger,
    busy: "Removing…",
    keepBusy: true,
    run: async (invoke) => showSpeechModels(await invoke("remove_speech_model", { name })),
    done: `Speech model ${name} removed`,
    failed: (error) => `Could not remove ${name}: ${errorText(error)}`,
  });
}

async function importModel(name: string, installed: boolean, trigger: HTMLButtonElement): Promise<void> {
  await runOperation({
    // A file added over an installed model replaces it: the user says so first.
    ready: () => !installed || confirmAction(`Replace the installed speech model ${name} with another file?`, "Replace"),
    button: trigger,
    busy: "Checking…",
    run: async (invoke) => {
      const picked = await invoke("pick_speech_model_file");
      if (!picked) return false;
      showSpeechModels(await invoke("import_speech_model", { name, path: picked.path }));
      return true;
    },
    done: (added) => (added ? `Speech model ${name} added` : null),
    failed: (error) => `Speech model not added: ${errorText(error)}`,
  });
}

function wire(): void {
  byId("speech-model-cancel").addEventListener("click", () => void cancelDownload());
  workspaceLoaded.listen(() => void refreshSpeechModels());
}

wire();
