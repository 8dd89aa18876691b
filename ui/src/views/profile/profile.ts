// The candidate profile: the verified facts every application uses, the
// exact answers it may reuse, and the questions that stop targets today.
import { errorText } from "../../commands";
import {
  buildProfileMetadata,
  candidateInputBlockers,
  currentProfile,
  PROFILE_FIELDS,
  profileAnswerRows,
  profileFormValues,
  profileRecordInput,
  readinessCount,
  type AnswerRow,
  type ProfileField,
  type ProfileSection,
} from "../../logic/profile";
import { metadataOf, type WorkspaceRecord } from "../../types";
import { button, heading, node, option } from "../../shell/dom";
import { runOperation, showToast } from "../../shell/feedback";
import { dropDraft, keptForm } from "../../shell/form-drafts";
import { registerView } from "../../shell/registry";
import { loadWorkspace, workspace } from "../../shell/workspace";

const SECTION_TITLES: Record<Exclude<ProfileSection, "facts">, string> = {
  identity: "Identity & current position",
  eligibility: "Eligibility & role targets",
  documents: "Approved documents & proof",
  operating: "Application operating preferences",
};

function note(title: string, text: string): HTMLElement {
  const box = node("div", "note");
  box.append(node("strong", "", title), node("p", "muted", text));
  return box;
}

/** Picks a document into a read-only path field; a cancelled pick changes nothing. */
async function pickIntoField(field: HTMLInputElement): Promise<void> {
  await runOperation({
    run: async (invoke) => {
      const picked = await invoke("pick_candidate_document");
      if (!picked) return;
      field.value = picked.path;
      showToast(`${picked.name} selected`);
    },
    failed: (error) => `Could not select document: ${errorText(error)}`,
  });
}

function fieldControl(field: ProfileField, value: string): HTMLElement {
  const label = node("label", field.input === "area" ? "wide" : "");
  label.append(node("span", "", field.label));
  const id = `profile-${field.key}`;
  let control: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;
  if (field.input === "choice") {
    const select = node("select");
    select.append(...(field.choices ?? []).map(([choice, text]) => option(choice, text, choice === value)));
    control = select;
  } else if (field.input === "area") {
    const area = node("textarea");
    area.rows = 3;
    area.value = value;
    control = area;
  } else {
    const input = node("input");
    input.type = { text: "text", email: "email", url: "url", date: "date", number: "number", file: "text" }[field.input];
    if (field.input === "number") {
      input.min = "1";
      input.max = "50";
      input.step = "1";
    }
    if (field.input === "file") input.readOnly = true;
    if (field.max !== undefined) input.maxLength = field.max;
    if (field.placeholder) input.placeholder = field.placeholder;
    input.value = value;
    control = input;
  }
  control.id = id;
  control.name = field.key;
  if (field.required) control.required = true;
  label.append(control);
  if (field.input !== "file") return label;
  const row = node("div", "file-field wide");
  const choose = button("Choose file", "button ghost");
  choose.addEventListener("click", () => void pickIntoField(control as HTMLInputElement));
  row.append(label, choose);
  return row;
}

function answerRow(row: AnswerRow): HTMLElement {
  const box = node("fieldset", "answer-row form-grid");
  box.dataset["answerRow"] = "";
  const text = (name: string, label: string, placeholder: string, max: number, value: string, area = false) => {
    const wrapper = node("label", area ? "wide" : "");
    const control = area ? node("textarea") : node("input");
    control.name = name;
    control.placeholder = placeholder;
    control.maxLength = max;
    control.value = value;
    wrapper.append(node("span", "", label), control);
    return { wrapper, control };
  };
  const question = text("questionKey", "Question as shown by the ATS", "Exact question text", 240, row.questionKey, true);
  const answer = text("answer", "Verified answer", "Answer to reuse", 1000, row.answer, true);
  const scopeLabel = node("label");
  const scope = node("select");
  scope.name = "scope";
  scope.append(option("global", "Global", row.scope !== "company"), option("company", "One company only", row.scope === "company"));
  scopeLabel.append(node("span", "", "Scope"), scope);
  const company = text("company", "Company", "Required for company scope", 160, row.company);
  const notes = text("notes", "Evidence / context", "Why this answer is verified", 500, row.notes, true);
  const syncScope = () => {
    const scoped = scope.value === "company";
    company.control.disabled = !scoped;
    company.control.required = scoped;
    if (!scoped) company.control.value = "";
  };
  scope.addEventListener("change", syncScope);
  syncScope();
  const remove = button("Remove", "button ghost danger");
  remove.addEventListener("click", () => box.remove());
  box.append(question.wrapper, answer.wrapper, scopeLabel, company.wrapper, notes.wrapper, remove);
  return box;
}

function readAnswerRows(form: HTMLElement): AnswerRow[] {
  return Array.from(form.querySelectorAll<HTMLElement>("[data-answer-row]")).map((row) => {
    const value = (name: string) => row.querySelector<HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement>(`[name="${name}"]`)?.value ?? "";
    return { questionKey: value("questionKey"), answer: value("answer"), scope: value("scope"), company: value("company"), notes: value("notes") };
  });
}

function readValues(form: HTMLFormElement): Record<string, string> {
  const values: Record<string, string> = {};
  for (const field of PROFILE_FIELDS) {
    const control = form.elements.namedItem(field.key);
    values[field.key] = control instanceof HTMLInputElement || control instanceof HTMLSelectElement || control instanceof HTMLTextAreaElement ? control.value : "";
  }
  return values;
}

// Edits not saved yet outlive a reload of the workspace that another part
// of the page causes, while the stored profile is still the one they began from.
const DRAFT = "candidate-profile";

