// The workspace as last read from the desktop, and its loading. Every change
// the page makes is followed by one of these loads; each successful load
// tells the views (the router redraws the current one).
import { errorText, type Invoke } from "../commands";
import { emptyRecordLists, settingsFillFromProfile, type RecordLists } from "../logic/records";
import { SingleFlight } from "../logic/single-flight";
import { RECORD_KINDS, type ActivityEntry, type Interview, type ProfileSettings, type WorkspaceNotification } from "../types";
import { initialsOf } from "../logic/text";
import { bootPhase, failBoot, finishBoot } from "./boot";
import { byId } from "./dom";
import { invoke } from "./context";
import { workspaceLoaded } from "./events";
import { clearOperationStatus, setOperationStatus } from "./feedback";
import { showRuntimeMessage } from "./runtime";

const ACTIVITY_LIMIT = 200;

interface WorkspaceData {
  interviews: Interview[];
  notifications: WorkspaceNotification[];
  /** The records of each kind, archived ones left out. */
  records: RecordLists;
  /** The newest entries of the activity trail. */
  activity: ActivityEntry[];
  settings: ProfileSettings | null;
}

/**
 * What the last successful load read. It lives in memory only: a reload of
 * the page starts empty, and everything lasting is in the desktop. Only a
 * load writes it, apart from a settings save's answer and the notification
 * refresh.
 */
export const workspace: Readonly<WorkspaceData> = {
  interviews: [],
  notifications: [],
  records: emptyRecordLists(),
  activity: [],
  settings: null,
};

// The desktop's answers are checked all the same: a wrong shape must fail the
// load, not the views that draw it.
function list<T>(value: T[] | undefined, what: string): T[] {
  if (!Array.isArray(value)) throw new Error(`${what} answer is not a list`);
  return value;
}

/** The top bar's profile button: the settings' name, else the local default. */
function showProfile(settings: ProfileSettings | null): void {
  const name = settings?.profileName?.trim() ?? "";
  byId("profile-initials").textContent = initialsOf(name) || "T";
  byId("profile-name").textContent = name || "Local profile";
}

async function load(silent: boolean): Promise<boolean> {
  if (!invoke) {
    workspaceLoaded.send();
    finishBoot();
    return true;
  }
  const command = invoke;
  if (!silent) {
    bootPhase("Opening the encrypted local vault…", 28);
    setOperationStatus("Loading workspace", "Reading applications, targets, documents and activity", 28);
  }
  try {
    // All 17 reads start at once; the first failure fails the load.
    const [interviewAnswer, notificationAnswer, recordAnswers, activityAnswer, settingsAnswer] = await Promise.all([
      command("list_interviews"),
      command("list_notifications"),
      Promise.all(RECORD_KINDS.map((kind) => command("list_records", { kind }))),
      command("list_activity", { limit: ACTIVITY_LIMIT }),
      command("get_settings"),
    ]);
    const interviews = list(interviewAnswer, "list_interviews");
    const notifications = list(notificationAnswer, "list_notifications");
    const lists: RecordLists = emptyRecordLists();
    RECORD_KINDS.forEach((kind, index) => {
      lists[kind] = list(recordAnswers[index], "list_records");
    });
    const activity = list(activityAnswer, "list_activity");
    let settings: ProfileSettings | null = settingsAnswer ?? null;

    const fill = settingsFillFromProfile(settings, lists.candidate_profile);
    if (fill) settings = await command("save_settings", { input: fill });
    for (const slot of LOAD_PASS_ORDER) await loadPasses.get(slot)?.(lists, command);

    // Applied only once everything has been read: a failed load leaves the
    // previous workspace as it was.
    Object.assign(workspace, { interviews, notifications, records: lists, activity, settings } satisfies WorkspaceData);

    if (!silent) {
      const applications = lists.application.length;
      const targets = lists.application_target.length;
      const receipts = lists.application_receipt.length;
      bootPhase(`Restoring ${applications + targets} application records…`, 76);
      setOperationStatus("Restoring workspace", `${applications} pipeline records · ${targets} targets · ${receipts} verified receipts`, 76);
    }
    showProfile(settings);
    byId("notification-count").textContent = String(notifications.length);
    workspaceLoaded.send();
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

/**
 * A saved settings row, between two loads: the one settings state every
 * module reads (diagnostics, the top bar), so a switch turned off stops
 * diagnostics at once, not at the next load.
 */
export function replaceSettings(settings: ProfileSettings): void {
  (workspace as WorkspaceData).settings = settings;
  showProfile(settings);
}

/** The notification refresh's answer, between two loads. */
export function replaceNotifications(notifications: WorkspaceNotification[]): void {
  (workspace as WorkspaceData).notifications = list(notifications, "list_notifications");
}

/**
 * A pass over freshly read lists, run inside the load before they are
 * stored: it may write through the command function, and it changes the
 * lists in place to what was stored. A pass that fails fails the load.
 */
type LoadPass = (lists: RecordLists, command: Invoke) => Promise<void>;

// Interrupted targets are repaired before the profile's documents are
// brought into the library; each slot is filled by the module that owns it.
const LOAD_PASS_ORDER = ["targets", "documents"] as const;
const loadPasses = new Map<(typeof LOAD_PASS_ORDER)[number], LoadPass>();

export function setLoadPass(slot: (typeof LOAD_PASS_ORDER)[number], pass: LoadPass): void {
  if (loadPasses.has(slot)) throw new Error(`load pass ${slot} is set twice`);
  loadPasses.set(slot, pass);
}

// One load at a time; a load asked for meanwhile runs once afterwards, and
// it is silent only when every request it stands for was silent.
const loads = new SingleFlight<boolean, boolean>(load, (queued, next) => queued && next);

/** Reloads the workspace; resolves true when the load succeeded. Never rejects. */
export function loadWorkspace(silent = false): Promise<boolean> {
  return loads.request(silent);
}
