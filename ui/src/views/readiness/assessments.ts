// The Assessments view: the setup form that records an assessment as
// metadata only, the practice providers with the readiness pilot, and the
// saved assessments.
import { errorText } from "../../commands";
import {
  ASSESSMENT_MODES,
  assessmentFacts,
  assessmentPracticeProviders,
  assessmentProviderLabel,
  assessmentRecordInput,
  ASSISTANCE_POLICIES,
  assistanceAllowed,
  PROCTORING_CHOICES,
  providerMark,
  type PracticeProvider,
} from "../../logic/readiness";
import { moduleOfView, type ModuleSettings } from "../../logic/navigation";
import { formatWhen } from "../../logic/text";
import { TEXT_LIMITS } from "../../logic/text-limits";
import type { WorkspaceRecord } from "../../types";
import { invoke } from "../../shell/context";
import { button, byId, heading, node, option } from "../../shell/dom";
import { openExternalUrl } from "../../shell/external";
import { confirmAction, runOperation, setButtonBusy, showToast } from "../../shell/feedback";
import { dropDraft, keptForm } from "../../shell/form-drafts";
import { hook, registerView } from "../../shell/registry";
import { currentPlace, showView } from "../../shell/router";
import { loadWorkspace, workspace } from "../../shell/workspace";

const SETTINGS = moduleOfView("assess") as ModuleSettings;

// The pilot's last result stays shown across redraws.
let pilotLines: [string, string] | null = null;

function redrawIfShown(): void {
  if (currentPlace().view === "assess") renderAssessments(byId("module-panel"));
}

function field(label: string, control: HTMLElement): HTMLLabelElement {
  const wrap = node("label", "field-label");
  wrap.append(node("span", "", label), control);
  return wrap;
}

function choice(id: string, choices: ReadonlyArray<[string, string]>): HTMLSelectElement {
  const select = node("select", "field");
  select.id = id;
  select.append(...choices.map(([value, label], index) => option(value, label, index === 0)));
  return select;
}

function textInput(id: string, type: string): HTMLInputElement {
  const input = node("input", "field");
  input.id = id;
  input.type = type;
  return input;
}

const DRAFT = "assessment-setup";

function setupForm(): HTMLFormElement {
  const form = node("form", "card assessment-setup");
  // The record's limits, in the desktop's bytes.
  const title = textInput("assessment-title", "text");
  title.required = true;
  title.placeholder = "Company or assessment name";
  title.dataset["maxBytes"] = String(TEXT_LIMITS.recordTitle);
  const role = textInput("assessment-role", "text");
  role.placeholder = "Role or practice focus";
  role.dataset["maxBytes"] = String(TEXT_LIMITS.recordSubtitle);
  const url = textInput("assessment-url", "url");
  url.required = true;
  url.dataset["maxBytes"] = String(TEXT_LIMITS.recordReference);
  const mode = choice("assessment-mode", ASSESSMENT_MODES);
  const policy = choice("assessment-policy", ASSISTANCE_POLICIES);
  const proctoring = choice("assessment-proctoring", PROCTORING_CHOICES);
  const duration = textInput("assessment-duration", "number");
  duration.min = "1";
  duration.max = "480";
  duration.value = "45";
  const deadline = textInput("assessment-deadline", "datetime-local");
  const grid = node("div", "form-grid");
  grid.append(
    field("Company / assessment", title),
    field("Role / focus", role),
    field("Assessment link", url),
    field("Mode", mode),
    field("Assistance rules", policy),
    field("Proctoring", proctoring),
    field("Duration (minutes)", duration),
    field("Deadline", deadline),
  );
  const line = node("p", "muted form-line", "Employer tests with unknown, prohibited or protected-session rules stay in tracking/preflight mode.");
  line.setAttribute("aria-live", "polite");
  const save = button("Save assessment", "button primary", "submit");
  save.disabled = !invoke;
  form.append(node("p", "eyebrow", "ASSESSMENT SETUP"), node("h3", "", "Add a practice or employer assessment"), grid, save, line);
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    void saveAssessment(
      save,
      line,
      {
        title: title.value,
        role: role.value,
        url: url.value,
        mode: mode.value,
        assistancePolicy: policy.value,
        proctoring: proctoring.value,
        durationMinutes: Number(duration.value),
      },
      deadline.value,
    );
  });
  return form;
}

