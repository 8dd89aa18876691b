// What the application flows share while the page lives: the user's
// selection of targets, whether a bounded batch runs, and the channel that
// tells views to redraw their selection controls.
import { submissionUnsettled } from "../logic/application-flow";
import type { WorkspaceRecord } from "../types";
import { Channel } from "../shell/events";

/** Target ids the user selected in the pipeline. */
export const selectedApplicationTargets = new Set<string>();

export const applicationFlowState = {
  /** A bounded batch runs; a second start is refused. */
  applicationBatchRunning: false,
};

/**
 * Targets whose submission runs in this page, from before the claim is sent
 * until its outcome is stored: the loaded record may still read "prepared".
 */
const submissionsRunning = new Set<string>();

export function submissionRunningHere(id: string): boolean {
  return submissionsRunning.has(id);
}

/** Whether no step may start on a target: its submission runs here, or started and did not settle. */
export function submissionLocked(target: WorkspaceRecord): boolean {
  return submissionsRunning.has(target.id) || submissionUnsettled(target);
}

/** Runs a target's submission with the target locked; it leaves the selection at once. */
export async function whileSubmitting<T>(id: string, run: () => Promise<T>): Promise<T> {
  submissionsRunning.add(id);
  selectedApplicationTargets.delete(id);
  selectionChanged.send();
  try {
    return await run();
  } finally {
    submissionsRunning.delete(id);
    selectionChanged.send();
  }
}

/** After the selection or the batch flag changed. */
export const selectionChanged = new Channel<void>();

/**
 * The hand-off reconciliation a batch runs first, with a test of whether it
 * is still running; none until the pipeline's hand-off tabs provide one.
 */
interface HandoffReconciliation {
  run(): Promise<void>;
  running(): boolean;
}

let reconciliation: HandoffReconciliation | null = null;

export function setHandoffReconciliation(value: HandoffReconciliation): void {
  reconciliation = value;
}

export function handoffReconciliation(): HandoffReconciliation | null {
  return reconciliation;
}
