// The career-data sync: one run at a time over the chosen sources, the
// schedule it saves, the daily scheduler, the notification refresh and the
// sync dialog of the Interviews product.
import { applicationFlowState } from "../../applications/selection";
import { errorText, type Invoke } from "../../commands";
import {
  careerSyncSchedule,
  connectorSyncMetadata,
  DEFAULT_CDP_URL,
  DEFAULT_SYNC_TIME,
  friendlySyncDetail,
  lastRunState,
  MAX_SYNC_DAYS,
  NOTIFICATION_REFRESH_MS,
  plural,
  scheduledSyncDue,
  scheduleOptions,
  SCHEDULER_FIRST_CHECK_MS,
  SCHEDULER_INTERVAL_MS,
  sourceLabel,
  SYNC_AI_CHOICES,
  SYNC_DAY_CHOICES,
  startRepeating,
  syncDateRange,
  syncOptionsProblem,
  syncScheduleInput,
  type RunMetadata,
  type SyncOptions,
  type SyncSource,
} from "../../logic/career-sync";
import { connectorTypeOf, firstEnabledOfType } from "../../logic/connectors";
import { connectorReady, recordInput } from "../../logic/records";
import type { WorkspaceRecord } from "../../types";
import { invoke } from "../../shell/context";
import { button, node, option } from "../../shell/dom";
import { workspaceLoaded } from "../../shell/events";
import { runOperation, showToast } from "../../shell/feedback";
import { focusFirstField } from "../../shell/focus";
import { hook, provideHook } from "../../shell/registry";
import { currentPlace } from "../../shell/router";
import { pageState, type SyncProgress } from "../../shell/page-flags";
import { loadWorkspace, replaceNotifications, workspace } from "../../shell/workspace";

interface SyncOutcome {
  ok: boolean;
  detail: string;
}

// The views that show the sync redraw themselves when it moves on (each
// checks that it is the view shown).
const syncListeners: Array<() => void> = [];

export function onSyncChange(redraw: () => void): void {
  syncListeners.push(redraw);
}

function syncChanged(): void {
  for (const redraw of syncListeners) redraw();
}

function setProgress(progress: SyncProgress | null): void {
  pageState.syncProgress = progress;
  syncChanged();
}

/** Saves the schedule with the options and run keys; refuses options that cannot be saved. */
export async function saveCareerSyncSchedule(options: SyncOptions, run: RunMetadata = {}): Promise<WorkspaceRecord> {
  if (!invoke) throw new Error("Secure saving is available in the Tovrin desktop app.");
  const problem = syncOptionsProblem(options);
  if (problem) throw new Error(problem);
  const schedule = careerSyncSchedule(workspace.records.automation);
  const saved = await invoke("save_record", { input: syncScheduleInput(schedule, options, run, new Date()) });
  // Later saves of this run must update the record just written.
  const automations = workspace.records.automation;
  const at = automations.findIndex((record) => record.id === saved.id);
  if (at >= 0) automations[at] = saved;
  else automations.unshift(saved);
  return saved;
}

async function saveConnectorAfterSync(command: Invoke, connector: WorkspaceRecord, options: SyncOptions, ok: boolean, detail: string): Promise<void> {
  await command("save_record", {
    input: recordInput(connector, { status: ok ? "connected" : "error", metadata: connectorSyncMetadata(connector, options, ok, detail, new Date()) }),
  });
}

async function recordActivity(command: Invoke, scheduleId: string, action: string, summary: string): Promise<void> {
  await command("record_sync_activity", { automationId: scheduleId, action, summary });
}

