// The one page-wide state. It lives in memory only: a reload of the page
// starts again from these values, and everything lasting is in the desktop.
import { RECORD_KINDS, type ActivityEntry, type Interview, type PlatformCapabilities, type ProfileSettings, type RecordKind, type RuntimeStatus, type WorkspaceNotification, type WorkspaceRecord } from "./types";

export const APPLICATION_QUALIFICATION_POLICY_VERSION = 5;

export type RecordLists = Record<RecordKind, WorkspaceRecord[]>;

export function emptyRecordLists(): RecordLists {
  return Object.fromEntries(RECORD_KINDS.map((kind) => [kind, [] as WorkspaceRecord[]])) as RecordLists;
}

export interface PageState {
  product: string;
  view: string;
  interviews: Interview[];
  notifications: WorkspaceNotification[];
  records: RecordLists;
  activity: ActivityEntry[];
  settings: ProfileSettings | null;
  migrationStatus: unknown;
  activeInterview: Interview | null;
  privateView: boolean;
  sequence: number;
  sessionId: string;
  sessionActive: boolean;
  sessionStarting: boolean;
  runtime: RuntimeStatus;
  syncRunning: boolean;
  syncProgress: unknown;
  syncTimerStarted: boolean;
  handoffNotificationTimerStarted: boolean;
  handoffReconcileRunning: boolean;
  handoffLastReconciledAt: number;
  applicationBatchRunning: boolean;
  applicationCampaignRunActive: boolean;
  editingRecord: WorkspaceRecord | Partial<WorkspaceRecord> | null;
  platform: PlatformCapabilities | null;
  answerTimer: ReturnType<typeof setInterval> | null;
}

export function initialState(): PageState {
  return {
    product: "interview",
    view: "overview",
    interviews: [],
    notifications: [],
    records: emptyRecordLists(),
    activity: [],
    settings: null,
    migrationStatus: null,
    activeInterview: null,
    privateView: false,
    sequence: 0,
    sessionId: "default",
    sessionActive: false,
    sessionStarting: false,
    runtime: { running: false, components: [], failures: [] },
    syncRunning: false,
    syncProgress: null,
    syncTimerStarted: false,
    handoffNotificationTimerStarted: false,
    handoffReconcileRunning: false,
    handoffLastReconciledAt: 0,
    applicationBatchRunning: false,
    applicationCampaignRunActive: false,
    editingRecord: null,
    platform: null,
    answerTimer: null,
  };
}

export const state: PageState = initialState();

/** Target ids chosen for a bounded application batch. */
export const selectedApplicationTargets = new Set<string>();
