// The browser tabs the application browser keeps open for the user: find
// the ones that are gone, recover receipts from confirmation pages, close
// them, bring one to the front, and continue after the user's step.
import { errorText } from "../commands";
import { applicationTargetPayload, connectedApplicationBrowser, verifiedReceipt, type Approval } from "../logic/application-flow";
import type { ExecutionAnswer } from "../control-answers";
import { isObject, metadataOf, type WorkspaceRecord } from "../types";
import { textOf, textsOf } from "../logic/metadata";
import { activeHandoffs, handoffTabs, isConfirmationTab, RECONCILE_INTERVAL_MS, resumeCommand, vanishedHandoffInputs } from "../logic/pipeline";
import { currentProfile, plural } from "../logic/profile";
import { randomUuid } from "../logic/uuid";
import { invoke } from "../shell/context";
import { openExternalUrl } from "../shell/external";
import { clearOperationStatus, confirmAction, runOperation, setOperationStatus, showToast } from "../shell/feedback";
import { loadWorkspace, workspace } from "../shell/workspace";
import { setHandoffReconciliation } from "./selection";
import { persistApplicationExecutionResult, resolvedProfile } from "./submit";

export const handoffState = {
  handoffReconcileRunning: false,
  /** Page time of the last reconciliation; 0 makes the next one run. */
  handoffLastReconciledAt: 0,
};

/**
 * The failure the user was last told of. Every Pipeline visit tries again;
 * the same failure (no browser installed, say) is said once, not per visit,
 * until a reconciliation succeeds.
 */
let lastFailureShown = "";

/** A resume answer that is no object commits as a human stop without a state. */
function answerObject(answer: ExecutionAnswer): ExecutionAnswer {
  return isObject(answer) ? answer : { state: "", receipt: null, humanReasons: [] };
}

function approval(mode: Approval["approvalMode"]): Approval {
  return { approvalId: randomUuid(), approvalMode: mode };
}

export async function reconcileStaleApplicationHandoffs(): Promise<void> {
  if (handoffState.handoffReconcileRunning) return;
  if (Date.now() - handoffState.handoffLastReconciledAt < RECONCILE_INTERVAL_MS) return;
  const browser = connectedApplicationBrowser(workspace.records.connector);
  if (!browser) return;
  await runOperation({
    run: async (command) => {
      handoffState.handoffReconcileRunning = true;
      const tabs = handoffTabs(await command("list_application_handoffs", { cdpUrl: browser.cdpUrl }));
      const cleared = vanishedHandoffInputs(workspace.records.application_target, new Set(tabs.map((tab) => tab.targetId)));
      for (const input of cleared) await command("save_record", { input });
      let recovered = 0;
      for (const tab of tabs) {
        if (!isConfirmationTab(tab.tabUrl)) continue;
        const target = workspace.records.application_target.find((record) => record.id === tab.targetId);
        if (!target || target.status === "receipt_verified") continue;
        const profile = resolvedProfile(target);
        if (!profile) continue;
        const given = approval("confirmation_reconciliation");
        const answer = await command("resume_application_handoff", {
          target: applicationTargetPayload(target),
          profile: profile as never,
          securityCode: "",
          verificationCodePolicy: textOf(metadataOf(currentProfile(workspace.records.candidate_profile)), "verificationCodePolicy") || "needs_human",
          cdpUrl: browser.cdpUrl,
          approvedTargetId: target.id,
        });
        const result = answerObject(answer);
        if (!verifiedReceipt(result)) continue;
        await persistApplicationExecutionResult(target, profile, given, randomUuid(), result);
        recovered += 1;
      }
      handoffState.handoffLastReconciledAt = Date.now();
      lastFailureShown = "";
      if (cleared.length > 0 || recovered > 0) {
        await loadWorkspace(true);
        if (recovered > 0) showToast(`${recovered} employer confirmation receipt${plural(recovered)} recovered`);
      }
    },
    failed: (error) => {
      handoffState.handoffLastReconciledAt = Date.now();
      console.error("Application handoff reconciliation failed", error);
      const message = `Application receipt reconciliation failed: ${errorText(error)}`;
      if (message === lastFailureShown) return null;
      lastFailureShown = message;
      return message;
    },
    finally: () => {
      handoffState.handoffReconcileRunning = false;
    },
  });
}

setHandoffReconciliation({ run: reconcileStaleApplicationHandoffs, running: () => handoffState.handoffReconcileRunning });

