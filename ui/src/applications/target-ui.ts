// The controls of a target that both the Pipeline and the Research batches
// views show: its action buttons, the security-code entry, the selection
// counts and start buttons, and the Imported target review section.
import { alreadySubmitted, handoffActive, submissionUnsettled, UNSETTLED_SUBMISSION_LINE } from "../logic/application-flow";
import { applicationKeySets } from "../logic/application-keys";
import { metadataOf, type WorkspaceRecord } from "../types";
import { textOf, textsOf } from "../logic/metadata";
import {
  activeHandoffs,
  addUniqueApplicationTargets,
  HANDOFF_TAB_LIMIT,
  isSecurityCode,
  mentionsSecurityCode,
  needsRequalification,
  pageOf,
  REVIEW_PAGE_SIZE,
  startButtonState,
  targetBadge,
} from "../logic/pipeline";
import { currentProfile } from "../logic/profile";
import { reviewedBatchSize } from "../logic/application-flow";
import { $$, button, emptyState, node } from "../shell/dom";
import { workspaceLoaded } from "../shell/events";
import { showToast } from "../shell/feedback";
import { workspace } from "../shell/workspace";
import { runSelectedApplicationBatch } from "./batch";
import { focusApplicationHandoff, openRole, resumeApplicationHandoff } from "./handoffs";
import { prepareApplicationTarget } from "./prepare";
import { qualifyApplicationTarget } from "./qualify";
import { applicationFlowState, selectedApplicationTargets, selectionChanged, submissionLocked, submissionRunningHere } from "./selection";
import { executeApplicationTarget, markUnsettledTarget } from "./submit";

function selectionLimit(): number {
  return reviewedBatchSize(currentProfile(workspace.records.candidate_profile), 25);
}

/** Adds targets to the selection, one per requisition, up to the limit. */
export function selectTargets(targets: readonly WorkspaceRecord[]): void {
  const open = targets.filter((target) => !submissionLocked(target));
  addUniqueApplicationTargets(selectedApplicationTargets, open, selectionLimit(), workspace.records.application_target, applicationKeySets(workspace.records));
  selectionChanged.send();
}

export function updateApplicationSelectionUI(): void {
  const n = selectedApplicationTargets.size;
  const handoffs = activeHandoffs(workspace.records.application_target).length;
  for (const count of $$("[data-selection-count]")) count.textContent = `${n} selected`;
  for (const count of $$("[data-handoff-count]")) {
    count.textContent = `${handoffs}/${HANDOFF_TAB_LIMIT} action tabs open`;
    count.classList.toggle("urgent", handoffs >= HANDOFF_TAB_LIMIT);
  }
  const state = startButtonState(n, applicationFlowState.applicationBatchRunning, handoffs);
  for (const start of $$<HTMLButtonElement>("[data-start-selected]")) {
    if (start.getAttribute("aria-busy") === "true") continue;
    start.textContent = state.label;
    start.disabled = state.disabled;
  }
  const unsettled = new Set(workspace.records.application_target.filter(submissionUnsettled).map((target) => target.id));
  for (const box of $$<HTMLInputElement>("[data-select-target]")) {
    const id = box.dataset["selectTarget"] ?? "";
    // A target whose submission runs here or did not settle takes no step and no place in a batch.
    const locked = unsettled.has(id) || submissionRunningHere(id);
    if (locked) selectedApplicationTargets.delete(id);
    box.disabled = locked;
    box.checked = selectedApplicationTargets.has(id);
    const card = box.closest<HTMLElement>("[data-target-card]");
    card?.classList.toggle("selected", box.checked);
    for (const step of card ? $$<HTMLButtonElement>("[data-target-step]", card) : []) {
      if (step.getAttribute("aria-busy") !== "true") step.disabled = locked;
    }
  }
}

selectionChanged.listen(updateApplicationSelectionUI);

// Ids no longer loaded leave the selection, so its count is of real targets.
workspaceLoaded.listen(() => {
  const loaded = new Set(workspace.records.application_target.map((target) => target.id));
  for (const id of [...selectedApplicationTargets]) if (!loaded.has(id)) selectedApplicationTargets.delete(id);
});

/** A start button for the bounded batch of the selection. */
export function startSelectedButton(): HTMLButtonElement {
  const start = button("Start selected applications", "button primary");
  start.dataset["startSelected"] = "";
  start.addEventListener("click", () => void runSelectedApplicationBatch(start));
  return start;
}

