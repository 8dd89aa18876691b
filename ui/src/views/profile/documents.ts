// The CV & documents studio: the library of files, the CV maker, the rules
// that pick a document for each role, and the job preferences.
import { errorText } from "../../commands";
import {
  blueprintInput,
  blueprintTexts,
  currentProfile,
  DOCUMENT_PRIORITIES,
  DOCUMENT_TYPES,
  documentSubtype,
  fileDocumentInput,
  plural,
  PREFERENCE_FIELDS,
  PREFERENCE_WEIGHTS,
  preferencesInput,
  rulesInput,
  scoreBand,
  scoreBlueprint,
  scoreCareerDocument,
  singleDocumentId,
  spaced,
  type PickedDocument,
} from "../../logic/profile";
import { textOf, textsOf } from "../../logic/metadata";
import { recordInput } from "../../logic/records";
import { metadataOf, type JsonObject, type WorkspaceRecord, type WorkspaceRecordInput } from "../../types";
import { button, emptyState, heading, node, option } from "../../shell/dom";
import { confirmAction, runOperation, showToast } from "../../shell/feedback";
import { registerView } from "../../shell/registry";
import { loadWorkspace, workspace } from "../../shell/workspace";

type Tab = "library" | "maker" | "matching" | "preferences";
const TABS: ReadonlyArray<readonly [Tab, string]> = [
  ["library", "Document library"],
  ["maker", "CV maker"],
  ["matching", "Role matching"],
  ["preferences", "Job preferences"],
];

// Remembered for the page's life, as is the file picked and the blueprint loaded.
let tab: Tab = "library";
let picked: PickedDocument | null = null;
let loadedBlueprintId: string | null = null;

function documents(subtype: string): WorkspaceRecord[] {
  return workspace.records.document.filter((record) => documentSubtype(record) === subtype);
}

function scoreBadge(score: number, ready?: string): HTMLElement {
  const badge = node("span", `score-badge ${scoreBand(score)}`);
  badge.append(node("strong", "", `${score}/100`));
  if (ready !== undefined) badge.append(node("span", "", ready));
  return badge;
}

function labelled(text: string, control: HTMLElement, wide = false): HTMLElement {
  const label = node("label", wide ? "wide" : "");
  label.append(node("span", "", text), control);
  return label;
}

function input(name: string, value = "", max?: number): HTMLInputElement {
  const field = node("input");
  field.name = name;
  field.value = value;
  if (max !== undefined) field.maxLength = max;
  return field;
}

function area(name: string, value = ""): HTMLTextAreaElement {
  const field = node("textarea");
  field.name = name;
  field.rows = 3;
  field.value = value;
  return field;
}

function select(name: string, choices: ReadonlyArray<readonly [string, string]>, value: string): HTMLSelectElement {
  const field = node("select");
  field.name = name;
  field.append(...choices.map(([choice, text]) => option(choice, text, choice === value)));
  return field;
}

function errorLine(): HTMLElement {
  const line = node("p", "error-line");
  line.setAttribute("role", "alert");
  line.hidden = true;
  return line;
}

function showError(line: HTMLElement, message: string): void {
  line.textContent = message;
  line.hidden = message === "";
}

/** Saves one studio record; a refusal shows in the form's error line, which stays. */
async function saveDocument(input: WorkspaceRecordInput, submit: HTMLButtonElement, line: HTMLElement, toast: string): Promise<boolean> {
  const saved = await runOperation({
    ready: () => {
      showError(line, "");
      return true;
    },
    button: submit,
    busy: "Saving…",
    run: async (invoke) => {
      await invoke("save_record", { input });
      await loadWorkspace();
      return true;
    },
    done: toast,
    failed: (error) => {
      showError(line, errorText(error));
    },
  });
  return saved ?? false;
}

function values(form: HTMLFormElement): Record<string, string> {
  const texts: Record<string, string> = {};
  for (const element of Array.from(form.elements)) {
    if (element instanceof HTMLInputElement || element instanceof HTMLSelectElement || element instanceof HTMLTextAreaElement) {
      if (element.name) texts[element.name] = element.value;
    }
  }
  return texts;
}

