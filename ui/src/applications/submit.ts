// Submitting one prepared target: the desktop's claim, the execution run and
// the result commit, in that order and never twice for one requisition.
import { errorText } from "../commands";
import {
  applicationResultCommitInput,
  claimTargetInput,
  connectedApplicationBrowser,
  applicationTargetPayload,
  handoffActive,
  isCurrentPolicy,
  isDuplicateSubmission,
  markedUnsettledTargetInput,
  submissionUnsettled,
  substituteExecutionAnswer,
  submissionConfirmation,
  UNCERTAIN_PREFIX,
  UNSETTLED_SUBMISSION_REFUSAL,
  verifiedReceipt,
  type Approval,
} from "../logic/application-flow";
import { resolvedProfileForTarget } from "../logic/profile";
import { randomUuid } from "../logic/uuid";
import type { ExecutionAnswer } from "../control-answers";
import { isObject, type JsonObject, type WorkspaceRecord } from "../types";
import { invoke } from "../shell/context";
import { clearOperationStatus, confirmAction, runOperation, setOperationStatus, showToast } from "../shell/feedback";
import { emitTelemetry } from "../shell/telemetry";
import { submissionLocked, submissionRunningHere, whileSubmitting } from "./selection";
import { loadWorkspace, workspace } from "../shell/workspace";

/** Waits between the tries of a result commit. */
const COMMIT_RETRY_DELAYS_MS = [150, 300];

/** Resolves after `ms` milliseconds: the flows' one pause between tries and checks. */
export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The profile a target is applied with, from the loaded workspace. */
export function resolvedProfile(record: WorkspaceRecord): JsonObject | null {
  return resolvedProfileForTarget(record, workspace.records.candidate_profile, workspace.records.document);
}

/**
 * Commits one execution or resume answer: up to three tries; when none
 * succeeds the outcome is uncertain and the caller is told so in words it
 * can recognise, never as a human stop.
 */
export async function persistApplicationExecutionResult(target: WorkspaceRecord, profile: JsonObject, approval: Approval, attemptId: string, answer: ExecutionAnswer): Promise<ExecutionAnswer> {
  if (!invoke) throw new Error("The desktop app is required");
  const input = applicationResultCommitInput(target, profile, approval, attemptId, answer, new Date());
  let last = "";
  for (let attempt = 0; attempt <= COMMIT_RETRY_DELAYS_MS.length; attempt += 1) {
    if (attempt > 0) await sleep(COMMIT_RETRY_DELAYS_MS[attempt - 1] as number);
    try {
      await invoke("commit_application_result", { input });
      const receipt = verifiedReceipt(answer);
      if (receipt) emitTelemetry("application_receipt_verified", { provider: receipt.authority });
      return answer;
    } catch (error) {
      last = errorText(error);
    }
  }
  throw new Error(`${UNCERTAIN_PREFIX} ${last}`);
}

/** Raised to the caller of a submission; the text is shown inside the caller's own sentence. */
class SubmissionRefused extends Error {}

/** Claims, executes and commits one target under an approval; answers the execution answer. */
export async function submitPreparedApplicationTarget(target: WorkspaceRecord, approval: Approval): Promise<ExecutionAnswer> {
  if (!invoke) throw new SubmissionRefused("The desktop app is required");
  // Checked before anything awaits: two starts in one turn cannot both pass.
  if (submissionLocked(target)) throw new SubmissionRefused(UNSETTLED_SUBMISSION_REFUSAL);
  return whileSubmitting(target.id, () => claimExecuteCommit(target, approval));
}

async function claimExecuteCommit(target: WorkspaceRecord, approval: Approval): Promise<ExecutionAnswer> {
  if (!invoke) throw new SubmissionRefused("The desktop app is required");
  if (handoffActive(target)) throw new SubmissionRefused("This target has an active human handoff; resume its existing tab instead");
  if (isDuplicateSubmission(target, workspace.records)) {
    throw new SubmissionRefused("This employer requisition already has a verified application or receipt; duplicate submission was blocked");
  }
  const profile = resolvedProfile(target);
  const browser = connectedApplicationBrowser(workspace.records.connector);
  if (!profile || !browser) throw new SubmissionRefused("Verified profile and connected managed browser are required");
  if (profile["documentSelectionNeedsHuman"] === true) throw new SubmissionRefused("Choose an approved resume/CV for this role before submission");

  setOperationStatus("Submitting approved application", `${target.title} · waiting for an authoritative employer receipt`, 35);
  const attemptId = randomUuid();
  const claimed = await invoke("claim_application_submission", { input: claimTargetInput(target, approval, new Date()) });
  let answer: ExecutionAnswer;
  try {
    const executed = await invoke("execute_application_form", {
      target: applicationTargetPayload(target),
      profile: profile as never,
      cdpUrl: browser.cdpUrl,
      approvedTargetId: target.id,
    });
    answer = isObject(executed) ? executed : { state: "needs_human", receipt: null, humanReasons: ["Application execution returned no answer object"] };
  } catch (error) {
    const reason = errorText(error);
    // The run may have reached the employer before it failed: the attempt is
    // recorded as a human stop, and the failure still reaches the caller.
    await persistApplicationExecutionResult(claimed.target, profile, approval, attemptId, substituteExecutionAnswer(reason));
    throw new Error(reason);
  }
  return persistApplicationExecutionResult(claimed.target, profile, approval, attemptId, answer);
}

/** Review & submit of one prepared target, after the user's confirmation. */
export async function executeApplicationTarget(target: WorkspaceRecord, button?: HTMLButtonElement): Promise<void> {
  await runOperation({
    ready: () => {
      if (submissionLocked(target)) {
        showToast(UNSETTLED_SUBMISSION_REFUSAL, "error");
        return false;
      }
      if (!isCurrentPolicy(target)) {
        showToast("Requalify this target with the current role-quality policy before submission", "error");
        return false;
      }
      return confirmAction(submissionConfirmation(target), "Submit this application");
    },
    button,
    busy: "Submitting…",
    run: async () => {
      const answer = await submitPreparedApplicationTarget(target, { approvalId: randomUuid(), approvalMode: "single" });
      const state = answer.state;
      const verified = verifiedReceipt(answer) !== null;
      const shown = state.replace(/_/g, " ");
      setOperationStatus(verified ? "Authoritative receipt verified" : "Application stopped safely", shown, 100, verified ? "running" : "error");
      await loadWorkspace(true);
      if (verified) showToast("Application submitted with an authoritative receipt");
      else showToast(`Application stopped safely: ${shown}`, "error");
      clearOperationStatus(1600);
    },
    failed: async (error) => {
      await loadWorkspace(true);
      showToast(`Application execution stopped: ${errorText(error)}`, "error");
      clearOperationStatus();
    },
  });
}

/**
 * The user's answer for a target whose submission did not settle, after
 * checking with the employer: it went out, or it needs a person.
 */
export async function markUnsettledTarget(target: WorkspaceRecord, status: "submitted" | "needs_human", button?: HTMLButtonElement): Promise<void> {
  await runOperation({
    // A submission still running in this page settles by itself.
    ready: () => submissionUnsettled(target) && !submissionRunningHere(target.id),
    button,
    busy: "Saving…",
    run: async (command) => {
      await command("save_record", { input: markedUnsettledTargetInput(target, status, new Date()) });
      await loadWorkspace(true);
    },
    done: status === "submitted" ? `${target.title} marked submitted` : `${target.title} marked as needing a person`,
    failed: (error) => `Could not mark ${target.title}: ${errorText(error)}`,
  });
}
