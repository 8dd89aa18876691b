// A bounded batch of the user's selection: one approval, each requisition
// once, qualified when needed and then submitted, stopping only the roles
// that need the user.
import { errorText, type Invoke } from "../commands";
import {
  alreadySubmitted,
  batchConfirmation,
  batchDuplicateTargetInput,
  batchFailureTargetInput,
  connectedApplicationBrowser,
  handoffActive,
  isCurrentPolicy,
  isDuplicateSubmission,
  isDuplicateRefusal,
  planSelectedBatch,
  reviewedBatchSize,
  stoppedByFailedExecution,
  UNCERTAIN_PREFIX,
  UNSETTLED_SUBMISSION_REFUSAL,
  verifiedReceipt,
  type Approval,
} from "../logic/application-flow";
import { applicationKeySets } from "../logic/application-keys";
import { HANDOFF_TAB_LIMIT } from "../logic/pipeline";
import { currentProfile } from "../logic/profile";
import { randomUuid } from "../logic/uuid";
import { clearOperationStatus, confirmAction, runOperation, setButtonBusy, setOperationStatus, showToast } from "../shell/feedback";
import { loadWorkspace, workspace } from "../shell/workspace";
import { qualifyAndSave } from "./qualify";
import { applicationFlowState, handoffReconciliation, selectedApplicationTargets, selectionChanged, submissionLocked } from "./selection";
import { sleep, submitPreparedApplicationTarget } from "./submit";

const BATCH_LIMIT = 25;
const RECONCILE_CHECKS = 120;
const RECONCILE_CHECK_MS = 100;

function leave(id: string): void {
  selectedApplicationTargets.delete(id);
}

async function waitForReconciliation(): Promise<void> {
  const reconciliation = handoffReconciliation();
  if (!reconciliation) return;
  await reconciliation.run();
  for (let check = 0; check < RECONCILE_CHECKS && reconciliation.running(); check += 1) await sleep(RECONCILE_CHECK_MS);
}

export async function runSelectedApplicationBatch(button?: HTMLButtonElement): Promise<void> {
  await runOperation({
    ready: () => {
      if (selectedApplicationTargets.size === 0) return false;
      if (applicationFlowState.applicationBatchRunning) {
        showToast("An application batch is already running", "error");
        return false;
      }
      applicationFlowState.applicationBatchRunning = true;
      selectionChanged.send();
      return true;
    },
    button,
    busy: "Checking batch…",
    run: (command) => runBatch(command, button),
    // A failed write ends the batch without its summary.
    failed: (error) => `Application batch stopped: ${errorText(error)}`,
    finally: () => {
      applicationFlowState.applicationBatchRunning = false;
      selectionChanged.send();
    },
  });
}

async function runBatch(command: Invoke, button: HTMLButtonElement | undefined): Promise<void> {
  await waitForReconciliation();
  await loadWorkspace(true);
  const profile = currentProfile(workspace.records.candidate_profile);
  if (!profile || !connectedApplicationBrowser(workspace.records.connector)) {
    showToast("Verified candidate profile and a connected managed browser are required", "error");
    return;
  }
  const limit = reviewedBatchSize(profile, BATCH_LIMIT);
  if (selectedApplicationTargets.size > limit) {
    showToast(`Reduce the selection to the configured ${limit}-role batch limit`, "error");
    return;
  }
  // A target whose submission runs or did not settle is never started again.
  for (const target of workspace.records.application_target) if (submissionLocked(target)) leave(target.id);
  const sets = applicationKeySets(workspace.records);
  const plan = planSelectedBatch(workspace.records.application_target, selectedApplicationTargets, sets);
  for (const id of [...plan.repeats, ...plan.submitted]) leave(id);
  if (plan.targets.length === 0) {
    selectedApplicationTargets.clear();
    showToast(plan.submitted.length > 0 ? "The selected roles are already submitted" : "The selected roles are no longer available", "error");
    return;
  }
  const n = plan.targets.length;
  if (!(await confirmAction(batchConfirmation(plan), `Start ${n} applications`))) return;
  if (button) setButtonBusy(button, true, "Starting batch…");
  const approval: Approval = { approvalId: randomUuid(), approvalMode: "bounded_batch" };
  const count = { submitted: 0, human: 0, excluded: 0, duplicate: plan.repeats.length + plan.submitted.length, failed: 0 };
  let paused = false;
  for (const [index, planned] of plan.targets.entries()) {
    let target = planned;
    setOperationStatus("Running approved application batch", `${index + 1}/${n} · ${target.title} · ${target.subtitle}`, Math.round((index * 100) / n));
    if (alreadySubmitted(target) || isDuplicateSubmission(target, workspace.records)) {
      count.duplicate += 1;
      leave(target.id);
      continue;
    }
    // A failed execution may have reached the employer: only the user
    // decides whether this role may be tried again.
    if (handoffActive(target) || stoppedByFailedExecution(target) || submissionLocked(target)) {
      count.human += 1;
      leave(target.id);
      continue;
    }
    if (!isCurrentPolicy(target) || (target.status !== "qualified" && target.status !== "prepared")) {
      target = await qualifyAndSave(target, profile, "batch", approval.approvalId);
      if (target.status !== "qualified") {
        count.excluded += 1;
        leave(target.id);
        continue;
      }
    }
    try {
      const answer = await submitPreparedApplicationTarget(target, approval);
      if (verifiedReceipt(answer)) count.submitted += 1;
      else count.human += 1;
      if (answer.handoffCapacityReached === true) paused = true;
    } catch (error) {
      const message = errorText(error);
      if (message === UNSETTLED_SUBMISSION_REFUSAL) {
        // Another run owns the target: nothing of this batch is written to it.
        count.human += 1;
      } else if (message.startsWith(UNCERTAIN_PREFIX)) {
        count.failed += 1;
      } else if (isDuplicateRefusal(message)) {
        count.duplicate += 1;
        await command("save_record", { input: batchDuplicateTargetInput(target, message, approval.approvalId, new Date()) });
      } else {
        count.failed += 1;
        await command("save_record", { input: batchFailureTargetInput(target, message, approval.approvalId, new Date()) });
      }
    }
    leave(target.id);
    if (paused) break;
  }
  const trouble = count.failed > 0 || paused;
  setOperationStatus(
    paused ? `Batch paused at the ${HANDOFF_TAB_LIMIT}-tab handoff limit` : "Approved batch complete",
    `${count.submitted} receipts · ${count.human} human stops · ${count.excluded} excluded · ${count.duplicate} duplicates · ${count.failed} errors`,
    100,
    trouble ? "error" : "running",
  );
  await loadWorkspace(true);
  showToast(
    paused ? `Batch paused: complete one of the ${HANDOFF_TAB_LIMIT} open handoff tabs, then continue` : `${count.submitted} submitted with receipts; ${count.human} safely stopped for human input`,
    trouble ? "error" : "success",
  );
  clearOperationStatus(3500);
}
