// Executing a frozen campaign: one approval runs a frozen batch target by
// target, saves its progress after each, pauses on anything uncertain, and
// resumes by itself after a restart.
import { connectedApplicationBrowser, verifiedReceipt, type Approval } from "../../logic/application-flow";
import { applicationKeySets } from "../../logic/application-keys";
import {
  campaignFailure,
  campaignRunInput,
  campaignTargetStep,
  countersOf,
  errorEntry,
  frozenCampaignRemainingTargetIds,
  keptErrors,
  startConfirmation,
  startRunMetadata,
  type Counters,
  type RunStatus,
} from "../../logic/campaigns";
import { listOf, textOf, textsOf } from "../../logic/metadata";
import { currentProfile } from "../../logic/profile";
import { randomUuid } from "../../logic/uuid";
import { errorText } from "../../commands";
import { metadataOf, type JsonObject, type WorkspaceRecord } from "../../types";
import { qualifyAndSave, submitPreparedApplicationTarget } from "../../applications";
import { invoke } from "../../shell/context";
import { workspaceLoaded } from "../../shell/events";
import { confirmAction, runOperation, setOperationStatus, showToast } from "../../shell/feedback";
import { loadWorkspace, workspace } from "../../shell/workspace";

export const campaignState = { applicationCampaignRunActive: false };

const RESUME_DELAY_MS = 750;

function localDate(now: Date): string {
  return now.toLocaleDateString();
}

/** Saves a run as it stands; the one writer of run records. */
async function saveApplicationCampaignRun(run: WorkspaceRecord | { id: string; title: string; reference: string }, status: RunStatus, metadata: JsonObject): Promise<WorkspaceRecord> {
  if (!invoke) throw new Error("The desktop app is required");
  return invoke("save_record", { input: campaignRunInput(run.id, run.title, run.reference, status, metadata) });
}

export async function startFrozenApplicationCampaign(batch: WorkspaceRecord, limit: number | null): Promise<void> {
  if (campaignState.applicationCampaignRunActive) return;
  const canary = limit !== null;
  await runOperation({
    ready: async () => {
      const remaining = frozenCampaignRemainingTargetIds(batch, workspace.records.application_campaign_run, workspace.records.application_target, applicationKeySets(workspace.records));
      const ids = limit === null ? remaining : remaining.slice(0, limit);
      if (ids.length === 0) {
        showToast("This frozen campaign has no current targets", "error");
        return false;
      }
      return (await confirmAction(startConfirmation(ids.length, canary), `Start ${ids.length}-role ${canary ? "canary" : "campaign"}`)) && ids;
    },
    run: async (_, ids) => {
      const now = new Date();
      const run = {
        id: randomUuid(),
        title: `${canary ? "Frozen canary" : "Frozen campaign"} · ${localDate(now)}`,
        reference: batch.id || textOf(metadataOf(batch), "batchId") || "frozen-campaign",
      };
      const stored = await saveApplicationCampaignRun(run, "running", startRunMetadata(batch, ids, canary ? `canary_${ids.length}` : "remaining", randomUuid(), now));
      await loadWorkspace(true);
      await executePersistedApplicationCampaign(stored);
    },
    failed: (error) => `Campaign paused safely: ${errorText(error)}`,
  });
}