/** One sync over the options' sources, one after another; never rejects. */
export async function runCareerSync(force: boolean, given?: SyncOptions): Promise<SyncOutcome> {
  let refusal: SyncOutcome = { ok: false, detail: "Sync is unavailable or already running." };
  let outcome = null as SyncOutcome | null;
  await runOperation({
    ready: () => {
      if (pageState.syncRunning) return false;
      const options = given ?? scheduleOptions(careerSyncSchedule(workspace.records.automation));
      if (!force && !options.enabled) {
        refusal = { ok: false, detail: "Scheduled sync is disabled." };
        return false;
      }
      pageState.syncRunning = true;
      return options;
    },
    run: async (command, options) => {
      const total = options.sources.length;
      setProgress({
        state: "running",
        title: "Starting career sync",
        detail: "Checking connectors and the managed browser. Tovrin remains usable; each source stops safely after 90 seconds.",
        completed: 0,
        total,
      });
      const schedule = await saveCareerSyncSchedule(options, {
        lastRunState: "running",
        runStartedAt: new Date().toISOString(),
        runCompletedSources: 0,
        runTotalSources: total,
      });
      await recordActivity(command, schedule.id, "started", `Career sync started for ${plural(total, "source")}`);
      const outcomes: string[] = [];
      let failed = 0;
      let succeeded = 0;
      for (const [index, source] of options.sources.entries()) {
        const label = sourceLabel(source);
        setProgress({
          state: "running",
          title: `Scanning ${label}`,
          detail: "Reading a bounded result set in the managed browser. You can keep using Tovrin while this runs.",
          completed: index,
          total,
        });
        // Whatever its status: a run after a failed one is how the user recovers after signing in again.
        const connector = firstEnabledOfType(workspace.records.connector, source);
        if (!connector) {
          outcomes.push(`${source}: not connected`);
          await recordActivity(command, schedule.id, "source_completed", `${label} skipped because its connector is not connected`);
          continue;
        }
        let answer: { detail: string };
        try {
          answer = await command("sync_connector", {
            connectorId: connector.id,
            connectorType: source,
            cdpUrl: connector.reference || DEFAULT_CDP_URL,
            days: options.days,
            ai: options.ai,
          });
        } catch (error) {
          failed += 1;
          const detail = friendlySyncDetail(errorText(error));
          outcomes.push(`${source}: failed — ${detail}`);
          setProgress({ state: "failed", title: `${label} needs attention`, detail, completed: index + 1, total });
          await saveConnectorAfterSync(command, connector, options, false, detail);
          await recordActivity(command, schedule.id, "failed", `${label}: ${detail}`);
          continue;
        }
        succeeded += 1;
        const detail = typeof answer?.detail === "string" ? answer.detail : "";
        outcomes.push(`${source}: ${detail}`);
        setProgress({ state: "running", title: `${label} complete`, detail, completed: index + 1, total });
        await recordActivity(command, schedule.id, "source_completed", `${label}: ${detail}`);
        await saveConnectorAfterSync(command, connector, options, true, detail);
      }
      const state = lastRunState(failed, succeeded);
      const detail = outcomes.join(" · ");
      const finished = new Date().toISOString();
      await saveCareerSyncSchedule(options, {
        lastRunAt: finished,
        lastRunState: state,
        runCompletedAt: finished,
        runCompletedSources: succeeded,
        runFailedSources: failed,
        runTotalSources: total,
        lastRunDetail: detail,
      });
      await recordActivity(command, schedule.id, failed > 0 ? "failed" : "completed", detail);
      // A warning only when a source failed: skipped sources are no failure.
      showToast(detail, failed > 0 ? "warning" : "success");
      outcome = { ok: succeeded > 0, detail };
    },
    failed: async (error, options) => {
      const detail = `Sync stopped: ${friendlySyncDetail(errorText(error))}`;
      const finished = new Date().toISOString();
      try {
        const saved = await saveCareerSyncSchedule(options, { lastRunAt: finished, lastRunState: "failed", runCompletedAt: finished, lastRunDetail: detail });
        if (invoke) await recordActivity(invoke, saved.id, "failed", detail);
      } catch {
        // The run has failed already; its record is best effort.
      }
      showToast(detail, "error");
      outcome = { ok: false, detail };
    },
    finally: () => {
      pageState.syncRunning = false;
      pageState.syncProgress = null;
    },
  });
  if (!outcome) return refusal;
  await loadWorkspace(true);
  syncChanged();
  return outcome;
}

/** Runs the scheduled sync when it is due and nothing else is syncing. */
function maybeRunScheduledSync(now = new Date()): void {
  if (pageState.syncRunning) return;
  const schedule = careerSyncSchedule(workspace.records.automation);
  if (scheduledSyncDue(schedule, now)) void runCareerSync(false);
}

