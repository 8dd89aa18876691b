// An interview's saved sessions in its room: each one's title, time and
// length, and its transcript to read and copy as text.
import { errorText } from "../../commands";
import { clockTime, sessionText } from "../../logic/live";
import { formatWhen } from "../../logic/text";
import type { Interview, InterviewSession } from "../../types";
import { invoke } from "../../shell/context";
import { button, byId, node } from "../../shell/dom";
import { showToast } from "../../shell/feedback";

function sessionLine(saved: InterviewSession): string {
  const lines = saved.eventCount === 1 ? "1 line" : `${saved.eventCount} lines`;
  const state = saved.endedAt ? "" : " · not ended";
  return `${formatWhen(saved.startedAt)} · ${lines}${state}`;
}

async function openSaved(saved: InterviewSession): Promise<void> {
  if (!invoke) return;
  try {
    const transcript = await invoke("read_interview_session", { sessionId: saved.id });
    byId("saved-session-title").textContent = saved.title;
    byId("saved-session-text").textContent = sessionText(
      transcript,
      (at) => clockTime(at),
      (at) => formatWhen(at),
    );
    byId("saved-session-view").hidden = false;
  } catch (error) {
    showToast(`Could not read the session: ${errorText(error)}`, "error");
  }
}

async function copySaved(): Promise<void> {
  const text = byId("saved-session-text").textContent ?? "";
  try {
    await navigator.clipboard.writeText(text);
    showToast("Transcript copied as text");
  } catch {
    // Without the clipboard the text is selected, to copy by hand.
    const selection = window.getSelection();
    selection?.selectAllChildren(byId("saved-session-text"));
    showToast("The transcript is selected; copy it with Ctrl+C", "warning");
  }
}

/** Lists an interview's saved sessions; hidden when there are none (or no desktop). */
export async function showSavedSessions(interview: Interview): Promise<void> {
  const card = byId("saved-sessions");
  if (!invoke) {
    card.hidden = true;
    return;
  }
  let sessions: InterviewSession[];
  try {
    sessions = await invoke("list_interview_sessions", { interviewId: interview.id });
  } catch {
    card.hidden = true;
    return;
  }
  card.hidden = sessions.length === 0;
  byId("saved-session-view").hidden = true;
  byId("saved-session-list").replaceChildren(
    ...sessions.map((saved) => {
      const row = node("article", "record-row saved-session-row");
      row.dataset["sessionId"] = saved.id;
      const body = node("div", "record-body");
      body.append(node("strong", "record-title", saved.title), node("span", "record-detail muted", sessionLine(saved)));
      const read = button("Read", "button ghost");
      read.addEventListener("click", () => void openSaved(saved));
      row.append(body, read);
      return row;
    }),
  );
}

function wire(): void {
  byId("saved-session-copy").addEventListener("click", () => void copySaved());
  byId("saved-session-close").addEventListener("click", () => {
    byId("saved-session-view").hidden = true;
  });
}

wire();