/** A tab of the studio: its heading and its one form. */
function studioTab(eyebrow: string, title: string, text: string, formId: string): { box: HTMLElement; form: HTMLFormElement } {
  const box = node("section", "studio-tab");
  const form = node("form", "dialog-form studio-form");
  form.id = formId;
  box.append(node("p", "eyebrow", eyebrow), node("h3", "", title), node("p", "muted", text), form);
  return { box, form };
}

/** Makes the document the profile's approved resume. */
async function setDefaultCandidateDocument(document: WorkspaceRecord, pressed?: HTMLButtonElement): Promise<void> {
  await runOperation({
    ready: () => {
      const profile = currentProfile(workspace.records.candidate_profile);
      if (!profile) {
        showToast("Save the candidate profile first", "error");
        return false;
      }
      return profile;
    },
    button: pressed,
    run: async (invoke, profile) => {
      await invoke("save_record", { input: recordInput(profile, { reference: document.reference, metadata: { ...metadataOf(profile), resumePath: document.reference } }) });
      await loadWorkspace();
    },
    done: `${document.title} is now the default resume`,
    failed: (error) => `Could not set the default resume: ${errorText(error)}`,
  });
}

async function archiveDocument(document: WorkspaceRecord, pressed: HTMLButtonElement): Promise<void> {
  await runOperation({
    ready: () => confirmAction(`Archive “${document.title}”?`, "Archive"),
    button: pressed,
    busy: "Archiving…",
    run: async (invoke) => {
      await invoke("archive_record", { id: document.id });
      await loadWorkspace();
    },
    failed: (error) => `Could not archive: ${errorText(error)}`,
  });
}

function documentCard(document: WorkspaceRecord): HTMLElement {
  const metadata = metadataOf(document);
  const { score, improvements } = scoreCareerDocument(document);
  const card = node("article", "document-card");
  card.dataset["recordId"] = document.id;
  const top = node("div", "document-card-top");
  top.append(node("span", "badge", spaced(textOf(metadata, "documentType") || "document")), scoreBadge(score, score >= 80 ? "Application ready" : "Improve before broad use"));
  card.append(top, node("strong", "document-title", document.title), node("p", "muted", textOf(metadata, "purpose") || "No usage guidance yet."));
  const roles = textsOf(metadata, "targetRoles");
  if (roles.length > 0) card.append(node("p", "document-roles", roles.join(" · ")));
  if (improvements.length > 0) {
    const list = node("ul", "improvements");
    list.append(...improvements.slice(0, 3).map((text) => node("li", "", text)));
    card.append(list);
  }
  const actions = node("div", "record-actions");
  const useDefault = button("Use as default resume", "button ghost");
  useDefault.addEventListener("click", () => void setDefaultCandidateDocument(document, useDefault));
  const archive = button("Archive", "button ghost danger");
  archive.addEventListener("click", () => void archiveDocument(document, archive));
  actions.append(useDefault, archive);
  card.append(actions);
  return card;
}

