// The overview and the schedule, and the interview row both draw.
import { errorText } from "../../commands";
import { dateBlock, filterSchedule, interviewCounts, interviewDetail, interviewInput, upcomingInterviews, type ScheduleFilter } from "../../logic/interviews";
import { isFavourite } from "../../logic/records";
import { formatWhen } from "../../logic/text";
import type { Interview } from "../../types";
import { invoke } from "../../shell/context";
import { bindFilter, button, byId, emptyState, node } from "../../shell/dom";
import { openExternalUrl } from "../../shell/external";
import { confirmAction, runOperation, setButtonBusy, showToast } from "../../shell/feedback";
import { provideHook, registerView } from "../../shell/registry";
import { loadWorkspace, workspace } from "../../shell/workspace";
import { openInterviewDialog } from "./dialog";
import { openLiveRoom } from "./live";

const filter: ScheduleFilter = { query: "", status: "", sort: "due", favouritesOnly: false };

function emptyInterviews(): HTMLElement {
  return emptyState("No interviews yet", invoke ? "Add an interview to save it in the encrypted local vault." : "Open this page in the Tovrin desktop app to save interviews securely.");
}

/** One interview as a row; `schedule` rows show every action the schedule offers. */
export function interviewRow(interview: Interview, schedule = true): HTMLElement {
  const row = node("article", schedule ? "record-row interview-row schedule" : "record-row interview-row");
  row.dataset["interviewId"] = interview.id;
  const block = dateBlock(interview.startsAt);
  const date = node("span", "date-block");
  date.append(node("strong", "", block.day), node("small", "", block.month));
  const body = node("div", "record-body");
  const detail = interviewDetail(interview, formatWhen);
  const line = node("span", "record-detail muted", detail);
  line.title = detail;
  body.append(node("strong", "record-title", interview.title), line);
  const badge = node("span", "badge", interview.status);
  const actions = node("div", "record-actions");

  const favourite = isFavourite(interview);
  const star = button(favourite ? "★" : "☆", "button icon star");
  star.title = favourite ? "Remove from favourites" : "Save to favourites";
  star.setAttribute("aria-label", star.title);
  star.setAttribute("aria-pressed", String(favourite));
  star.addEventListener("click", () => void toggleFavourite(interview, star));
  const edit = button("Edit", "button ghost");
  edit.addEventListener("click", () => openInterviewDialog(interview));
  actions.append(star, edit);
  if (interview.meetingUrl) {
    const join = button("Join", "button ghost");
    join.title = "Open the meeting link";
    join.addEventListener("click", () => {
      openExternalUrl(interview.meetingUrl).catch((error: unknown) => showToast(`Could not open meeting link: ${errorText(error)}`, "error"));
    });
    actions.append(join);
  }
  const room = button(interview.assistancePermitted ? "Open room" : "View", "button ghost");
  room.addEventListener("click", () => openLiveRoom(interview));
  const archive = button("Archive", "button ghost danger");
  archive.addEventListener("click", () => void archiveInterview(interview, archive));
  actions.append(room, archive);
  row.append(date, body, badge, actions);
  return row;
}

async function reload(pressed: HTMLButtonElement): Promise<void> {
  if (!(await loadWorkspace())) setButtonBusy(pressed, false);
}

async function toggleFavourite(interview: Interview, star: HTMLButtonElement): Promise<void> {
  const favourite = !interview.favorite;
  await runOperation({
    ready: () => !star.disabled,
    button: star,
    busy: favourite ? "Saving…" : "Removing…",
    keepBusy: true,
    run: async (invoke) => {
      await invoke("save_interview", { input: interviewInput(interview, { favorite: favourite }) });
      // The reload redraws the view shown now, the favourites view included.
      await reload(star);
    },
    done: favourite ? `${interview.title} saved to favourites` : `${interview.title} removed from favourites`,
    failed: (error) => `Could not update favourite: ${errorText(error)}`,
  });
}

async function archiveInterview(interview: Interview, archive: HTMLButtonElement): Promise<void> {
  await runOperation({
    ready: () => !archive.disabled && confirmAction(`Archive “${interview.title}”? This keeps the audit receipt but removes the interview from active views.`, "Archive"),
    button: archive,
    busy: "Archiving…",
    keepBusy: true,
    run: async (invoke) => {
      await invoke("archive_interview", { id: interview.id });
      await reload(archive);
    },
    done: `${interview.title} archived`,
    failed: (error) => `Could not archive interview: ${errorText(error)}`,
  });
}

function fillList(list: HTMLElement, interviews: readonly Interview[], schedule: boolean): void {
  list.replaceChildren(...(interviews.length === 0 ? [emptyInterviews()] : interviews.map((interview) => interviewRow(interview, schedule))));
}

function renderSchedule(): void {
  const star = byId<HTMLButtonElement>("schedule-favourites");
  star.textContent = filter.favouritesOnly ? "★ Favourites" : "☆ Favourites";
  star.setAttribute("aria-pressed", String(filter.favouritesOnly));
  fillList(byId("schedule-list"), filterSchedule(workspace.interviews, filter), true);
}

/** The counts, the next five and the schedule, from the loaded interviews. */
function renderInterviews(now = new Date()): void {
  const counts = interviewCounts(workspace.interviews, now);
  byId("count-upcoming").textContent = String(counts.upcoming);
  byId("count-preparing").textContent = String(counts.preparing);
  byId("count-completed").textContent = String(counts.completed);
  fillList(byId("overview-list"), upcomingInterviews(workspace.interviews, now).slice(0, 5), false);
  renderSchedule();
}

function wireSchedule(): void {
  bindFilter(byId<HTMLInputElement>("schedule-search"), filter, "query", renderSchedule);
  bindFilter(byId<HTMLSelectElement>("schedule-status"), filter, "status", renderSchedule);
  bindFilter(byId<HTMLSelectElement>("schedule-order"), filter, "sort", renderSchedule);
  byId("schedule-favourites").addEventListener("click", () => {
    filter.favouritesOnly = !filter.favouritesOnly;
    renderSchedule();
  });
  // Every "+ Add interview", wherever it is drawn.
  document.addEventListener("click", (event) => {
    const target = (event.target as Element | null)?.closest("[data-add-interview]");
    if (target) openInterviewDialog();
  });
}

wireSchedule();
provideHook("interviewRow", (interview) => interviewRow(interview, true));
registerView("overview", () => renderInterviews());
registerView("schedule", () => renderInterviews());
