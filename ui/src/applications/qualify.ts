// Qualification: the desktop scores a target against the verified profile,
// and the page writes the outcome into the target.
import { errorText } from "../commands";
import {
  alreadySubmitted,
  alreadySubmittedMessage,
  applicationTargetPayload,
  handoffActive,
  qualificationCandidates,
  qualifiedTargetInput,
  reviewedBatchSize,
  type QualificationRow,
  UNSETTLED_SUBMISSION_REFUSAL,
} from "../logic/application-flow";
import { currentProfile } from "../logic/profile";
import { metadataOf, type WorkspaceRecord } from "../types";
import { invoke } from "../shell/context";
import { clearOperationStatus, runOperation, setButtonBusy, setOperationStatus, showToast } from "../shell/feedback";
import { loadWorkspace, workspace } from "../shell/workspace";
import { submissionLocked } from "./selection";

const NO_PROFILE = "Complete the verified candidate profile first";

/** Qualifies one target and stores the outcome; answers the stored target. */
export async function qualifyAndSave(target: WorkspaceRecord, profile: WorkspaceRecord, row: QualificationRow, approvalId?: string): Promise<WorkspaceRecord> {
  if (!invoke) throw new Error("The desktop app is required");
  if (submissionLocked(target)) throw new Error(UNSETTLED_SUBMISSION_REFUSAL);
  const answer = await invoke("qualify_application_target", { target: applicationTargetPayload(target), profile: metadataOf(profile) as never });
  return invoke("save_record", { input: qualifiedTargetInput(target, answer, row, new Date(), approvalId) });
}

export async function qualifyApplicationTarget(target: WorkspaceRecord, button?: HTMLButtonElement): Promise<void> {
  await runOperation({
    ready: () => {
      if (alreadySubmitted(target)) {
        showToast(alreadySubmittedMessage(target), "error");
        return false;
      }
      if (submissionLocked(target)) {
        showToast(UNSETTLED_SUBMISSION_REFUSAL, "error");
        return false;
      }
      if (handoffActive(target)) {
        showToast("Resume the existing human-handoff tab instead of requalifying this target", "error");
        return false;
      }
      const profile = currentProfile(workspace.records.candidate_profile);
      if (!profile) {
        showToast(NO_PROFILE, "error");
        return false;
      }
      return profile;
    },
    button,
    busy: "Scoring…",
    run: async (_, profile) => {
      setOperationStatus("Qualifying target", `${target.title} · ${target.subtitle}`, 35);
      const stored = await qualifyAndSave(target, profile, "one");
      const score = metadataOf(stored)["qualificationScore"];
      setOperationStatus("Qualification saved", `${String(score)}/100 · ${stored.status}`, 100);
      await loadWorkspace(true);
      showToast(`${target.subtitle} marked ${stored.status} (${String(score)}/100)`);
      clearOperationStatus();
    },
    failed: (error) => {
      showToast(`Qualification failed: ${errorText(error)}`, "error");
      clearOperationStatus();
    },
  });
}

export async function qualifyNextApplicationBatch(button?: HTMLButtonElement): Promise<void> {
  await runOperation({
    ready: () => {
      const profile = currentProfile(workspace.records.candidate_profile);
      if (!profile) {
        showToast(NO_PROFILE, "error");
        return false;
      }
      const candidates = qualificationCandidates(
        workspace.records.application_target.filter((target) => !submissionLocked(target)),
        reviewedBatchSize(profile, 10),
      );
      if (candidates.length === 0) {
        showToast("Every eligible target already uses the current qualification policy");
        return false;
      }
      return { profile, candidates };
    },
    run: async (_, { profile, candidates }) => {
      const n = candidates.length;
      let qualified = 0;
      let excluded = 0;
      for (const [index, target] of candidates.entries()) {
        // A submission started meanwhile owns the target now.
        if (submissionLocked(target)) continue;
        if (button) setButtonBusy(button, true, `Qualifying ${index + 1}/${n}…`);
        setOperationStatus("Qualifying reviewed batch", `${index + 1}/${n} · ${target.title} · ${target.subtitle}`, Math.round((index / n) * 90));
        const stored = await qualifyAndSave(target, profile, "next");
        if (stored.status === "qualified") qualified += 1;
        else excluded += 1;
      }
      setOperationStatus("Batch qualification complete", `${qualified} qualified · ${excluded} safely excluded`, 100);
      await loadWorkspace(true);
      showToast(`${n}-target batch reviewed: ${qualified} qualified, ${excluded} excluded`);
      clearOperationStatus(1600);
    },
    failed: async (error) => {
      const reason = errorText(error);
      setOperationStatus("Batch qualification stopped", reason, null, "error");
      await loadWorkspace(true);
      showToast(`Batch qualification stopped: ${reason}`, "error");
    },
    finally: () => {
      if (button) setButtonBusy(button, false);
    },
  });
}
