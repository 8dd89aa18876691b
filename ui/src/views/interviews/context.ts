// The live room's candidate context: what a session will tell the answer
// engine about the candidate (a preview before the start), the switch that
// turns it off for one interview, and the job posting it reads for that
// interview. The desktop builds and keeps all three.
import { errorText } from "../../commands";
import { contextSummary, jobChoices } from "../../logic/candidate-context";
import type { CandidateContextPreview, Interview } from "../../types";
import { invoke } from "../../shell/context";
import { byId, node } from "../../shell/dom";
import { workspaceLoaded } from "../../shell/events";
import { runOperation } from "../../shell/feedback";
import { currentPlace, onViewChange } from "../../shell/router";
import { workspace } from "../../shell/workspace";

let shownFor: string | null = null;
// Only the newest preview is drawn: a slow answer for another room is dropped.
let asked = 0;

/** The job choice as the preview answered it: "" the match, "none", or a job's id. */
function drawJobChoice(preview: CandidateContextPreview | null): void {
  const field = byId("context-job-field");
  const choice = byId<HTMLSelectElement>("context-job");
  field.hidden = shownFor === null || !invoke || (preview !== null && !preview.enabled);
  const jobs = [...workspace.records.application_target, ...workspace.records.application];
  const { options, value } = jobChoices(jobs, preview);
  choice.replaceChildren(
    ...options.map(([optionValue, label]) => {
      const option = node("option", "", label);
      option.value = optionValue;
      return option;
    }),
  );
  choice.value = value;
}

function draw(preview: CandidateContextPreview): void {
  byId<HTMLInputElement>("context-enabled").checked = preview.enabled;
  drawJobChoice(preview);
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

async function chooseJob(choice: HTMLSelectElement): Promise<void> {
  const interviewId = shownFor;
  if (!interviewId) return;
  const value = choice.value;
  choice.disabled = true;
  await runOperation({
    run: async (invoke) => {
      await invoke("set_interview_job", { interviewId, jobId: value === "" ? null : value === "none" ? "" : value });
    },
    failed: (error) => `Could not change the job posting: ${errorText(error)}`,
    finally: () => {
      choice.disabled = false;
    },
  });
  await refresh();
}

/** Shows what a session in this room will use; the switch exists only for an interview. */
export function showCandidateContext(interview: Interview | null): void {
  shownFor = interview?.id ?? null;
  const box = byId<HTMLInputElement>("context-enabled");
  box.disabled = !invoke || shownFor === null;
  drawJobChoice(null);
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
  const job = byId<HTMLSelectElement>("context-job");
  job.addEventListener("change", () => void chooseJob(job));
  // A resume made the default, a job or profile saved since: the card names what a start would send now.
  // Read when the room is in view, not on every load: the preview reads the resume's text.
  let stale = false;
  workspaceLoaded.listen(() => {
    if (!invoke) return;
    if (currentPlace().view === "live") void refresh();
    else stale = true;
  });
  onViewChange((place) => {
    if (!stale || place.view !== "live") return;
    stale = false;
    void refresh();
  });
  showCandidateContext(null);
}

wire();
