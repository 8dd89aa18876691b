// The speech models card of the device runtime view, as pure text: what
// each offered model is, and a download's progress in bytes, rate and time
// left.
import { formatBytes } from "./recordings";
import { isObject, type SpeechModelDownload, type SpeechModelEntry, type SpeechModels } from "../types";

/** How often the card asks for a running download's progress: often enough for a bar that moves, rare enough to cost nothing. */
export const SPEECH_MODEL_POLL_MS = 500;

/** What each model name is, for the card's rows. */
const DESCRIPTIONS: Readonly<Record<string, string>> = {
  "tiny.en": "Tiny English — fastest",
  "base.en": "Base English",
  "small.en": "Small English — accurate",
};

/** "Tiny English — fastest", and for a quantised form the form after it: "Base English · q5_1". */
export function speechModelLabel(name: string): string {
  const [base = name, form] = name.split("-", 2);
  const described = DESCRIPTIONS[base] ?? base;
  return form ? `${described} · ${form}` : described;
}

/** The row's state: installed with its size, a part kept for resuming, or not installed. */
export function speechModelState(entry: SpeechModelEntry): string {
  if (entry.installed) return `Installed · ${formatBytes(entry.sizeBytes)}${entry.inUse ? " · In use" : ""}`;
  if (entry.partialBytes > 0) return `Not installed · ${formatBytes(entry.partialBytes)} downloaded, Download resumes`;
  return "Not installed";
}

/** "1:05", "12 s": the time left of a download. */
export function formatSecondsLeft(seconds: number): string {
  if (seconds < 60) return `${Math.max(0, Math.round(seconds))} s`;
  const minutes = Math.floor(seconds / 60);
  const rest = Math.round(seconds % 60);
  return `${minutes}:${String(rest).padStart(2, "0")} min`;
}

/** "base.en: 12 MB of 75 MB · 3.2 MB/s · 20 s left", or what holds it up. */
export function downloadProgressLine(download: SpeechModelDownload): string {
  if (download.state === "checking") return `Checking ${download.name}…`;
  if (download.state === "failed") return download.message;
  if (download.state === "cancelled") return `Download of ${download.name} cancelled; Download resumes it`;
  if (download.state === "done") return `${download.name} is installed`;
  const of = download.totalBytes === null ? "" : ` of ${formatBytes(download.totalBytes)}`;
  // Named: the card lists several models and the line sits below them all.
  const got = `${download.name}: ${formatBytes(download.receivedBytes)}${of}`;
  if (download.stalled) return `${got} · Stalled: the server sends nothing`;
  const rate = `${formatBytes(download.bytesPerSecond)}/s`;
  const left = download.secondsLeft === null ? "" : ` · ${formatSecondsLeft(download.secondsLeft)} left`;
  return `${got} · ${rate}${left}`;
}

/** The bar's fill, 0 to 1, or null when the size is not known. */
export function downloadFraction(download: SpeechModelDownload): number | null {
  if (download.totalBytes === null || download.totalBytes <= 0) return null;
  return Math.min(1, download.receivedBytes / download.totalBytes);
}

/** Whether the card should ask again for the progress. */
export function downloadActive(download: SpeechModelDownload | null): boolean {
  return download !== null && (download.state === "running" || download.state === "checking");
}

export function readSpeechModels(value: unknown): SpeechModels | null {
  if (!isObject(value) || typeof value.folder !== "string" || !Array.isArray(value.models)) return null;
  return value as unknown as SpeechModels;
}

interface TranscriptionChoice {
  value: string;
  label: string;
  installed: boolean;
}

/**
 * The "Transcription model" select from the card's own list: every model the
 * card offers, each marked installed or not, and the one chosen: the current
 * choice while it is installed, else the first installed model, else the
 * current choice as it is (the start then says the model is missing).
 */
export function transcriptionChoices(models: SpeechModels, current: string): { options: TranscriptionChoice[]; chosen: string } {
  const options = models.models.map((entry) => ({
    value: entry.name,
    label: entry.installed ? `${speechModelLabel(entry.name)} · installed` : `${speechModelLabel(entry.name)} · not installed`,
    installed: entry.installed,
  }));
  const installed = options.filter((option) => option.installed);
  const keep = installed.some((option) => option.value === current);
  const chosen = keep ? current : (installed[0]?.value ?? (options.some((option) => option.value === current) ? current : (options[0]?.value ?? current)));
  return { options, chosen };
}

/** What the live room offers for a smaller model to download, as the speech models list has it. */
export interface ModelDownloadOffer {
  /** The button's label; null while the download runs (its progress is the offer). */
  button: string | null;
  /** What the button does: start the download, or go on with the installed model. */
  action: "download" | "switch";
  /** Another model's download runs, and the desktop runs one at a time. */
  disabled: boolean;
  /** The download's progress or why it failed, shown in place; "" when there is none. */
  line: string;
  failed: boolean;
  /** The bar's fill while the download runs; null when its size is not known or it does not run. */
  fraction: number | null;
  running: boolean;
}

/**
 * The offer for `model`: Download it; its progress while it runs (this
 * model's, or another's that it waits for); the failure with Download again;
 * and once it is installed, Switch to it.
 */
export function modelDownloadOffer(model: string, models: SpeechModels | null): ModelDownloadOffer {
  const download = models?.download ?? null;
  const own = download !== null && download.name === model;
  const offer: ModelDownloadOffer = { button: `Download ${model}`, action: "download", disabled: false, line: "", failed: false, fraction: null, running: false };
  if (models?.models.some((entry) => entry.name === model && entry.installed)) {
    return { ...offer, button: `Switch to ${model}`, action: "switch", line: own && download.state === "done" ? downloadProgressLine(download) : "" };
  }
  if (download === null) return offer;
  if (!own) return downloadActive(download) ? { ...offer, disabled: true, line: downloadProgressLine(download) } : offer;
  if (downloadActive(download)) return { ...offer, button: null, line: downloadProgressLine(download), fraction: downloadFraction(download), running: true };
  return { ...offer, line: downloadProgressLine(download), failed: download.state === "failed" };
}
