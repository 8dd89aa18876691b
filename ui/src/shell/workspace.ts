// Loading the whole workspace from the desktop. Every change the page makes
// is followed by one of these loads before the view is redrawn.
import { errorText } from "../commands";
import { settingsFillFromProfile } from "../logic/records";
import { SingleFlight } from "../logic/single-flight";
import { emptyRecordLists, state, type RecordLists } from "../state";
import { RECORD_KINDS, type ActivityEntry, type Interview, type ProfileSettings, type WorkspaceNotification, type WorkspaceRecord } from "../types";
import { initialsOf } from "../logic/text";
import { bootPhase, failBoot, finishBoot } from "./boot";
import { byId } from "./dom";
import { invoke } from "./context";
import { clearOperationStatus, setOperationStatus } from "./feedback";
import { hooks } from "./registry";
import { showRuntimeMessage } from "./runtime";

export const ACTIVITY_LIMIT = 200;

function list<T>(value: unknown, what: string): T[] {
  if (!Array.isArray(value)) throw new Error(`${what} answer is not a list`);
  return value as T[];
}

let schedulersStarted = false;

/** The top bar's profile button: the settings' name, else the local default. */
function showProfile(settings: ProfileSettings | null): void {
  const name = settings?.profileName?.trim() ?? "";
  byId("profile-initials").textContent = initialsOf(name) || "T";
  byId("profile-name").textContent = name || "Local profile";
}

async function load(silent: boolean): Promise<boolean> {
  if (!invoke) {
    hooks.renderInterviews?.();
    finishBoot();
    return true;
  }
  const command = invoke;
  if (!silent) {
    bootPhase("Opening the encrypted local vault…", 28);
    setOperationStatus("Loading workspace", "Reading applications, targets, documents and activity", 28);
  }
  try {
    const answers = await Promise.all([
      command("list_interviews"),
      command("list_notifications"),
      ...RECORD_KINDS.map((kind) => command("list_records", { kind })),
      command("list_activity", { limit: ACTIVITY_LIMIT }),
      command("get_settings"),
    ]);
    const interviews = list<Interview>(answers[0], "list_interviews");
    const notifications = list<WorkspaceNotification>(answers[1], "list_notifications");
    const lists: RecordLists = emptyRecordLists();
    RECORD_KINDS.forEach((kind, index) => {
      lists[kind] = list<WorkspaceRecord>(answers[2 + index], "list_records");
    });
    const activity = list<ActivityEntry>(answers[2 + RECORD_KINDS.length], "list_activity");
    let settings = (answers[3 + RECORD_KINDS.length] ?? null) as ProfileSettings | null;

    const fill = settingsFillFromProfile(settings, lists.candidate_profile);
    if (fill) settings = (await command("save_settings", { input: fill })) as ProfileSettings;

    if (hooks.recoverInterruptedApplicationTargets) lists.application_target = await hooks.recoverInterruptedApplicationTargets(lists);
    if (hooks.bootstrapProfileDocuments) lists.document = await hooks.bootstrapProfileDocuments(lists);

    // Applied only once everything has been read: a failed load leaves the
    // previous state as it was.
    state.interviews = interviews;
    state.notifications = notifications;
    state.records = lists;
    state.activity = activity;
    state.settings = settings;

    if (!silent) {
      const applications = lists.application.length;
      const targets = lists.application_target.length;
      const receipts = lists.application_receipt.length;
      bootPhase(`Restoring ${applications + targets} application records…`, 76);
      setOperationStatus("Restoring workspace", `${applications} pipeline records · ${targets} targets · ${receipts} verified receipts`, 76);
    }
    showProfile(settings);
    hooks.renderInterviews?.();
    if (hooks.renderNotifications) hooks.renderNotifications();
    else byId("notification-count").textContent = String(notifications.length);
    hooks.updateInterviewConnectionStatus?.();
    if (!schedulersStarted) {
      schedulersStarted = true;
      hooks.startCareerSyncScheduler?.();
      hooks.startHandoffNotificationScheduler?.();
    }
    hooks.schedulePersistedApplicationCampaignResume?.();
    if (!silent) {
      finishBoot();
      clearOperationStatus(650);
    }
    return true;
  } catch (error) {
    const message = errorText(error);
    showRuntimeMessage(`Encrypted workspace unavailable: ${message}`);
    setOperationStatus("Workspace unavailable", message, 100, "error");
    failBoot(message);
    return false;
  }
}

// One load at a time; a load asked for meanwhile runs once afterwards, and
// it is silent only when every request it stands for was silent.
const loads = new SingleFlight<boolean, boolean>(load, (queued, next) => queued && next);

/** Reloads the workspace; resolves true when the load succeeded. Never rejects. */
export function loadWorkspace(silent = false): Promise<boolean> {
  return loads.request(silent);
}