async function saveAssessment(
  save: HTMLButtonElement,
  line: HTMLElement,
  setup: { title: string; role: string; url: string; mode: string; assistancePolicy: string; proctoring: string; durationMinutes: number },
  deadline: string,
): Promise<void> {
  await runOperation({
    ready: () => !save.disabled,
    button: save,
    busy: "Validating…",
    keepBusy: true,
    run: async (invoke) => {
      const normalized = await invoke("validate_assessment_setup", { setup });
      await invoke("save_record", { input: assessmentRecordInput(normalized, deadline) });
      dropDraft(DRAFT);
      await loadWorkspace(true);
      redrawIfShown();
      showToast(`${normalized.providerLabel} assessment saved`);
    },
    // The form keeps what was typed, so the user can correct it.
    failed: (error) => {
      line.textContent = errorText(error);
      line.classList.add("error-line");
      return `Could not save assessment: ${errorText(error)}`;
    },
  });
}

function practiceCard(provider: PracticeProvider): HTMLElement {
  const card = node("article", "practice-card");
  card.dataset["provider"] = provider.key;
  const open = button("Open official practice", "button");
  open.addEventListener("click", () => {
    openExternalUrl(provider.url).catch((error: unknown) => showToast(`Could not open ${provider.label}: ${errorText(error)}`, "error"));
  });
  card.append(node("span", "provider-mark", providerMark(provider.label)), node("strong", "", provider.label), node("span", "muted", provider.detail), open);
  return card;
}

function pilotBox(): HTMLElement {
  const box = node("div", "pilot-result");
  box.setAttribute("aria-live", "polite");
  if (pilotLines) box.append(node("strong", "", pilotLines[0]), node("p", "muted", pilotLines[1]));
  return box;
}

async function runPilot(run: HTMLButtonElement, box: HTMLElement): Promise<void> {
  await runOperation({
    ready: () => !run.disabled,
    button: run,
    busy: "Running 1–5…",
    run: async (invoke) => {
      const report = await invoke("run_assessment_fixture_pilot");
      pilotLines = [
        `${report.runsPassed}/${report.runsRequested} consecutive practice workflows passed`,
        `${report.privacyChecksPassed} privacy checks passed · fixture-only · no third-party submission performed`,
      ];
      box.replaceChildren(node("strong", "", pilotLines[0]), node("p", "muted", pilotLines[1]));
      return report;
    },
    done: (report) => `${report.runsPassed} assessment readiness checks passed`,
    failed: (error) => `Assessment pilot failed: ${errorText(error)}`,
  });
}

function providers(): HTMLElement {
  const section = node("section", "card practice-providers");
  const run = button("Run five-check readiness pilot", "button");
  run.disabled = !invoke;
  const box = pilotBox();
  run.addEventListener("click", () => void runPilot(run, box));
  const grid = node("div", "practice-grid");
  grid.append(...assessmentPracticeProviders.map(practiceCard));
  section.append(
    node("p", "eyebrow", "PROVIDER-AGNOSTIC"),
    node("h3", "", "Any HTTPS assessment provider, five regression fixtures"),
    node("p", "muted", "Paste any assessment URL above. These five official practice environments are recurring compatibility checks, not a whitelist."),
    run,
    grid,
    box,
  );
  return section;
}

