// The Pipeline of the Applications product: applications and job targets
// in four scopes, a page of 25 at a time, with the selection for a bounded
// batch; and the Verified receipts view.
import {
  focusApplicationHandoff,
  handoffButtons,
  openRoleButton,
  pagerControls,
  reconcileStaleApplicationHandoffs,
  selectedApplicationTargets,
  selectionChanged,
  selectionCheckbox,
  selectTargets,
  startSelectedButton,
  turnReviewToTarget,
  unsettledSubmissionParts,
  updateApplicationSelectionUI,
} from "../../applications";
import { handoffActive, submissionUnsettled } from "../../logic/application-flow";
import { textOf, textsOf } from "../../logic/metadata";
import { moduleOfView } from "../../logic/navigation";
import { firstReason, firstScope, pageOf, PIPELINE_PAGE_SIZE, pipelineRecords, scopeCounts, targetBadge, type PipelineFilter, type Scope } from "../../logic/pipeline";
import { currentProfile, fileNameOf } from "../../logic/profile";
import { formatWhen } from "../../logic/text";
import { metadataOf, type WorkspaceRecord } from "../../types";
import { bindFilter, button, emptyState, heading, node, option } from "../../shell/dom";
import { openRecordDialog } from "../../shell/record-dialog";
import { workspaceRecordRow } from "../../shell/record-row";
import { provideHook, registerView } from "../../shell/registry";
import { rowWindow } from "../../shell/row-window";
import { showView } from "../../shell/router";
import { workspace } from "../../shell/workspace";

const EXTRA_STATUSES = ["discovered", "qualified", "ineligible", "prepared", "needs_human", "receipt_verified"];

// Survives redraws after every load: the user's place in the list.
let filter: PipelineFilter | null = null;
let page = 1;

/** One job target in the Pipeline list. */
function applicationTargetPipelineRow(target: WorkspaceRecord): HTMLElement {
  const metadata = metadataOf(target);
  const card = node("article", "target-card");
  card.dataset["targetCard"] = "";
  card.dataset["recordId"] = target.id;
  const body = node("div", "target-body");
  body.append(node("strong", "", target.title), node("span", "", target.subtitle || "Role title unavailable"));
  const facts = [
    `⌖ ${textOf(metadata, "location") || "Location not listed"}`,
    `↗ ${textOf(metadata, "provider") || "direct"}`,
    `◫ ${textOf(metadata, "lane") || "direct ATS"}`,
    `◆ ${(textOf(metadata, "priority") || "p2").toUpperCase()}`,
  ];
  const score = metadata["qualificationScore"];
  if (typeof score === "number") facts.push(`◎ ${score}/100 fit`);
  body.append(node("span", "muted target-facts", facts.join("  ")));
  const reasons = textsOf(metadata, "qualificationReasons").slice(0, 3);
  if (reasons.length > 0) body.append(node("span", "muted", reasons.join(" · ")));
  const human = firstReason(target);
  if (human !== "") body.append(node("span", "needs-input", `Action required: ${human}`));
  const resume = textOf(metadata, "selectedResumeTitle") || fileNameOf(textOf(metadataOf(currentProfile(workspace.records.candidate_profile)), "resumePath"));
  if (resume !== "") body.append(node("span", "muted", `Document: ${resume}`));
  const when = textOf(metadata, "inspectedAt") || textOf(metadata, "qualifiedAt") || target.updatedAt || target.createdAt;
  body.append(node("span", "muted", `${target.status === "prepared" ? "Prepared" : "Updated"} ${formatWhen(when)}`));

  const actions = node("div", "record-actions");
  const review = button("Review", "button ghost");
  review.addEventListener("click", () => {
    turnReviewToTarget(target.id);
    showView("campaigns", "apply");
    requestAnimationFrame(() => {
      const card = reviewElement(target.id);
      if (!card) return;
      card.classList.add("review-focus");
      card.scrollIntoView({ block: "center" });
    });
  });
  actions.append(review);
  if (submissionUnsettled(target)) {
    const unsettled = unsettledSubmissionParts(target);
    body.append(unsettled.line);
    actions.append(...unsettled.marks);
  } else if (handoffActive(target)) actions.append(...handoffButtons(target, human === "" ? [] : [human]));
  actions.append(openRoleButton(target));
  card.append(selectionCheckbox(target), body, node("span", "badge", targetBadge(target)), actions);
  return card;
}