function renderLibrary(): HTMLElement {
  const files = documents("file");
  const { box, form } = studioTab(
    "LIBRARY",
    "Your application-ready files",
    "Store resumes, detailed CVs, cover letters, portfolios and supporting evidence. The file stays on this device; Tovrin stores its encrypted reference and usage rules.",
    "document-library-form",
  );
  box.insertBefore(node("p", "document-count", `${files.length} saved version${plural(files.length)}`), form);
  const pickedLine = node("p", "muted picked-file", picked ? `${picked.name} · ${Math.max(1, Math.round(picked.sizeBytes / 1024))} KB` : "");
  const choose = button("Select from device", "button ghost");
  choose.addEventListener("click", () => {
    void runOperation({
      run: async (invoke) => {
        const answer = await invoke("pick_candidate_document");
        if (!answer) return;
        picked = answer;
        pickedLine.textContent = `${answer.name} · ${Math.max(1, Math.round(answer.sizeBytes / 1024))} KB`;
      },
      failed: (error) => `Could not select document: ${errorText(error)}`,
    });
  });
  const upload = node("div", "upload-card");
  upload.append(node("strong", "", "Choose a PDF, Word or text document"), node("p", "muted", "Nothing is uploaded to Tovrin's servers."), choose, pickedLine);
  const title = input("title", "", 160);
  title.required = true;
  const grid = node("div", "form-grid");
  grid.append(
    labelled("Display name", title),
    labelled("Document type", select("documentType", DOCUMENT_TYPES, "resume")),
    labelled("Priority", select("priority", DOCUMENT_PRIORITIES, "primary")),
    labelled("Use for roles", area("roles")),
    labelled("Positioning summary", area("summary"), true),
    labelled("ATS keywords", area("keywords")),
    labelled("Quantified achievements", area("achievements")),
    labelled("Relevant projects / evidence", area("projects"), true),
  );
  const line = errorLine();
  const submit = button("Save document version", "button primary", "submit");
  form.append(upload, grid, line, submit);
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    if (!picked) {
      showError(line, "Select the actual document from your device.");
      return;
    }
    const texts = values(form);
    const file = picked;
    const record = fileDocumentInput(
      {
        title: texts["title"] ?? "",
        documentType: texts["documentType"] ?? "resume",
        priority: texts["priority"] ?? "primary",
        roles: texts["roles"] ?? "",
        summary: texts["summary"] ?? "",
        keywords: texts["keywords"] ?? "",
        achievements: texts["achievements"] ?? "",
        projects: texts["projects"] ?? "",
      },
      file,
      new Date(),
    );
    void saveDocument(record, submit, line, `${file.name} added to the document library`).then((saved) => {
      if (saved) picked = null;
    });
  });
  const cards = node("div", "document-cards");
  if (files.length === 0) cards.append(emptyState("No saved document versions", "Select your first resume, CV or cover letter above."));
  else cards.append(...files.map(documentCard));
  box.append(cards);
  return box;
}

const BLUEPRINT_FIELDS: ReadonlyArray<readonly [string, string]> = [
  ["targetRoles", "Primary target roles"],
  ["contentPriority", "Content priority"],
  ["summaryDirection", "Opening positioning / summary"],
  ["experiences", "Experience blocks"],
  ["projects", "Project blocks"],
  ["skills", "Skills & ATS phrases"],
  ["metrics", "Metrics & proof bank"],
  ["writingPreferences", "Writing preferences"],
  ["exclusions", "Exclude / de-emphasize"],
  ["coverLetterPlaybook", "Cover-letter playbook"],
];

