// The running session's record, kept with its interview: the events worth
// keeping are queued as they arrive and handed to the desktop in order, one
// call at a time, so a reload, a crash or a click never loses what was said.
// The desktop skips events it holds already, so handing one over twice (a
// reload reads the bridge again from its start) keeps it once.
import { errorText } from "../../commands";
import type { InterviewSessionEvent } from "../../types";
import { invoke } from "../../shell/context";
import { showToast } from "../../shell/feedback";

/** Events per call: more than one poll brings, well under what the desktop takes at once. */
const EVENTS_PER_CALL = 250;
/** A failed hand-over is tried again after this long, the events kept meanwhile. */
const RETRY_MS = 2000;

const record = {
  sessionId: null as string | null,
  /** The desktop holds the record: events go to it. */
  begun: false,
  queue: [] as InterviewSessionEvent[],
  flushing: null as Promise<void> | null,
  retry: null as ReturnType<typeof setTimeout> | null,
  fullSaid: false,
};

/**
 * Begins (or, after a reload, takes up again) the record of a session.
 * Answers null when the session is saved, else why it is not.
 */
export async function startKeeping(input: { sessionId: string; interviewId: string; title: string }): Promise<string | null> {
  if (!invoke) return "Saving needs the Tovrin desktop app";
  // Events queued for this session before its record began (a reload's replay) are handed over once it has.
  if (record.sessionId !== null && record.sessionId !== input.sessionId) resetKeeping();
  record.sessionId = input.sessionId;
  try {
    await invoke("begin_interview_session", { input });
  } catch (error) {
    record.sessionId = null;
    record.queue = [];
    return errorText(error);
  }
  record.begun = true;
  scheduleFlush();
  return null;
}

/** Queues an event of the running session (nothing for one not worth keeping). */
export function keep(event: InterviewSessionEvent | null): void {
  if (event === null) return;
  record.queue.push(event);
  scheduleFlush();
}

/** Whether the running session is being saved. */
export function keptSaving(): boolean {
  return record.begun;
}

function scheduleFlush(): void {
  if (!record.begun || record.flushing || record.retry !== null || record.queue.length === 0) return;
  // One call for all the events of one poll: they arrive in the same task.
  record.flushing = Promise.resolve().then(() => flushQueue());
}

async function flushQueue(): Promise<void> {
  const command = invoke;
  try {
    while (command && record.begun && record.sessionId !== null && record.queue.length > 0) {
      const events = record.queue.slice(0, EVENTS_PER_CALL);
      const kept = await command("append_interview_session_events", { sessionId: record.sessionId, events });
      record.queue.splice(0, events.length);
      if (kept.full && !record.fullSaid) {
        record.fullSaid = true;
        showToast("This session's saved transcript is full; later lines stay on screen only.", "warning");
      }
    }
  } catch {
    record.retry = setTimeout(() => {
      record.retry = null;
      scheduleFlush();
    }, RETRY_MS);
  } finally {
    record.flushing = null;
  }
}

/** Hands over what is queued; resolves once it is in (or could not be). */
export async function flushKept(): Promise<void> {
  if (record.retry !== null) {
    clearTimeout(record.retry);
    record.retry = null;
  }
  scheduleFlush();
  await record.flushing;
}

/** Forgets the record: the session ended (or another began). */
export function resetKeeping(): void {
  if (record.retry !== null) clearTimeout(record.retry);
  record.sessionId = null;
  record.begun = false;
  record.queue = [];
  record.retry = null;
  record.fullSaid = false;
}
