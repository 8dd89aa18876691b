// The Career overview: four figures, the daily sync panel and the next best actions.
import { errorText } from "../../commands";
import { nextBestActions, upcomingInterviews } from "../../logic/career";
import { withSetupAlerts } from "../../logic/interviews";
import { careerSyncSchedule, friendlySyncDetail, lastRun, nextSyncTime, scheduleOptions, SYNC_SOURCES, sourceLabel, type SyncOptions, type SyncSource } from "../../logic/career-sync";
import { activeAssessments } from "../../logic/readiness";
import { formatWhen } from "../../logic/text";
import type { ProductKey } from "../../logic/navigation";
import { invoke } from "../../shell/context";
import { button, byId, heading, node, option } from "../../shell/dom";
import { runOperation } from "../../shell/feedback";
import { registerView } from "../../shell/registry";
import { activateProduct } from "../../shell/router";
import { pageState } from "../../shell/page-flags";
import { loadWorkspace, workspace } from "../../shell/workspace";
import { careerShown, onSyncChange, runCareerSync, saveCareerSyncSchedule } from "./sync";

const LOOKBACK_CHOICES: ReadonlyArray<[number, string]> = [
  [1, "1 day"],
  [7, "7 days"],
  [14, "14 days"],
  [30, "30 days"],
];
const AI_CHOICES: ReadonlyArray<[string, string]> = [
  ["codex", "Codex CLI"],
  ["claude", "Claude CLI"],
];

function metricButton(label: string, value: number, detail: string, product: ProductKey): HTMLButtonElement {
  const metric = button("", "metric");
  metric.dataset["metric"] = product;
  metric.append(node("span", "metric-label", label), node("strong", "metric-value", String(value)), node("span", "muted", detail));
  metric.addEventListener("click", () => activateProduct(product));
  return metric;
}

function labelled(text: string, control: HTMLElement): HTMLLabelElement {
  const label = node("label", "field-label");
  label.append(node("span", "", text), control);
  return label;
}

function progressCard(): HTMLElement | null {
  const progress = pageState.syncProgress;
  if (!pageState.syncRunning || !progress) return null;
  const card = node("div", progress.state === "failed" ? "sync-progress failed" : "sync-progress");
  card.setAttribute("role", "status");
  const shown = Math.min(progress.completed, progress.total);
  const title = progress.title || "Sync in progress";
  const track = node("div", "progress-track");
  const bar = node("div", "progress-bar");
  bar.style.width = `${progress.total === 0 ? 0 : Math.round((shown / progress.total) * 100)}%`;
  track.append(bar);
  track.setAttribute("role", "progressbar");
  track.setAttribute("aria-label", title);
  track.setAttribute("aria-valuemin", "0");
  track.setAttribute("aria-valuemax", String(progress.total));
  track.setAttribute("aria-valuenow", String(shown));
  card.append(node("strong", "", title), node("span", "muted sync-count", `${shown} / ${progress.total} sources`), track, node("p", "muted", progress.detail || "Preparing the secure browser…"));
  return card;
}