function reviewElement(id: string): HTMLElement | null {
  return document.querySelector<HTMLElement>(`#target-review [data-record-id="${CSS.escape(id)}"]`);
}

function renderApplications(panel: HTMLElement): void {
  const settings = moduleOfView("apply");
  if (!settings) return;
  const lists = workspace.records;
  filter ??= { scope: firstScope(lists), query: "", status: "", sort: "newest", favouritesOnly: false };
  const current = filter;
  const counts = scopeCounts(lists);

  const tabs = node("div", "tabs");
  tabs.setAttribute("role", "tablist");
  const scopes: Array<[Scope, string]> = [
    ["pipeline", `Pipeline (${counts.pipeline})`],
    ["targets", `Targets (${counts.targets})`],
    ["pending", `Pending sync review (${counts.pending})`],
    ["all", `All (${counts.all})`],
  ];
  const rows = node("div", "record-rows");
  const pager = node("nav", "pager");
  pager.setAttribute("aria-label", "Application pages");
  // Filtered and sorted once per change of the filter; a page change reuses it.
  let shown = pipelineRecords(lists, current);
  const drawList = () => {
    const view = pageOf(shown, page, PIPELINE_PAGE_SIZE);
    page = view.page;
    if (shown.length === 0) {
      rows.replaceChildren(
        current.scope === "pending"
          ? emptyState("Nothing needs sync review", "")
          : current.scope === "targets"
            ? emptyState("No researched targets yet", "Create or import a research batch to populate this view.")
            : emptyState("No matching applications", "Change the filters or add an application."),
      );
    } else {
      rows.replaceChildren(...view.items.map((record) => (record.kind === "application_target" ? applicationTargetPipelineRow(record) : workspaceRecordRow(record, settings))));
    }
    pagerControls(pager, view.page, view.pages, view.label, (next) => {
      page = next;
      drawList();
      rows.scrollIntoView({ block: "start" });
    });
    updateApplicationSelectionUI();
  };
  const restart = () => {
    page = 1;
    shown = pipelineRecords(lists, current);
    drawList();
  };
  for (const [scope, label] of scopes) {
    const tab = button(label, scope === current.scope ? "tab active" : "tab");
    tab.setAttribute("role", "tab");
    tab.setAttribute("aria-selected", String(scope === current.scope));
    tab.addEventListener("click", () => {
      current.scope = scope;
      page = 1;
      renderApplications(panel);
    });
    tabs.append(tab);
  }

  const search = node("input", "field");
  search.type = "search";
  search.placeholder = "Filter company or role";
  search.setAttribute("aria-label", "Filter applications");
  search.value = current.query;
  const status = node("select", "field");
  status.setAttribute("aria-label", "Filter application status");
  // Labelled as the badges show them; the value stays the stored status.
  status.append(option("", "All statuses"), ...Array.from(new Set([...settings.statuses, ...EXTRA_STATUSES]), (value) => option(value, value.replace(/_/g, " "), value === current.status)));
  const sort = node("select", "field");
  sort.setAttribute("aria-label", "Sort applications");
  sort.append(
    ...[
      ["newest", "Newest first"],
      ["oldest", "Oldest first"],
      ["company", "Company A–Z"],
      ["status", "Status"],
    ].map(([value, label]) => option(value as string, label as string, value === current.sort)),
  );
  const favourites = button(current.favouritesOnly ? "★ Favourites" : "☆ Favourites", "button ghost");
  favourites.setAttribute("aria-pressed", String(current.favouritesOnly));
  favourites.addEventListener("click", () => {
    current.favouritesOnly = !current.favouritesOnly;
    favourites.textContent = current.favouritesOnly ? "★ Favourites" : "☆ Favourites";
    favourites.setAttribute("aria-pressed", String(current.favouritesOnly));
    restart();
  });
  bindFilter(search, current, "query", restart);
  bindFilter(status, current, "status", restart);
  bindFilter(sort, current, "sort", restart);
  const add = button("+ Add application", "button primary");
  add.addEventListener("click", () => openRecordDialog(settings));
  const toolbar = node("div", "toolbar");
  toolbar.append(tabs, search, status, sort, favourites, add);

  const bar = node("div", "selection-bar");
  const selected = node("strong");
  selected.dataset["selectionCount"] = "";
  const handoffs = node("span", "badge");
  handoffs.dataset["handoffCount"] = "";
  const selectPrepared = button("Select prepared", "button ghost");
  selectPrepared.addEventListener("click", () => {
    selectTargets(lists.application_target.filter((target) => target.status === "prepared"));
    drawList();
  });
  const clear = button("Clear", "button ghost");
  clear.addEventListener("click", () => {
    selectedApplicationTargets.clear();
    selectionChanged.send();
    drawList();
  });
  bar.append(selected, handoffs, selectPrepared, clear, startSelectedButton(), node("p", "muted", "Choose exact roles, approve once, then Tovrin qualifies, prepares and submits the bounded batch."));

  panel.replaceChildren(
    heading(settings.eyebrow, settings.title, settings.description),
    toolbar,
    bar,
    node(
      "p",
      "notice muted",
      "Sync reads the current source state and never deletes local records. If a source email or LinkedIn item is removed, its Tovrin record remains but can no longer receive updates. Synced statuses and all other fields remain manually editable.",
    ),
    rows,
    pager,
  );
  drawList();
  void reconcileStaleApplicationHandoffs();
}

