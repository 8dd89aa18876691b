// The interview dialog: add or edit one interview.
import { errorText } from "../../commands";
import { STAGES, STATUSES } from "../../logic/interviews";
import { fromLocalInput, toLocalInput } from "../../logic/text";
import type { Interview, InterviewInput } from "../../types";
import { invoke } from "../../shell/context";
import { byId, option } from "../../shell/dom";
import { runOperation } from "../../shell/feedback";
import { focusFirstField, rememberOpener, returnFocus } from "../../shell/focus";
import { formDialog } from "../../shell/form-dialog";
import { provideHook } from "../../shell/registry";
import { loadWorkspace, workspace } from "../../shell/workspace";

const DAY_MS = 24 * 60 * 60 * 1000;
const input = (id: string) => byId<HTMLInputElement>(id);

/** Finds the control that opened the dialog, or its redrawn twin: it gets the focus back. */
let opener: () => HTMLElement | null = () => null;
/** What the dialog was opened with: a late failure opens it again with it. */
let openedWith: Partial<Interview> | undefined;

function showError(message: string): void {
  const line = byId("interview-error");
  line.textContent = message;
  line.hidden = message === "";
}

function systemTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "Asia/Kolkata";
  } catch {
    return "Asia/Kolkata";
  }
}

export function openInterviewDialog(interview?: Partial<Interview>): void {
  const dialog = byId<HTMLDialogElement>("interview-dialog");
  const given: Partial<Interview> = interview ?? {};
  openedWith = interview;
  if (!dialog.open) opener = rememberOpener();
  byId<HTMLFormElement>("interview-form").reset();
  showError("");
  const hasId = typeof given.id === "string" && given.id !== "";
  input("interview-id").value = hasId ? (given.id as string) : "";
  byId("interview-heading").textContent = hasId ? "Edit interview" : "Add interview";
  const stage = byId<HTMLSelectElement>("interview-stage");
  stage.replaceChildren(...STAGES.map(([value, label]) => option(value, label, value === (given.stage ?? "technical"))));
  const status = byId<HTMLSelectElement>("interview-status");
  status.replaceChildren(...STATUSES.map(([value, label]) => option(value, label, value === (given.status ?? "scheduled"))));
  input("interview-title").value = given.title ?? "";
  input("interview-company").value = given.company ?? "";
  input("interview-role").value = given.role ?? "";
  input("interview-starts").value = toLocalInput(given.startsAt ?? new Date(Date.now() + DAY_MS).toISOString());
  input("interview-duration").value = String(given.durationMinutes ?? 45);
  input("interview-timezone").value = given.timezone ?? systemTimeZone();
  input("interview-url").value = given.meetingUrl ?? "";
  byId<HTMLTextAreaElement>("interview-notes").value = given.notes ?? "";
  input("interview-permitted").checked = given.assistancePermitted === true;
  interviewForm.opened(hasId ? (given.id as string) : "new");
  const submit = byId<HTMLButtonElement>("interview-submit");
  submit.disabled = !invoke;
  if (!invoke) showError("Secure saving is available in the Tovrin desktop app.");
  if (!dialog.open) dialog.showModal();
  focusFirstField(byId("interview-form"));
}

async function saveInterview(): Promise<void> {
  const session = interviewForm.session();
  if (!session) return;
  const submit = byId<HTMLButtonElement>("interview-submit");
  await runOperation({
    ready: () => {
      const startsAt = fromLocalInput(input("interview-starts").value);
      if (!startsAt) {
        showError("Choose a valid start time.");
        return false;
      }
      const id = input("interview-id").value;
      const record: InterviewInput = {
        id: id === "" ? null : id,
        title: input("interview-title").value,
        company: input("interview-company").value,
        role: input("interview-role").value,
        stage: byId<HTMLSelectElement>("interview-stage").value,
        status: byId<HTMLSelectElement>("interview-status").value,
        startsAt,
        durationMinutes: Number(input("interview-duration").value),
        timezone: input("interview-timezone").value,
        meetingUrl: input("interview-url").value,
        notes: byId<HTMLTextAreaElement>("interview-notes").value,
        assistancePermitted: input("interview-permitted").checked,
        favorite: workspace.interviews.find((interview) => interview.id === id)?.favorite === true,
      };
      showError("");
      return { record, typed: interviewForm.values(), given: openedWith };
    },
    run: async (invoke, { record }) => {
      interviewForm.hold(session, submit, "Saving…");
      const saved = await invoke("save_interview", { input: record });
      const back = opener;
      const shown = session.current();
      interviewForm.closeSaved(session);
      await loadWorkspace();
      // The reload drew the opener anew: the focus goes to its twin.
      if (shown) returnFocus(back);
      return saved;
    },
    done: (saved) => `${saved.title} saved`,
    failed: (error, { record, typed, given }) => {
      if (session.current()) {
        showError(errorText(error));
        return null;
      }
      // The dialog closed while the save ran: say so where the user is, and
      // offer what was typed back in the dialog it came from.
      interviewForm.keepDraft(session, typed, () => {
        openInterviewDialog(given);
        showError(errorText(error));
      });
      return `Could not save ${record.title.trim() || "the interview"}: ${errorText(error)}`;
    },
    finally: () => interviewForm.release(session),
  });
}

const interviewForm = formDialog(byId<HTMLDialogElement>("interview-dialog"), byId<HTMLFormElement>("interview-form"), [byId("interview-close"), byId("interview-cancel")], () => returnFocus(opener));
byId("interview-form").addEventListener("submit", (event) => {
  event.preventDefault();
  void saveInterview();
});
provideHook("openInterviewDialog", openInterviewDialog);