export function selectionCheckbox(target: WorkspaceRecord): HTMLInputElement {
  const box = node("input");
  box.type = "checkbox";
  box.dataset["selectTarget"] = target.id;
  box.disabled = submissionLocked(target);
  box.checked = !box.disabled && selectedApplicationTargets.has(target.id);
  box.setAttribute("aria-label", `Select ${target.title} ${target.subtitle}`);
  box.addEventListener("change", () => {
    if (box.checked && !submissionLocked(target)) selectedApplicationTargets.add(target.id);
    else selectedApplicationTargets.delete(target.id);
    selectionChanged.send();
  });
  return box;
}

/** The masked security-code field and its button; the field is emptied after every attempt. */
export function applicationCodeEntry(target: WorkspaceRecord): HTMLElement {
  const box = node("div", "code-entry");
  const field = node("input");
  field.type = "password";
  field.maxLength = 10;
  field.autocomplete = "one-time-code";
  field.placeholder = "Security code";
  field.setAttribute("aria-label", `Security code for ${target.title}`);
  const use = button("Use code", "button ghost");
  const submit = () => {
    const code = field.value.trim();
    field.value = "";
    if (!isSecurityCode(code)) {
      showToast("Enter the 6-10 character application security code", "error");
      return;
    }
    void resumeApplicationHandoff(target, code, use);
  };
  use.addEventListener("click", submit);
  field.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      submit();
    }
  });
  box.append(field, use);
  return box;
}

/** The hand-off buttons of a target with an open tab. */
export function handoffButtons(target: WorkspaceRecord, reasons: readonly string[]): HTMLElement[] {
  const policy = textOf(metadataOf(currentProfile(workspace.records.candidate_profile)), "verificationCodePolicy") || "needs_human";
  const code = mentionsSecurityCode(reasons);
  const open = button("Open required tab", "button ghost");
  open.addEventListener("click", () => void focusApplicationHandoff(target));
  const resume = button(code && policy === "primary_gmail_approved" ? "Retrieve code & continue" : "Continue after done", "button primary");
  resume.addEventListener("click", () => void resumeApplicationHandoff(target, "", resume));
  return code ? [open, resume, applicationCodeEntry(target)] : [open, resume];
}

export function openRoleButton(target: WorkspaceRecord): HTMLButtonElement {
  const open = button("Open role", "button ghost");
  open.addEventListener("click", () => void openRole(target.reference ?? ""));
  return open;
}

/**
 * What a target whose submission did not settle offers: the user checks
 * with the employer and says how it ended.
 */
export function unsettledSubmissionParts(target: WorkspaceRecord): { line: HTMLElement; marks: HTMLButtonElement[] } {
  const submitted = button("Mark submitted", "button ghost");
  submitted.addEventListener("click", () => void markUnsettledTarget(target, "submitted", submitted));
  const person = button("Mark needs a person", "button ghost");
  person.addEventListener("click", () => void markUnsettledTarget(target, "needs_human", person));
  return { line: node("span", "needs-input", UNSETTLED_SUBMISSION_LINE), marks: [submitted, person] };
}

/** Marks a button as a step of the target's flow: locked while its submission runs. */
function step(control: HTMLButtonElement, target: WorkspaceRecord): HTMLButtonElement {
  control.dataset["targetStep"] = "";
  control.disabled = submissionRunningHere(target.id);
  return control;
}

function reviewActions(target: WorkspaceRecord): HTMLElement {
  const actions = node("div", "record-actions");
  // A submission running in this page settles by itself: its target shows its steps, locked, until then.
  if (submissionUnsettled(target) && !submissionRunningHere(target.id)) {
    actions.append(...unsettledSubmissionParts(target).marks);
  } else if (handoffActive(target)) {
    actions.append(...handoffButtons(target, textsOf(metadataOf(target), "humanReasons")));
  } else if (!alreadySubmitted(target)) {
    const again = needsRequalification(target) || target.status === "qualified" || target.status === "ineligible";
    const qualify = button(again ? "Requalify" : "Qualify", "button ghost");
    qualify.addEventListener("click", () => void qualifyApplicationTarget(target, qualify));
    actions.append(step(qualify, target));
    if (["qualified", "prepared", "needs_human"].includes(target.status)) {
      const prepare = button(target.status === "prepared" ? "Reinspect" : "Prepare", "button ghost");
      prepare.addEventListener("click", () => void prepareApplicationTarget(target, prepare));
      actions.append(step(prepare, target));
    }
    if (target.status === "prepared") {
      const submit = button("Review & submit", "button primary");
      submit.addEventListener("click", () => void executeApplicationTarget(target, submit));
      actions.append(step(submit, target));
    }
  }
  actions.append(openRoleButton(target));
  return actions;
}

