// The application flows that the pipeline and campaign views start. No view
// of its own: views call these, and the load repair registers itself.
import "./handoffs";
import "./recovery";

export { connectedApplicationBrowser, applicationTargetPayload } from "../logic/application-flow";
export { runSelectedApplicationBatch } from "./batch";
export { prepareApplicationTarget, prepareNextApplicationBatch } from "./prepare";
export { qualifyAndSave, qualifyApplicationTarget, qualifyNextApplicationBatch } from "./qualify";
export { recoverInterruptedApplicationTargets } from "./recovery";
export { applicationFlowState, selectedApplicationTargets, selectionChanged, setHandoffReconciliation, submissionLocked } from "./selection";
export { executeApplicationTarget, persistApplicationExecutionResult, resolvedProfile, submitPreparedApplicationTarget } from "./submit";
export { closeApplicationHandoffTabs, focusApplicationHandoff, handoffState, openRole, reconcileStaleApplicationHandoffs, resumeApplicationHandoff } from "./handoffs";
export {
  applicationCodeEntry,
  handoffButtons,
  openRoleButton,
  pagerControls,
  renderApplicationTargetReview,
  selectionCheckbox,
  selectTargets,
  startSelectedButton,
  turnReviewToTarget,
  unsettledSubmissionParts,
  updateApplicationSelectionUI,
} from "./target-ui";
