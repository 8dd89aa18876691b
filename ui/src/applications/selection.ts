// What the application flows share while the page lives: the user's
// selection of targets, whether a bounded batch runs, and the channel that
// tells views to redraw their selection controls.
import { Channel } from "../shell/events";

/** Target ids the user selected in the pipeline. */
export const selectedApplicationTargets = new Set<string>();

export const applicationFlowState = {
  /** A bounded batch runs; a second start is refused. */
  applicationBatchRunning: false,
};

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
