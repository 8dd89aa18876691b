// Preparation: the application browser inspects a target's form and maps
// only verified facts; the page stores what it found.
import { errorText } from "../commands";
import {
  alreadySubmitted,
  alreadySubmittedMessage,
  applicationTargetPayload,
  connectedApplicationBrowser,
  documentMissingTargetInput,
  handoffActive,
  inspectedTargetInput,
  inspectionCandidates,
  inspectionRetryTargetInput,
  isCurrentPolicy,
  reviewedBatchSize,
  UNSETTLED_SUBMISSION_REFUSAL,
} from "../logic/application-flow";
import { HANDOFF_TAB_LIMIT } from "../logic/pipeline";
import { currentProfile } from "../logic/profile";
import type { InspectionAnswer } from "../control-answers";
import { isObject, type JsonObject, type WorkspaceRecord } from "../types";
import { invoke } from "../shell/context";
import { clearOperationStatus, runOperation, setButtonBusy, setOperationStatus, showToast } from "../shell/feedback";
import { loadWorkspace, workspace } from "../shell/workspace";
import { submissionLocked } from "./selection";
import { resolvedProfile } from "./submit";

async function inspect(target: WorkspaceRecord, profile: JsonObject, cdpUrl: string): Promise<InspectionAnswer> {
  if (!invoke) throw new Error("The desktop app is required");
  if (submissionLocked(target)) throw new Error(UNSETTLED_SUBMISSION_REFUSAL);
  const answer = await invoke("inspect_application_form", { target: applicationTargetPayload(target), profile: profile as never, cdpUrl });
  if (!isObject(answer)) throw new Error("Application inspection returned no answer object");
  return answer;
}

export async function prepareApplicationTarget(target: WorkspaceRecord, button?: HTMLButtonElement): Promise<void> {
  const refuse = (message: string) => {
    showToast(message, "error");
    return false as const;
  };
  await runOperation({
    ready: () => {
      if (alreadySubmitted(target)) return refuse(alreadySubmittedMessage(target));
      if (submissionLocked(target)) return refuse(UNSETTLED_SUBMISSION_REFUSAL);
      if (handoffActive(target)) return refuse("Resume the existing human-handoff tab instead of reopening this form");
      if (!isCurrentPolicy(target)) return refuse("Requalify this target with the current role-quality policy before opening its form");
      const profile = resolvedProfile(target);
      if (!profile) return refuse("Complete the verified candidate profile first");
      if (profile["documentSelectionNeedsHuman"] === true) return refuse("Choose an approved resume/CV for this role before inspection");
      const browser = connectedApplicationBrowser(workspace.records.connector);
      if (!browser) return refuse("Connect Tovrin's managed browser before form inspection");
      return { profile, browser };
    },
    button,
    busy: "Inspecting…",
    run: async (command, { profile, browser }) => {
      setOperationStatus("Inspecting application form", `${target.title} · mapping only approved candidate facts`, 25);
      const answer = await inspect(target, profile, browser.cdpUrl);
      const stored = await command("save_record", { input: inspectedTargetInput(target, answer, profile, new Date()) });
      const prepared = stored.status === "prepared";
      const unknown = answer.unknownRequiredFields.length;
      setOperationStatus(
        prepared ? "Application prepared" : "Human input required",
        `${String(answer.inspectedFields ?? 0)} fields inspected · ${unknown} unknown`,
        100,
        prepared ? "running" : "error",
      );
      await loadWorkspace(true);
      if (prepared) showToast(`${target.subtitle} is prepared for explicit final review`);
      else showToast(`${target.subtitle} needs human input before execution`, "error");
      clearOperationStatus(1400);
    },
    failed: (error) => {
      const reason = errorText(error);
      setOperationStatus("Form inspection stopped safely", reason, null, "error");
      showToast(`Form inspection failed: ${reason}`, "error");
      clearOperationStatus(2400);
    },
  });
}

export async function prepareNextApplicationBatch(button?: HTMLButtonElement): Promise<void> {
  await runOperation({
    ready: () => {
      const browser = connectedApplicationBrowser(workspace.records.connector);
      if (!browser) {
        showToast("Connect Tovrin's managed browser before batch inspection", "error");
        return false;
      }
      const profileRecord = currentProfile(workspace.records.candidate_profile);
      if (!profileRecord) {
        showToast("Complete the verified candidate profile first", "error");
        return false;
      }
      const candidates = inspectionCandidates(
        workspace.records.application_target.filter((target) => !submissionLocked(target)),
        reviewedBatchSize(profileRecord, 10),
      );
      if (candidates.length === 0) {
        showToast("No currently qualified targets are waiting for form inspection");
        return false;
      }
      return { browser, candidates };
    },
    run: async (command, { browser, candidates }) => {
      const n = candidates.length;
      let prepared = 0;
      let human = 0;
      let retry = 0;
      let finished = 0;
      let paused = false;
      // One inspector: the browser's budget of hand-off tabs belongs to one.
      for (const target of candidates) {
        // A submission started meanwhile owns the target now.
        if (submissionLocked(target)) {
          finished += 1;
          continue;
        }
        if (button) setButtonBusy(button, true, `Preparing ${finished}/${n}…`);
        setOperationStatus("Inspecting reviewed batch", `${finished}/${n} complete · ${target.title} · ${target.subtitle}`, Math.round((finished / n) * 90));
        const profile = resolvedProfile(target);
        if (!profile || profile["documentSelectionNeedsHuman"] === true) {
          await command("save_record", { input: documentMissingTargetInput(target, new Date()) });
          human += 1;
        } else {
          let answer: InspectionAnswer | null = null;
          try {
            answer = await inspect(target, profile, browser.cdpUrl);
          } catch (error) {
            await command("save_record", { input: inspectionRetryTargetInput(target, errorText(error), new Date()) });
            retry += 1;
          }
          if (answer) {
            const stored = await command("save_record", { input: inspectedTargetInput(target, answer, profile, new Date()) });
            if (stored.status === "prepared") prepared += 1;
            else human += 1;
            if (answer["handoffCapacityReached"] === true) paused = true;
          }
        }
        finished += 1;
        if (paused) break;
      }
      const detail = `${prepared} prepared · ${human} need verified input · ${retry} retry automatically${paused ? ` · ${HANDOFF_TAB_LIMIT}-tab limit reached` : ""}`;
      setOperationStatus(paused ? "Batch paused for human handoffs" : "Batch inspection complete", detail, 100, paused ? "error" : "running");
      await loadWorkspace(true);
      showToast(`${n}-target inspection: ${prepared} prepared, ${human} verified-input stops, ${retry} queued to retry`, retry > 0 || human > 0 ? "warning" : "success");
      clearOperationStatus(2000);
    },
    failed: async (error) => {
      const reason = errorText(error);
      setOperationStatus("Batch inspection stopped", reason, null, "error");
      await loadWorkspace(true);
      showToast(`Batch inspection stopped: ${reason}`, "error");
    },
    finally: () => {
      if (button) setButtonBusy(button, false);
    },
  });
}