function profileVersion(profile: { id: string; updatedAt: string } | null): string {
  return profile ? `${profile.id}\u0000${profile.updatedAt}` : "";
}

async function saveCandidateProfile(form: HTMLFormElement, submit: HTMLButtonElement, errorLine: HTMLElement): Promise<void> {
  const showError = (message: string) => {
    errorLine.textContent = message;
    errorLine.hidden = message === "";
  };
  showError("");
  await runOperation({
    ready: () => {
      const built = buildProfileMetadata(readValues(form), readAnswerRows(form), new Date());
      if ("error" in built) {
        showError(built.error);
        return false;
      }
      return built.metadata;
    },
    button: submit,
    busy: "Saving…",
    run: async (invoke, metadata) => {
      await invoke("validate_candidate_profile", { profile: metadata as never });
      await invoke("save_record", { input: profileRecordInput(currentProfile(workspace.records.candidate_profile), metadata) });
      dropDraft(DRAFT);
      await loadWorkspace();
    },
    done: "Verified candidate profile saved",
    failed: (error) => {
      showError(errorText(error));
    },
  });
}

function renderCandidateProfile(panel: HTMLElement): void {
  const profile = currentProfile(workspace.records.candidate_profile);
  const header = heading(
    "APPLICATION IDENTITY",
    "Candidate & evidence profile",
    "The verified facts, preferences and reference material every application must use. Unknown personal, legal and conflict facts always stop for you.",
  );
  panel.replaceChildren(
    header,
    keptForm(DRAFT, profileVersion(profile), () => candidateProfileForm(profile), { buttonsEdit: true }),
  );
}

function candidateProfileForm(profile: WorkspaceRecord | null): HTMLFormElement {
  const values = profileFormValues(profile, workspace.settings);
  const form = node("form", "profile-form");
  form.id = "candidate-profile-form";
  const section = (title: string): HTMLElement => {
    const box = node("fieldset", "profile-section");
    box.append(node("legend", "", title));
    form.append(box);
    return box;
  };
  const grid = (box: HTMLElement, fields: readonly ProfileField[]) => {
    const holder = node("div", "form-grid");
    holder.append(...fields.map((field) => fieldControl(field, values[field.key] ?? "")));
    box.append(holder);
  };
  const inSection = (name: ProfileSection) => PROFILE_FIELDS.filter((field) => field.section === name);

  grid(section(SECTION_TITLES.identity), inSection("identity"));
  grid(section(SECTION_TITLES.eligibility), inSection("eligibility"));

  // The input centre: facts filled once and exact answers reused only where they match.
  const centre = section("Verified reusable answers");
  centre.classList.add("input-centre");
  const blockers = candidateInputBlockers(workspace.records.application_target);
  const readiness = node("div", "readiness");
  readiness.append(node("strong", "readiness-count", `${readinessCount(metadataOf(profile))} verified`));
  readiness.append(blockers.length > 0 ? node("span", "badge warning", `${blockers.length} inputs needed`) : node("span", "badge strong", "No known blockers"));
  centre.append(node("p", "eyebrow", "APPLICATION INPUT CENTER"), node("p", "muted", "Fill a fact once and let Tovrin reuse it only for questions with the same meaning."), readiness);
  grid(centre, inSection("facts"));
  const answers = node("div", "answer-rows");
  answers.append(...profileAnswerRows(profile).map(answerRow));
  const addAnswer = button("Add verified answer", "button ghost");
  addAnswer.addEventListener("click", () => answers.append(answerRow({ questionKey: "", answer: "", scope: "global", company: "", notes: "" })));
  const scoped = node("div", "scoped-answers");
  scoped.append(
    node("h3", "", "Exact and company-specific answers"),
    node("p", "muted", "Use this for prior employment, conflicts, government relationships and other questions whose wording or employer matters. Exact question matching is mandatory."),
    answers,
    addAnswer,
  );
  centre.append(scoped);
  if (blockers.length > 0) {
    const list = node("div", "blockers");
    list.append(node("h3", "", "Questions currently blocking applications"));
    for (const blocker of blockers) {
      const item = node("div", "blocker");
      const text = node("div");
      text.append(node("strong", "", blocker.question), node("span", "muted", blocker.company));
      const once = button("Answer once", "button ghost");
      once.addEventListener("click", () => {
        const row = answerRow({ questionKey: blocker.question, answer: "", scope: "company", company: blocker.company, notes: "" });
        answers.append(row);
        row.scrollIntoView({ block: "center" });
        row.querySelector<HTMLElement>('[name="answer"]')?.focus();
      });
      item.append(text, once);
      list.append(item);
    }
    centre.append(list);
  }
  centre.append(
    note("Scoped truth only", "Global answers require an exact question match. Company-scoped answers also require an exact company match. Anything else remains Needs human; Tovrin never guesses."),
  );

  grid(section(SECTION_TITLES.documents), inSection("documents"));
  grid(section(SECTION_TITLES.operating), inSection("operating"));

  const errorLine = node("p", "error-line");
  errorLine.setAttribute("role", "alert");
  errorLine.hidden = true;
  const submit = button("Save verified profile", "button primary", "submit");
  form.append(
    note(
      "Hard application boundary",
      "CAPTCHA, unrelated account MFA, and unknown personal, legal, conflict, demographic or work-authorization facts move the target to Needs human. An approved Gmail preference covers only application verification codes received by the connected primary account.",
    ),
    errorLine,
    submit,
  );
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    void saveCandidateProfile(form, submit, errorLine);
  });
  return form;
}

registerView("candidate-profile", renderCandidateProfile);
