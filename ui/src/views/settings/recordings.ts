// The recordings card of Settings: where the live sessions' audio lies and
// how much it takes, deleting it on request (never while a session runs),
// and the opt-in to delete a session's recordings when it stops.
import { errorText } from "../../commands";
import { RECORDING_AGES, deleteRecordingsQuestion, readRecordingsSummary, recordingsSizeLine } from "../../logic/recordings";
import { $, button, byId, node } from "../../shell/dom";
import { runtimeStatus } from "../../shell/events";
import { confirmAction, runOperation, showToast } from "../../shell/feedback";
import { lastRuntimeStatus } from "../../shell/runtime";
import { deleteRecordingsOnStop, setDeleteRecordingsOnStop } from "../../shell/recordings";

/** The desktop's own refusal, said before asking rather than after. */
const SESSION_RUNS = "Stop the live session before deleting recordings";

/** While the runtime runs the desktop deletes nothing: the button says why instead of asking. */
function showDeleteState(): void {
  const remove = $<HTMLButtonElement>("#recordings-delete");
  const line = $("#recordings-delete-note");
  if (!remove || !line || remove.getAttribute("aria-busy") === "true") return;
  const running = lastRuntimeStatus().running;
  remove.disabled = running;
  line.hidden = !running;
}

runtimeStatus.listen(showDeleteState);

export function recordingsCardElement(): HTMLElement {
  const card = node("section", "card recordings-card");
  card.id = "recordings-card";
  const header = node("header", "card-header");
  header.append(node("h3", "", "Recordings"));
  const folder = node("p", "muted");
  folder.id = "recordings-folder";
  folder.textContent = "Reading the recordings folder…";
  const size = node("p");
  size.id = "recordings-size";
  const ageLabel = node("label");
  const age = node("select", "field");
  age.id = "recordings-age";
  for (const choice of RECORDING_AGES) {
    const option = node("option", "", choice.label);
    option.value = String(choice.days);
    age.append(option);
  }
  ageLabel.append(node("span", "", "Which recordings"), age);
  const remove = button("Delete recordings", "button danger");
  remove.id = "recordings-delete";
  remove.addEventListener("click", () => void deleteRecordings());
  const onStop = node("label", "check");
  const box = node("input");
  box.id = "recordings-delete-on-stop";
  box.type = "checkbox";
  box.setAttribute("role", "switch");
  box.checked = deleteRecordingsOnStop();
  box.addEventListener("change", () => setDeleteRecordingsOnStop(box.checked));
  onStop.append(box, node("span", "", "Delete a session's recordings when it stops"), node("small", "muted", "Off by default. Nothing is deleted unless you ask."));
  const note = node("small", "muted", SESSION_RUNS);
  note.id = "recordings-delete-note";
  note.hidden = true;
  card.append(header, folder, size, ageLabel, remove, note, onStop);
  queueMicrotask(showDeleteState);
  return card;
}

function showSummary(value: unknown): void {
  const summary = readRecordingsSummary(value);
  const folder = $("#recordings-folder");
  const size = $("#recordings-size");
  if (!summary || !folder || !size) return;
  folder.textContent = summary.folder;
  size.textContent = recordingsSizeLine(summary);
}

export async function refreshRecordings(): Promise<void> {
  await runOperation({
    ready: () => $("#recordings-card") !== null,
    run: async (invoke) => showSummary(await invoke("recordings_summary")),
    failed: (error) => {
      const size = $("#recordings-size");
      if (size) size.textContent = `Recordings unavailable: ${errorText(error)}`;
    },
  });
}

export async function deleteRecordings(): Promise<void> {
  const olderThanDays = Number(byId<HTMLSelectElement>("recordings-age").value);
  await runOperation({
    ready: () => {
      if (lastRuntimeStatus().running) {
        showToast(SESSION_RUNS, "error");
        return false;
      }
      return confirmAction(deleteRecordingsQuestion(olderThanDays), "Delete recordings");
    },
    button: () => byId<HTMLButtonElement>("recordings-delete"),
    busy: "Deleting…",
    run: async (invoke) => showSummary(await invoke("delete_recordings", { olderThanDays })),
    done: "Recordings deleted",
    failed: (error) => `Recordings were not deleted: ${errorText(error)}`,
  });
}