async function openPracticeWorkspace(record: WorkspaceRecord, pressed: HTMLButtonElement): Promise<void> {
  setButtonBusy(pressed, true, "Opening…");
  try {
    await openExternalUrl(record.reference);
    // The room opens for an interview that exists only in the room: the assessment's own.
    const now = new Date().toISOString();
    const openRoom = hook("openLiveRoom") ?? (() => showView("live", "interview"));
    openRoom({
      id: "",
      title: record.title,
      company: assessmentProviderLabel(record),
      role: record.subtitle ?? "",
      stage: "assessment",
      startsAt: now,
      timezone: Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC",
      durationMinutes: 60,
      meetingUrl: "",
      status: "scheduled",
      notes: "",
      assistancePermitted: true,
      favorite: false,
      reminderOffsetsMinutes: [],
      createdAt: now,
      updatedAt: now,
      archivedAt: null,
    });
    showToast("Practice workspace ready. Start the session when you are ready.");
  } catch (error) {
    showToast(`Could not open practice workspace: ${errorText(error)}`, "error");
  } finally {
    setButtonBusy(pressed, false);
  }
}

async function archiveAssessment(record: WorkspaceRecord, pressed: HTMLButtonElement): Promise<void> {
  await runOperation({
    ready: () => !pressed.disabled && confirmAction(`Archive “${record.title}”?`, "Archive"),
    button: pressed,
    busy: "Archiving…",
    keepBusy: true,
    run: async (invoke) => {
      await invoke("archive_record", { id: record.id });
      await loadWorkspace(true);
      redrawIfShown();
      showToast(`${record.title} archived`);
    },
    failed: (error) => `Could not archive: ${errorText(error)}`,
  });
}

function assessmentRecordRow(record: WorkspaceRecord): HTMLElement {
  const card = node("article", "assessment-card");
  card.dataset["recordId"] = record.id;
  const label = assessmentProviderLabel(record);
  const head = node("div", "card-head");
  const titles = node("div");
  titles.append(node("p", "eyebrow", label), node("strong", "", record.title), node("span", "muted", record.subtitle || "Role not specified"));
  head.append(titles, node("span", "badge", record.status));
  const facts = node("ul", "facts");
  facts.append(...assessmentFacts(record, formatWhen).map((fact) => node("li", "", fact)));
  const allowed = assistanceAllowed(record);
  const policy = allowed
    ? node("p", "policy allowed", "Assistance workspace available because permission was explicitly recorded. Tovrin stores metadata only.")
    : node("p", "policy restricted", "Tracking and preflight only. A practice label alone does not permit AI assistance.");
  const actions = node("div", "card-actions");
  const open = button("Open assessment", "button");
  open.addEventListener("click", () => {
    openExternalUrl(record.reference)
      .then(() => showToast(`Opened ${label}`))
      .catch((error: unknown) => showToast(`Could not open assessment: ${errorText(error)}`, "error"));
  });
  actions.append(open);
  if (allowed) {
    const practice = button("Open practice workspace", "button");
    practice.addEventListener("click", () => void openPracticeWorkspace(record, practice));
    actions.append(practice);
  }
  const archive = button("Archive", "button ghost danger");
  archive.addEventListener("click", () => void archiveAssessment(record, archive));
  actions.append(archive);
  card.append(head, facts, policy, actions);
  return card;
}

function renderAssessments(panel: HTMLElement): void {
  const records = workspace.records.assessment;
  const banner = node("section", "card privacy-banner");
  banner.append(
    node("strong", "", "Privacy-minimized by design"),
    node(
      "p",
      "muted",
      "Tovrin stores provider, deadline, duration and policy metadata—not questions, answers, code, screenshots, keystrokes or secret URL parameters. Assessment providers and employers may still log activity on their own systems.",
    ),
  );
  const list = node("section", "assessment-workspace");
  list.append(node("h3", "", `Assessment workspace (${records.length})`));
  if (records.length === 0) list.append(node("p", "muted", "No assessments saved yet. Add one above or open an official practice environment."));
  else list.append(...records.map(assessmentRecordRow));
  panel.replaceChildren(
    heading(SETTINGS.eyebrow, SETTINGS.title, "Prepare, practise and track assessment deadlines with explicit assistance boundaries and metadata-only local history."),
    banner,
    keptForm(DRAFT, "", setupForm),
    providers(),
    list,
  );
}

registerView("assess", renderAssessments);