export async function executePersistedApplicationCampaign(run: WorkspaceRecord | undefined): Promise<void> {
  if (!invoke || campaignState.applicationCampaignRunActive || !run) return;
  campaignState.applicationCampaignRunActive = true;
  const stored = metadataOf(run);
  const metadata: JsonObject = structuredClone(stored);
  const counters: Counters = countersOf(stored);
  const settled = new Set(textsOf(stored, "settledTargetIds"));
  let errors = [...listOf(stored, "errorDetails")];
  const approval: Approval = { approvalId: textOf(stored, "approvalId"), approvalMode: (textOf(stored, "approvalMode") || "frozen_manifest") as Approval["approvalMode"] };
  const ids = textsOf(stored, "targetIds");
  const n = ids.length;
  const cursorValue = stored["cursor"];
  let cursor = Math.max(0, typeof cursorValue === "number" && Number.isFinite(cursorValue) ? Math.trunc(cursorValue) : 0);
  let status: RunStatus = "running";
  const save = (next: RunStatus, extra: JsonObject = {}) =>
    saveApplicationCampaignRun(run, next, {
      ...metadata,
      cursor,
      counters: { ...counters },
      settledTargetIds: [...settled],
      errorDetails: keptErrors(errors),
      updatedAt: new Date().toISOString(),
      ...extra,
    });
  const detail = () => `${counters.submitted} receipts · ${counters.human} human stops · ${counters.excluded} excluded · ${counters.duplicate} duplicates · ${counters.failed} errors`;
  try {
    await loadWorkspace(true);
    const profile = currentProfile(workspace.records.candidate_profile);
    if (!profile || !connectedApplicationBrowser(workspace.records.connector)) throw new Error("Verified candidate profile and connected managed browser are required");
    for (; cursor < n;) {
      const id = ids[cursor] as string;
      const target = workspace.records.application_target.find((record) => record.id === id);
      setOperationStatus("Running frozen campaign", `${cursor + 1}/${n} · ${target?.title || id} · ${target?.subtitle || "reconciling"}`, Math.round((cursor * 100) / n));
      const step = campaignTargetStep(target, applicationKeySets(workspace.records));
      let next = cursor + 1;
      let pauseReason: string | null = null;
      if (step.kind === "missing") {
        counters.failed += 1;
        settled.add(id);
        errors.push(errorEntry(id, "Missing target", null, "The frozen target record is no longer available", new Date()));
      } else if (step.kind === "duplicate") {
        counters.duplicate += 1;
        settled.add(id);
      } else if (step.kind === "pause_uncertain") {
        status = "paused_receipt_reconciliation";
        next = cursor;
        pauseReason = `Target ${id} has an uncertain post-submit state; verify a receipt before retrying`;
      } else if (step.kind === "human") {
        counters.human += 1;
        settled.add(id);
      } else if (target) {
        let current = target;
        try {
          if (step.qualify) current = await qualifyAndSave(current, profile, "batch", approval.approvalId);
          if (current.status !== "qualified" && step.qualify) {
            counters.excluded += 1;
            settled.add(id);
          } else {
            const answer = await submitPreparedApplicationTarget(current, approval);
            if (verifiedReceipt(answer)) counters.submitted += 1;
            else counters.human += 1;
            settled.add(id);
            if (answer["handoffCapacityReached"] === true) status = "paused_human_capacity";
          }
        } catch (error) {
          const message = errorText(error);
          const kind = campaignFailure(message);
          if (kind === "uncertain") {
            counters.failed += 1;
            status = "paused_receipt_reconciliation";
            next = cursor;
          } else if (kind === "duplicate") {
            counters.duplicate += 1;
            settled.add(id);
          } else {
            counters.failed += 1;
            errors.push(errorEntry(id, current.title || "Target", current.subtitle ?? "", message, new Date()));
          }
        }
      }
      errors = keptErrors(errors);
      cursor = next;
      await save(status, { lastTargetId: id, ...(pauseReason ? { pauseReason } : {}) });
      if (status !== "running") break;
      if (cursor % 10 === 0) await loadWorkspace(true);
    }
    if (cursor >= n && status !== "paused_receipt_reconciliation") {
      cursor = n;
      const now = new Date().toISOString();
      await save("completed", { completedAt: now, updatedAt: now });
      status = "completed";
    }
    if (status === "completed") setOperationStatus("Frozen campaign complete", detail(), 100);
    else setOperationStatus("Frozen campaign paused safely", detail(), n === 0 ? 100 : Math.round((cursor * 100) / n), "error");
  } catch (error) {
    const reason = errorText(error);
    // Not resumed by itself again in this page's life, even if the pause
    // could not be saved: a failure that repeats must not loop.
    stoppedRuns.add(run.id);
    try {
      await saveApplicationCampaignRun(run, "paused_runtime", { ...metadata, cursor, counters: { ...counters }, pauseReason: reason, updatedAt: new Date().toISOString() });
    } catch {
      // The run stays as last saved; the user continues it by hand.
    }
    setOperationStatus("Frozen campaign paused", reason, null, "error");
    showToast(`Campaign paused safely: ${reason}`, "error");
  } finally {
    campaignState.applicationCampaignRunActive = false;
    await loadWorkspace(true);
  }
}

let resumeTimer: ReturnType<typeof setTimeout> | null = null;
const stoppedRuns = new Set<string>();

/** After every load: a run left running by a quit starts again 750 ms later. */
function schedulePersistedApplicationCampaignResume(): void {
  if (!invoke || campaignState.applicationCampaignRunActive || resumeTimer !== null) return;
  const run = workspace.records.application_campaign_run.find((record) => {
    const metadata = metadataOf(record);
    return record.status === "running" && metadata["autoResume"] === true && textOf(metadata, "approvalId") !== "" && !stoppedRuns.has(record.id);
  });
  if (!run) return;
  resumeTimer = setTimeout(() => {
    resumeTimer = null;
    const fresh = workspace.records.application_campaign_run.find((record) => record.id === run.id && record.status === "running");
    void executePersistedApplicationCampaign(fresh);
  }, RESUME_DELAY_MS);
}

workspaceLoaded.listen(schedulePersistedApplicationCampaignResume);