function startCareerSyncScheduler(): void {
  if (pageState.syncTimerStarted || !invoke) return;
  pageState.syncTimerStarted = true;
  startRepeating(SCHEDULER_FIRST_CHECK_MS, SCHEDULER_INTERVAL_MS, () => maybeRunScheduledSync());
}

async function refreshNotifications(): Promise<void> {
  await runOperation({
    // A redraw in the middle of a bounded batch would disturb it; the next turn catches up.
    ready: () => !applicationFlowState.applicationBatchRunning,
    run: async (invoke) => {
      replaceNotifications(await invoke("list_notifications"));
      hook("renderNotifications")?.();
    },
    failed: () => {
      // The next turn tries again.
    },
  });
}

function startHandoffNotificationScheduler(): void {
  if (pageState.handoffNotificationTimerStarted || !invoke) return;
  pageState.handoffNotificationTimerStarted = true;
  startRepeating(NOTIFICATION_REFRESH_MS, NOTIFICATION_REFRESH_MS, () => void refreshNotifications());
}

// ---- The sync dialog of the Interviews product ----

const DIALOG_DAYS: ReadonlyArray<[number, string]> = SYNC_DAY_CHOICES.map((days) => [days, days === MAX_SYNC_DAYS ? `${days} days (maximum)` : days === 1 ? "1 day" : `${days} days`]);
const SOURCE_NAMES: ReadonlyArray<[SyncSource, string]> = [
  ["google", "Google Mail & Calendar"],
  ["linkedin", "LinkedIn applications"],
];

const MEDIUM_DATE = new Intl.DateTimeFormat(undefined, { dateStyle: "medium" });

interface SyncDialog {
  dialog: HTMLDialogElement;
  sources: HTMLElement;
  days: HTMLSelectElement;
  ai: HTMLSelectElement;
  range: HTMLElement;
  error: HTMLElement;
  run: HTMLButtonElement;
}

let syncDialog: SyncDialog | null = null;

function dialogParts(): SyncDialog {
  if (syncDialog) return syncDialog;
  const dialog = node("dialog", "dialog sync-dialog");
  dialog.id = "sync-dialog";
  dialog.setAttribute("aria-labelledby", "sync-dialog-title");
  const form = node("form", "dialog-form");
  const header = node("div", "dialog-header");
  const titles = node("div");
  const title = node("h2", "", "Choose what to sync");
  title.id = "sync-dialog-title";
  titles.append(
    node("p", "eyebrow", "CAREER DATA SYNC"),
    title,
    node("p", "muted", "Import application evidence and interview invitations from your verified accounts. The scan is read-only and never deletes existing Tovrin records."),
  );
  const close = button("×", "button icon");
  close.setAttribute("aria-label", "Close");
  header.append(titles, close);

  const sourceSet = node("fieldset", "sync-sources");
  sourceSet.append(node("legend", "", "Connected sources"));
  const sources = node("div", "check-list");
  sourceSet.append(sources);

  const days = node("select", "field");
  days.id = "sync-days";
  days.append(...DIALOG_DAYS.map(([value, label]) => option(String(value), label, value === MAX_SYNC_DAYS)));
  const daysLabel = node("label");
  daysLabel.append(node("span", "", "Look back"), days);
  const ai = node("select", "field");
  ai.id = "sync-ai";
  const aiLabel = node("label");
  aiLabel.append(node("span", "", "AI organizer"), ai);
  const grid = node("div", "form-grid");
  grid.append(daysLabel, aiLabel);
  const range = node("p", "muted sync-range");
  const note = node("div", "note");
  note.append(
    node("strong", "", "What happens"),
    node(
      "p",
      "muted",
      "Confirmed items are imported or updated. Incomplete or low-confidence items are kept for review. Removing source data later will stop future updates, but will not erase the local record.",
    ),
  );
  const error = node("p", "error-line");
  error.setAttribute("role", "alert");
  error.hidden = true;
  const actions = node("div", "dialog-actions");
  const cancel = button("Cancel", "button ghost");
  const run = button("Run sync", "button primary", "submit");
  actions.append(cancel, run);
  form.append(header, sourceSet, grid, range, note, error, actions);
  dialog.append(form);
  document.body.append(dialog);

  const parts: SyncDialog = { dialog, sources, days, ai, range, error, run };
  close.addEventListener("click", () => dialog.close());
  cancel.addEventListener("click", () => dialog.close());
  days.addEventListener("change", () => drawRange(parts));
  sources.addEventListener("change", () => updateRunButton(parts));
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    void submitInterviewSync();
  });
  syncDialog = parts;
  return parts;
}