function renderCareerSyncPanel(): HTMLElement {
  const schedule = careerSyncSchedule(workspace.records.automation);
  const options = scheduleOptions(schedule);
  const panel = node("section", "card sync-panel");
  panel.id = "career-sync-panel";
  const head = node("div", "card-head");
  const titles = node("div");
  titles.append(node("p", "eyebrow", "DAILY DATA SYNC"), node("h3", "", "Keep your career workspace current"));
  head.append(titles, node("span", schedule?.enabled ? "badge active" : "badge", schedule?.enabled ? "Scheduled" : "Off"));

  const sourceList = node("div", "check-list");
  sourceList.setAttribute("role", "group");
  sourceList.setAttribute("aria-label", "Sources");
  const sourceBoxes = SYNC_SOURCES.map((source) => {
    const box = node("input");
    box.type = "checkbox";
    box.value = source;
    box.checked = options.sources.includes(source);
    const label = node("label", "check");
    label.append(box, node("span", "", sourceLabel(source)));
    sourceList.append(label);
    return box;
  });
  const sources = node("div", "field-label");
  sources.append(node("span", "", "Sources"), sourceList);

  const days = node("select", "field");
  days.setAttribute("aria-label", "Sync lookback");
  days.append(...LOOKBACK_CHOICES.map(([value, label]) => option(String(value), label, value === options.days)));
  if (!LOOKBACK_CHOICES.some(([value]) => value === options.days)) days.append(option(String(options.days), `${options.days} days`, true));
  const ai = node("select", "field");
  ai.setAttribute("aria-label", "Sync AI engine");
  ai.append(...AI_CHOICES.map(([value, label]) => option(value, label, value === options.ai)));
  const time = node("input", "field");
  time.type = "time";
  time.setAttribute("aria-label", "Daily sync time");
  time.value = options.scheduleTime;
  const fields = node("div", "sync-fields");
  fields.append(sources, labelled("Look back", days), labelled("AI organizer", ai), labelled("Run daily at", time));

  const run = lastRun(schedule);
  const next = node("span", "muted sync-next");
  const drawNext = () => {
    next.textContent = schedule?.enabled ? `Next: ${formatWhen(nextSyncTime(time.value, new Date()).toISOString())}` : "Enable the schedule for automatic sync";
  };
  drawNext();
  time.addEventListener("input", drawNext);
  const details = node("div", "sync-details");
  details.append(node("span", "muted", run.at ? `Last: ${formatWhen(run.at)}` : "No sync has run yet"), next);
  if (run.detail !== "") details.append(node("p", "sync-last-detail", friendlySyncDetail(run.detail)));
  details.append(node("p", "muted", "Read-only provider scan. AI organizes career snippets; low-confidence items are held. Scheduled runs occur while Tovrin is open."));

  const toggle = node("label", "switch");
  const enabled = node("input");
  enabled.type = "checkbox";
  enabled.setAttribute("role", "switch");
  enabled.checked = options.enabled;
  const toggleText = node("span");
  toggleText.append(node("strong", "", "Automatic daily sync"), node("small", "muted", "Catches up after launch if today's run was missed"));
  toggle.append(enabled, toggleText);

  const save = button("Save schedule", "button");
  const runNow = button(pageState.syncRunning ? "Syncing…" : "Run now", "button primary");
  const blocked = !invoke || pageState.syncRunning;
  save.disabled = blocked;
  runNow.disabled = blocked;
  const actions = node("div", "sync-actions");
  actions.append(toggle, save, runNow);

  const current = (): SyncOptions => ({
    sources: sourceBoxes.filter((box) => box.checked).map((box) => box.value as SyncSource),
    days: Number(days.value),
    ai: ai.value,
    scheduleTime: time.value,
    enabled: enabled.checked,
  });
  save.addEventListener("click", () => {
    if (save.disabled) return;
    void saveSchedule(save, current());
  });
  runNow.addEventListener("click", () => {
    if (runNow.disabled) return;
    void runCareerSync(true, current());
  });

  panel.append(head, fields, details);
  const progress = progressCard();
  if (progress) panel.append(progress);
  panel.append(actions);
  return panel;
}

async function saveSchedule(save: HTMLButtonElement, options: SyncOptions): Promise<void> {
  await runOperation({
    button: save,
    busy: "Saving…",
    keepBusy: true,
    run: async () => {
      await saveCareerSyncSchedule(options);
      await loadWorkspace(true);
      if (careerShown()) renderCareerDashboard(byId("module-panel"));
    },
    done: "Daily career sync schedule saved",
    failed: (error) => `Could not save sync schedule: ${errorText(error)}`,
  });
}

function renderCareerDashboard(panel: HTMLElement): void {
  const now = new Date();
  const notifications = withSetupAlerts(workspace.notifications, workspace.records.connector);
  const upcoming = upcomingInterviews(workspace.interviews, now);
  const metrics = node("div", "metrics");
  metrics.append(
    metricButton("Applications", workspace.records.application.length, "roles tracked", "apply"),
    metricButton("Readiness", activeAssessments(workspace.records.assessment).length, "active assessments", "assess"),
    metricButton("Interviews", upcoming.length, "upcoming", "interview"),
    metricButton("Needs attention", notifications.length, "notifications", "view"),
  );
  const actions = node("section", "card next-actions");
  const list = node("ol", "action-list");
  list.append(...nextBestActions(notifications, upcoming, workspace.records.document).map((text) => node("li", "", text)));
  actions.append(node("h3", "", "Next best actions"), list);
  panel.replaceChildren(heading("CAREER", "Career dashboard", "One view of applications, readiness, interviews and the actions that need attention."), metrics, renderCareerSyncPanel(), actions);
}

registerView("career", renderCareerDashboard);
onSyncChange(() => {
  if (careerShown()) renderCareerDashboard(byId("module-panel"));
});
