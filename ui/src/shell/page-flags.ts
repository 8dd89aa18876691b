// Page-wide flags that more than one view reads. In memory only: a reload
// of the page starts again from these values.
export interface SyncProgress {
  state: "running" | "failed";
  title: string;
  detail: string;
  completed: number;
  total: number;
}

export const pageState: {
  /** One career sync at a time. */
  syncRunning: boolean;
  syncProgress: SyncProgress | null;
  syncTimerStarted: boolean;
  handoffNotificationTimerStarted: boolean;
} = {
  syncRunning: false,
  syncProgress: null,
  syncTimerStarted: false,
  handoffNotificationTimerStarted: false,
};
