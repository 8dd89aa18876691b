// Calls from one view into another. A view never imports another view's
// module: the view that offers a call sets it here when its module loads,
// and callers find it here (absent until that view has landed).
import type { SyncOptions } from "../logic/career-sync";
import type { InterviewInput } from "../types";

export interface SyncOutcome {
  ok: boolean;
  detail: string;
}

export const hooks: {
  /** The interview dialog, with a new interview's prefill. */
  openInterviewDialog: ((prefill: InterviewInput) => void) | null;
  /** The live room opened for an interview that need not be saved. */
  openLiveRoom: ((interview: InterviewInput) => void) | null;
  /** Draws the notification list and its badge from the loaded notifications. */
  renderNotifications: (() => void) | null;
  /** A career sync; forced runs ignore the schedule's switch. */
  runCareerSync: ((force: boolean, options?: SyncOptions) => Promise<SyncOutcome>) | null;
  /** The workflow of a fixed automation type. */
  openAutomationWorkflow: ((type: string) => void) | null;
} = {
  openInterviewDialog: null,
  openLiveRoom: null,
  renderNotifications: null,
  runCareerSync: null,
  openAutomationWorkflow: null,
};