export async function closeApplicationHandoffTabs(button?: HTMLButtonElement): Promise<void> {
  const active = activeHandoffs(workspace.records.application_target);
  await runOperation({
    ready: async () => {
      if (active.length === 0) {
        showToast("No application action tabs are open");
        return false;
      }
      const n = active.length;
      if (!(await confirmAction(`Close ${n} open application action tab${plural(n)}? Saved targets stay in Tovrin and can be inspected again later.`, "Close action tabs"))) return false;
      const browser = connectedApplicationBrowser(workspace.records.connector);
      if (!browser) {
        showToast("Connect Tovrin's managed browser before closing action tabs", "error");
        return false;
      }
      return browser;
    },
    button,
    busy: "Closing…",
    run: async (command, browser) => {
      const answer = await command("close_application_handoffs", { cdpUrl: browser.cdpUrl, targetIds: active.map((target) => target.id) });
      // The live list decides: a tab may finish closing after the answer.
      const tabs = handoffTabs(await command("list_application_handoffs", { cdpUrl: browser.cdpUrl }));
      const cleared = vanishedHandoffInputs(workspace.records.application_target, new Set(tabs.map((tab) => tab.targetId)));
      for (const input of cleared) await command("save_record", { input });
      handoffState.handoffLastReconciledAt = 0;
      await loadWorkspace(true);
      const closed = isObject(answer) && typeof answer.closed === "number" ? answer.closed : 0;
      const count = cleared.length > 0 ? cleared.length : closed;
      showToast(`${count} action tab${plural(count)} closed; targets remain saved`);
    },
    failed: (error) => `Could not close action tabs: ${errorText(error)}`,
  });
}

export async function focusApplicationHandoff(target: WorkspaceRecord): Promise<void> {
  const browser = connectedApplicationBrowser(workspace.records.connector);
  if (!invoke || !browser) {
    showToast("Connect Tovrin's managed browser first", "error");
    return;
  }
  await runOperation({
    run: async (command) => {
      const answer = await command("focus_application_handoff", { targetId: target.id, cdpUrl: browser.cdpUrl });
      const found = isObject(answer) && answer.found === true;
      if (!found) throw new Error("The saved handoff tab is no longer open");
      showToast("Opened the exact application tab that needs your input", "warning");
    },
    failed: (error) => `Could not open handoff tab: ${errorText(error)}`,
  });
}

export async function resumeApplicationHandoff(target: WorkspaceRecord, code = "", button?: HTMLButtonElement): Promise<void> {
  const profile = resolvedProfile(target);
  const browser = connectedApplicationBrowser(workspace.records.connector);
  if (!invoke || !profile || !browser) {
    showToast("Verified profile and managed browser are required", "error");
    return;
  }
  await runOperation({
    button,
    busy: "Checking tab…",
    run: async (command) => {
      setOperationStatus("Resuming application", `${target.title} · verifying the completed human step`, 50);
      const given = approval("human_handoff_resume");
      const policy = textOf(metadataOf(currentProfile(workspace.records.candidate_profile)), "verificationCodePolicy") || "needs_human";
      const name = resumeCommand(code, textsOf(metadataOf(target), "humanReasons"), policy);
      const answer = await command(name, {
        target: applicationTargetPayload(target),
        profile: profile as never,
        securityCode: code,
        verificationCodePolicy: policy,
        cdpUrl: browser.cdpUrl,
        approvedTargetId: target.id,
      });
      const result = answerObject(answer);
      await persistApplicationExecutionResult(target, profile, given, randomUuid(), result);
      await loadWorkspace(true);
      if (verifiedReceipt(result)) {
        setOperationStatus("Authoritative receipt verified", `${target.title} · application completed`, 100);
        showToast("Application completed and added to Pipeline");
      } else {
        setOperationStatus("More input is required", result.humanReasons[0] ?? "Review the open tab", 100, "error");
        showToast("The application tab still needs attention", "warning");
      }
      clearOperationStatus(2500);
    },
    failed: (error) => {
      const reason = errorText(error);
      setOperationStatus("Resume failed", reason, 100, "error");
      return `Could not resume application: ${reason}`;
    },
  });
}

/** Opens a role's page; failures are told, never thrown. */
export async function openRole(url: string): Promise<void> {
  if (url.trim() === "") {
    showToast("This role has no valid application URL", "error");
    return;
  }
  try {
    await openExternalUrl(url);
  } catch (error) {
    showToast(`Could not open role: ${errorText(error)}`, "error");
  }
}