function renderMaker(): HTMLElement {
  const { box, form } = studioTab(
    "CV MAKER",
    "Evidence-led CV blueprint",
    "Define content priorities before an AI connector generates or improves a role-specific CV. Nothing here invents experience or metrics.",
    "cv-maker-form",
  );
  const live = node("div", "blueprint-score");
  const name = input("name");
  name.required = true;
  const grid = node("div", "form-grid");
  grid.append(
    labelled("Blueprint name", name),
    labelled(
      "Desired length",
      select(
        "length",
        [
          ["1 page", "1 page"],
          ["2–3 pages", "2–3 pages"],
          ["Detailed CV", "Detailed CV"],
        ],
        "2–3 pages",
      ),
    ),
    ...BLUEPRINT_FIELDS.map(([key, label]) => labelled(label, area(key), key === "summaryDirection")),
  );
  const drawScore = () => {
    const score = scoreBlueprint(values(form));
    live.replaceChildren(scoreBadge(score), node("span", "muted", "Blueprint strength"));
  };
  const fill = (texts: Record<string, string>) => {
    for (const element of Array.from(form.elements)) {
      if ((element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement) && element.name) {
        element.value = texts[element.name] ?? (element.name === "length" ? "2–3 pages" : "");
      }
    }
    drawScore();
  };
  form.addEventListener("input", drawScore);
  const line = errorLine();
  const fresh = button("New blueprint", "button ghost");
  fresh.addEventListener("click", () => {
    loadedBlueprintId = null;
    fill({});
  });
  const submit = button("Save CV blueprint", "button primary", "submit");
  const actions = node("div", "dialog-actions");
  actions.append(fresh, submit);
  form.append(live, grid, line, actions);
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    void saveDocument(blueprintInput(loadedBlueprintId, values(form), new Date()), submit, line, "CV blueprint saved");
  });
  const loaded = documents("cv_blueprint").find((record) => record.id === loadedBlueprintId);
  fill(loaded ? blueprintTexts(loaded) : {});
  const saved = node("div", "saved-blueprints");
  saved.append(node("h3", "", "Saved blueprints"));
  for (const blueprint of documents("cv_blueprint")) {
    const metadata = metadataOf(blueprint);
    const row = node("div", "blueprint-row");
    const text = node("div");
    text.append(node("strong", "", blueprint.title), node("span", "muted", `${textOf(metadata, "length") || "CV"} · ${textsOf(metadata, "targetRoles").join(" · ")}`));
    const load = button("Load & edit", "button ghost");
    load.addEventListener("click", () => {
      loadedBlueprintId = blueprint.id;
      fill(blueprintTexts(blueprint));
    });
    row.append(text, load);
    saved.append(row);
  }
  box.append(saved);
  return box;
}

const RULE_ROWS = 9;

function renderMatching(): HTMLElement {
  const files = documents("file");
  const rulesRecord = documents("document_rules")[0] ?? null;
  const stored = metadataOf(rulesRecord);
  const { box, form } = studioTab(
    "ROLE MATCHING",
    "Choose the right material automatically",
    "Tovrin evaluates rules top to bottom. A role match changes only the approved resume/CV and cover letter; unknown application facts still stop for review.",
    "role-matching-form",
  );
  const choices: Array<readonly [string, string]> = [["", "Candidate-profile default"], ...files.map((file) => [file.id, file.title] as const)];
  const rules = textsOf(stored, "rules");
  const lines = node("div", "rule-lines");
  for (let index = 0; index < RULE_ROWS; index += 1) {
    const line = input(`rule-${index}`, rules[index] ?? "");
    line.setAttribute("aria-label", `Rule ${index + 1}`);
    lines.append(line);
  }
  const grid = node("div", "form-grid");
  grid.append(
    labelled("Default resume / CV", select("defaultResumeId", choices, textOf(stored, "defaultResumeId"))),
    labelled("Default cover letter", select("defaultCoverId", choices, textOf(stored, "defaultCoverId"))),
    labelled("Role-specific rules", lines, true),
    node("p", "muted wide", "Format: comma-separated role keywords | saved document title | saved cover-letter title"),
    labelled(
      "Fallback behavior",
      select(
        "fallback",
        [
          ["profile_default", "Use candidate-profile defaults"],
          ["needs_human", "Stop for human document selection"],
        ],
        textOf(stored, "fallback") || "profile_default",
      ),
    ),
  );
  const note = node("div", "note");
  note.append(node("strong", "", "Before submission"), node("p", "muted", "Tovrin records the selected document IDs and paths with the application attempt so the decision remains auditable."));
  const line = errorLine();
  const submit = button("Save matching rules", "button primary", "submit");
  form.append(grid, note, line, submit);
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const texts = values(form);
    const input = rulesInput(singleDocumentId(workspace.records.document, "document_rules"), {
      defaultResumeId: texts["defaultResumeId"] ?? "",
      defaultCoverId: texts["defaultCoverId"] ?? "",
      rules: Array.from({ length: RULE_ROWS }, (_, index) => texts[`rule-${index}`] ?? ""),
      fallback: texts["fallback"] ?? "profile_default",
    });
    void saveDocument(input, submit, line, "Document matching rules saved");
  });
  return box;
}