function drawRange(parts: SyncDialog): void {
  const { start, end } = syncDateRange(Number(parts.days.value), new Date());
  parts.range.textContent = `Scanning ${MEDIUM_DATE.format(start)} – ${MEDIUM_DATE.format(end)} · maximum ${MAX_SYNC_DAYS} days`;
}

function sourceBoxes(parts: SyncDialog): HTMLInputElement[] {
  return Array.from(parts.sources.querySelectorAll<HTMLInputElement>("input[type=checkbox]"));
}

function updateRunButton(parts: SyncDialog): void {
  const anySource = sourceBoxes(parts).some((box) => !box.disabled);
  parts.run.disabled = !invoke || pageState.syncRunning || !anySource || parts.ai.options.length === 0;
}

function showDialogError(parts: SyncDialog, message: string): void {
  parts.error.textContent = message;
  parts.error.hidden = message === "";
}

export function openInterviewSyncDialog(): void {
  const parts = dialogParts();
  const connectors = workspace.records.connector;
  parts.sources.replaceChildren(
    ...SOURCE_NAMES.map(([source, name]) => {
      const connector = firstEnabledOfType(connectors, source);
      const ready = connector !== null && connectorReady(connector);
      const box = node("input");
      box.type = "checkbox";
      box.value = source;
      box.checked = ready;
      box.disabled = !ready;
      const label = node("label", "check");
      label.append(box, node("span", "", ready ? name : `${name} — ${connector?.status || "not connected"}`));
      return label;
    }),
  );
  parts.days.value = String(MAX_SYNC_DAYS);
  const engines = connectors.filter((record) => connectorReady(record) && SYNC_AI_CHOICES.includes(connectorTypeOf(record)));
  parts.ai.replaceChildren(...engines.map((record) => option(connectorTypeOf(record), `${record.title} · ${record.status}`)));
  const preferred = SYNC_AI_CHOICES.find((type) => engines.some((record) => connectorTypeOf(record) === type));
  if (preferred) parts.ai.value = preferred;
  showDialogError(parts, "");
  drawRange(parts);
  updateRunButton(parts);
  if (!parts.dialog.open) parts.dialog.showModal();
  focusFirstField(parts.dialog);
}

async function submitInterviewSync(): Promise<void> {
  const parts = dialogParts();
  if (parts.run.disabled) return;
  const sources = sourceBoxes(parts)
    .filter((box) => box.checked && !box.disabled)
    .map((box) => box.value as SyncSource);
  if (sources.length === 0) {
    showDialogError(parts, "Select at least one connected source.");
    return;
  }
  showDialogError(parts, "");
  const stored = scheduleOptions(careerSyncSchedule(workspace.records.automation));
  // The sync itself never fails: its outcome says how it went.
  const result = await runOperation({
    button: parts.run,
    busy: "Syncing…",
    run: () =>
      runCareerSync(true, {
        sources,
        days: Number(parts.days.value),
        ai: parts.ai.value || "codex",
        scheduleTime: stored.scheduleTime || DEFAULT_SYNC_TIME,
        enabled: stored.enabled,
      }),
  });
  if (result?.ok) parts.dialog.close();
  else {
    showDialogError(parts, result?.detail || "Sync could not be completed.");
    updateRunButton(parts);
  }
}

provideHook("runCareerSync", (force) => void runCareerSync(force));

// The first load of the page starts both timers; later loads find them running.
workspaceLoaded.listen(() => {
  startCareerSyncScheduler();
  startHandoffNotificationScheduler();
});

/** True while the Career overview is the view shown. */
export function careerShown(): boolean {
  return currentPlace().view === "career";
}
