// The career dashboard's figures and next actions. No DOM here.
import type { Interview, WorkspaceNotification, WorkspaceRecord } from "../types";

/** Interviews that start now or later, in the loaded order. */
export function upcomingInterviews(interviews: readonly Interview[], now: Date): Interview[] {
  return interviews.filter((interview) => {
    const start = Date.parse(interview.startsAt);
    return !Number.isNaN(start) && start >= now.getTime();
  });
}

/** The three numbered next actions of the dashboard. */
export function nextBestActions(notifications: readonly WorkspaceNotification[], upcoming: readonly Interview[], documents: readonly WorkspaceRecord[]): [string, string, string] {
  return [notifications[0]?.title ?? "Add your next application", upcoming[0]?.title ?? "Schedule an interview", documents.find((record) => record.status === "current")?.title ?? "Mark a current CV"];
}