const PREFERENCE_LABELS: Record<string, string> = {
  roles: "Priority roles",
  skills: "Priority skills / problems",
  industries: "Preferred industries",
  avoidIndustries: "Avoid / deprioritize industries",
  companyStages: "Company stages",
  fundingSignals: "Funding signals",
  locations: "Preferred locations",
  workModes: "Work modes",
  minimumCompensation: "Minimum compensation",
  freshness: "Freshness",
  companySize: "Preferred company size",
  minimumFitScore: "Minimum fit score",
  priorityCompanies: "Companies to prioritize",
  excludedCompanies: "Companies to exclude / hide",
  rankingNotes: "Ranking notes & trade-offs",
};

function storedText(metadata: JsonObject, key: string, joiner: string): string {
  const value = metadata[key];
  if (Array.isArray(value)) return textsOf(metadata, key).join(joiner);
  if (typeof value === "number") return String(value);
  return typeof value === "string" ? value : "";
}

function renderPreferences(): HTMLElement {
  const record = documents("targeting_preferences")[0] ?? null;
  const stored = metadataOf(record);
  const { box, form } = studioTab(
    "JOB PREFERENCES",
    "What Tovrin should search, rank and avoid",
    "These preferences enrich discovery scoring; they never override legal eligibility, work authorization or exact-requisition deduplication.",
    "job-preferences-form",
  );
  const grid = node("div", "form-grid");
  for (const [key, store] of PREFERENCE_FIELDS) {
    const label = PREFERENCE_LABELS[key] ?? key;
    if (key === "freshness") {
      grid.append(
        labelled(
          label,
          select(
            key,
            [
              ["24h", "Past 24 hours"],
              ["3d", "Past 3 days"],
              ["7d", "Past 7 days"],
              ["30d", "Past 30 days"],
            ],
            textOf(stored, key) || "7d",
          ),
        ),
      );
    } else if (store === "score") {
      const score = input(key, record ? storedText(stored, key, "") : "65");
      score.type = "number";
      score.min = "0";
      score.max = "100";
      grid.append(labelled(label, score));
    } else if (store === "text" && key !== "rankingNotes") {
      grid.append(labelled(label, input(key, storedText(stored, key, ""))));
    } else {
      grid.append(labelled(label, area(key, storedText(stored, key, store === "list" ? ", " : "\n")), key === "rankingNotes"));
    }
  }
  const weights = metadataOf({ metadata: stored["weights"] ?? null });
  for (const [key, label, initial] of PREFERENCE_WEIGHTS) {
    const slider = input(`weight.${key}`, String(typeof weights[key] === "number" ? weights[key] : initial));
    slider.type = "range";
    slider.min = "0";
    slider.max = "100";
    grid.append(labelled(label, slider));
  }
  const line = errorLine();
  const submit = button("Save job preferences", "button primary", "submit");
  form.append(grid, line, submit);
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    void saveDocument(preferencesInput(singleDocumentId(workspace.records.document, "targeting_preferences"), values(form)), submit, line, "Job preferences saved");
  });
  return box;
}

function renderDocuments(panel: HTMLElement): void {
  const tabs = node("div", "tabs");
  tabs.setAttribute("role", "tablist");
  for (const [key, label] of TABS) {
    const control = button(label, key === tab ? "tab active" : "tab");
    control.setAttribute("role", "tab");
    control.setAttribute("aria-selected", String(key === tab));
    control.dataset["tab"] = key;
    control.addEventListener("click", () => {
      tab = key;
      renderDocuments(panel);
    });
    tabs.append(control);
  }
  const body = tab === "library" ? renderLibrary() : tab === "maker" ? renderMaker() : tab === "matching" ? renderMatching() : renderPreferences();
  panel.replaceChildren(
    heading(
      "APPLICATION MATERIALS",
      "CV, resume & targeting studio",
      "Keep multiple career documents, score their readiness, build evidence-led CV variants and decide exactly which material Tovrin should use for each role.",
    ),
    tabs,
    body,
  );
}

registerView("documents", renderDocuments);