function metric(label: string, value: number, detail: string): HTMLElement {
  const card = node("div", "metric-card");
  card.append(node("span", "muted", label), node("strong", "", String(value)), node("span", "muted", detail));
  return card;
}

function renderApplicationReceipts(panel: HTMLElement): void {
  const settings = moduleOfView("application-receipts");
  const lists = workspace.records;
  // Four counters read as one row, two by two on a narrow window, never one under another.
  const metrics = node("div", "metric-cards counters");
  metrics.append(
    metric("Verified", lists.application_receipt.length, "authoritative receipts"),
    metric("Attempts", lists.application_attempt.length, "including no-receipt states"),
    metric("Targets", lists.application_target.length, "deduplicated opportunities"),
    metric("Outbox", lists.application_outbox.length, "CRM/cloud updates"),
  );
  const rows = node("div", "record-rows");
  const empty = emptyState("No verified receipts yet", "Controlled fixture receipts will appear here during adapter testing. They never inflate real application totals.");
  if (!settings) rows.append(empty);
  else rowWindow(rows, (record: WorkspaceRecord) => workspaceRecordRow(record, settings)).show(lists.application_receipt, empty);
  panel.replaceChildren(
    heading("AUTHORITATIVE EVIDENCE", "Verified receipts", "Immutable proof from an ATS or employer success state. Prepared or attempted applications never count here."),
    metrics,
    node("p", "notice muted", "Receipt IDs and canonical targets are deduplicated twice. CRM sync is an outbox operation and can never change local receipt truth."),
    rows,
  );
}

registerView("apply", renderApplications);
registerView("application-receipts", renderApplicationReceipts);
// A target's notification opens its hand-off tab.
provideHook("openApplicationHandoff", (targetId) => {
  const target = workspace.records.application_target.find((record) => record.id === targetId);
  if (target) void focusApplicationHandoff(target);
});
