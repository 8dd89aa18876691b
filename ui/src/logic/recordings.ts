// The live sessions' recordings as Settings shows them: their folder and
// size, which of them a deletion takes, and whether a session's own go when
// it stops (a choice of this device, off unless the user turns it on).
import { isObject, type RecordingsSummary } from "../types";

/** Local storage key of the choice to delete a session's recordings when it stops. */
export const DELETE_ON_STOP_KEY = "tovrin.recordings.deleteOnStop";

/** What "Delete recordings" offers: all of them, or those older than a week or a month. */
export const RECORDING_AGES: ReadonlyArray<{ days: 0 | 7 | 30; label: string }> = [
  { days: 0, label: "All recordings" },
  { days: 7, label: "Older than 7 days" },
  { days: 30, label: "Older than 30 days" },
];

export function readRecordingsSummary(value: unknown): RecordingsSummary | null {
  if (!isObject(value)) return null;
  const { folder, bytes, sessions } = value;
  if (typeof folder !== "string" || typeof bytes !== "number" || typeof sessions !== "number") return null;
  return { folder, bytes, sessions };
}

/** "0 B", "980 KB", "1.3 GB": decimal units, one decimal below ten. */
export function formatBytes(bytes: number): string {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const round = (n: number) => (unit === 0 || n >= 10 ? Math.round(n) : Math.round(n * 10) / 10);
  // 999,999 bytes round to 1000 KB: that is the next unit's 1.
  if (round(value) >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return `${round(value).toString()} ${units[unit]}`;
}

/** The line under the folder: how much the recordings take. */
export function recordingsSizeLine(summary: RecordingsSummary): string {
  const sessions = `${summary.sessions} session${summary.sessions === 1 ? "" : "s"}`;
  return `${formatBytes(summary.bytes)} in ${sessions}`;
}

/** The question a deletion asks first. */
export function deleteRecordingsQuestion(days: number): string {
  const which = days === 0 ? "every session's recordings" : `the recordings of sessions older than ${days} days`;
  return `Delete ${which}? The audio files cannot be recovered; transcripts already saved stay.`;
}
