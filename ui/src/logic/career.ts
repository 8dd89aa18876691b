// The career dashboard's figures and next actions, and the notification list
// with the page's own set-up alerts. No DOM here.
import type { Interview, WorkspaceNotification, WorkspaceRecord } from "../types";
import { ANSWER_ENGINE_TYPES, anyReady, APPLICATION_DATA_TYPES } from "./connectors";

/**
 * The notifications the badge counts: the desktop's, with an alert in front
 * for each kind of connector that is missing (the AI one first).
 */
export function notificationsWithSetupAlerts(notifications: readonly WorkspaceNotification[], connectors: readonly WorkspaceRecord[]): WorkspaceNotification[] {
  const list = [...notifications];
  if (!anyReady(connectors, APPLICATION_DATA_TYPES)) {
    list.unshift({
      id: "setup-application",
      entityKind: "connector_setup",
      entityId: "",
      title: "Application sync is not connected",
      detail: "Connect Google or LinkedIn to keep application and interview status current.",
      severity: "urgent",
      dueAt: "",
    });
  }
  if (!anyReady(connectors, ANSWER_ENGINE_TYPES)) {
    list.unshift({
      id: "setup-ai",
      entityKind: "connector_setup",
      entityId: "",
      title: "AI features need your provider",
      detail: "Connect Codex, Claude, OpenAI/OpenRouter or Gemini. Tovrin does not bundle its own model.",
      severity: "urgent",
      dueAt: "",
    });
  }
  return list;
}

/** Interviews that start now or later, in the loaded order. */
export function upcomingInterviews(interviews: readonly Interview[], now: Date): Interview[] {
  return interviews.filter((interview) => {
    const start = Date.parse(interview.startsAt);
    return !Number.isNaN(start) && start >= now.getTime();
  });
}

/** The three numbered next actions of the dashboard. */
export function nextBestActions(
  notifications: readonly WorkspaceNotification[],
  upcoming: readonly Interview[],
  documents: readonly WorkspaceRecord[],
): [string, string, string] {
  return [
    notifications[0]?.title ?? "Add your next application",
    upcoming[0]?.title ?? "Schedule an interview",
    documents.find((record) => record.status === "current")?.title ?? "Mark a current CV",
  ];
}
