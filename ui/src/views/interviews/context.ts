// The live room's candidate context: what a session will tell the answer
// engine about the candidate (a preview before the start), and the switch
// that turns it off for one interview. The desktop builds and keeps both.
import { errorText } from "../../commands";
import { contextSummary } from "../../logic/candidate-context";
import type { CandidateContextPreview, Interview } from "../../types";
import { invoke } from "../../shell/context";
import { byId } from "../../shell/dom";
import { runOperation } from "../../shell/feedback";

let shownFor: string | null = null;
// Only the newest preview is drawn: a slow answer for another room is dropped.
let asked = 0;

function draw(preview: CandidateContextPreview): void {
  byId<HTMLInputElement>("context-enabled").checked = preview.enabled;
  byId("context-summary").textContent = contextSummary(preview);
  const text = byId("context-text");
  text.textContent = preview.text;
  byId("context-details").hidden = preview.text === "";
}

async function refresh(): Promise<void> {
  const ticket = ++asked;
  const interviewId = shownFor;
  await runOperation({
    run: async (invoke) => {
      const preview = await invoke("preview_candidate_context", interviewId ? { interviewId } : {});
      if (ticket === asked) draw(preview);
    },
    failed: (error) => {
      if (ticket === asked) byId("context-summary").textContent = `Candidate context unavailable: ${errorText(error)}`;
    },
  });
}

async function toggle(box: HTMLInputElement): Promise<void> {
  const interviewId = shownFor;
  if (!interviewId) return;
  const enabled = box.checked;
  box.disabled = true;
  await runOperation({
    run: async (invoke) => {
      await invoke("set_candidate_context", { interviewId, enabled });
    },
    failed: (error) => {
      box.checked = !enabled;
      return `Could not change the candidate context: ${errorText(error)}`;
    },
    finally: () => {
      box.disabled = false;
    },
  });
  await refresh();
}

/** Shows what a session in this room will use; the switch exists only for an interview. */
export function showCandidateContext(interview: Interview | null): void {
  shownFor = interview?.id ?? null;
  const box = byId<HTMLInputElement>("context-enabled");
  box.disabled = !invoke || shownFor === null;
  if (!invoke) {
    byId("context-summary").textContent = "Open this page in the Tovrin desktop app to use your profile and resume in answers.";
    byId("context-details").hidden = true;
    return;
  }
  void refresh();
}

/** The room's interview, for the start of its session. */
export function contextInterviewId(): string | undefined {
  return shownFor ?? undefined;
}

function wire(): void {
  const box = byId<HTMLInputElement>("context-enabled");
  box.addEventListener("change", () => void toggle(box));
  showCandidateContext(null);
}

wire();