function reviewCard(target: WorkspaceRecord): HTMLElement {
  const metadata = metadataOf(target);
  const card = node("article", "target-card review-card");
  card.dataset["targetCard"] = "";
  card.dataset["recordId"] = target.id;
  const body = node("div", "target-body");
  body.append(node("strong", "", target.subtitle || "Role title unavailable"), node("span", "muted", `${target.title} · ${textOf(metadata, "location") || "Location not listed"}`));
  const reasons = textsOf(metadata, "qualificationReasons");
  if (reasons.length > 0) body.append(node("span", "", `${String(metadata["qualificationScore"] ?? "")}/100 · ${reasons.join(" · ")}`));
  const needs = [...textsOf(metadata, "unknownRequiredFields"), ...textsOf(metadata, "humanReasons")];
  if (needs.length > 0) body.append(node("span", "needs-input", `Needs input: ${needs.join(" · ")}`));
  if (submissionUnsettled(target)) body.append(node("span", "needs-input", UNSETTLED_SUBMISSION_LINE));
  card.append(selectionCheckbox(target), body, node("span", "badge", targetBadge(target)), reviewActions(target));
  return card;
}

let reviewPage = 1;

/**
 * Turns the review section to the page that holds that target, so the next
 * draw shows its card (a target off the current page would not be drawn).
 */
export function turnReviewToTarget(id: string): void {
  const index = workspace.records.application_target.findIndex((target) => target.id === id);
  if (index >= 0) reviewPage = Math.floor(index / REVIEW_PAGE_SIZE) + 1;
}

/** The qualification gate of imported targets, 20 a page. */
export function renderApplicationTargetReview(): HTMLElement {
  const section = node("section", "panel-section target-review");
  section.id = "target-review";
  const targets = workspace.records.application_target;
  const reviewed = targets.filter((target) => (target.status === "qualified" || target.status === "ineligible") && metadataOf(target)["qualificationPolicyVersion"] === 5).length;
  const head = node("div", "section-head");
  const count = node("span", "muted");
  count.dataset["selectionCount"] = "";
  const selectPage = button("Select page", "button ghost");
  const clear = button("Clear", "button ghost");
  head.append(node("p", "eyebrow", "QUALIFICATION GATE"), node("h3", "", "Imported target review"), node("span", "badge", `${reviewed}/${targets.length} current reviews`), count, selectPage, clear);
  section.append(head, node("p", "muted", "Each target is scored only against your verified role, location and work-authorization facts. Ineligible targets remain visible and no form is opened."));
  const list = node("div", "record-rows");
  const pager = node("nav", "pager");
  pager.setAttribute("aria-label", "Target review pages");
  const draw = () => {
    const page = pageOf(targets, reviewPage, REVIEW_PAGE_SIZE);
    reviewPage = page.page;
    list.replaceChildren(...(targets.length === 0 ? [emptyState("No imported targets", "Run authoritative ATS discovery above, then qualify the results here.")] : page.items.map(reviewCard)));
    pagerControls(pager, page.page, page.pages, page.label, (next) => {
      reviewPage = next;
      draw();
      list.scrollIntoView({ block: "start" });
    });
    updateApplicationSelectionUI();
  };
  selectPage.addEventListener("click", () => {
    selectTargets(pageOf(targets, reviewPage, REVIEW_PAGE_SIZE).items);
  });
  clear.addEventListener("click", () => {
    selectedApplicationTargets.clear();
    selectionChanged.send();
  });
  section.append(list, pager);
  draw();
  return section;
}

/** A pager: "Previous", "Next" and "Showing {first}–{last} of {n}", shown only with more than one page. */
export function pagerControls(pager: HTMLElement, page: number, pages: number, label: string, go: (page: number) => void): void {
  pager.hidden = pages <= 1;
  const previous = button("Previous", "button ghost");
  previous.disabled = page <= 1;
  previous.addEventListener("click", () => go(page - 1));
  const next = button("Next", "button ghost");
  next.disabled = page >= pages;
  next.addEventListener("click", () => go(page + 1));
  pager.replaceChildren(previous, node("span", "muted", label), next);
}
