// The Research batches view: the batch form and its pilots, live discovery,
// the frozen import and its runs, exact roles, and the review of imported
// targets. Imports write targets as "discovered"; nothing here submits.
import {
  closeApplicationHandoffTabs,
  prepareNextApplicationBatch,
  qualifyNextApplicationBatch,
  renderApplicationTargetReview,
  startSelectedButton,
  updateApplicationSelectionUI,
} from "../../applications";
import type { ApplicationTarget } from "../../application-types";
import { errorText } from "../../commands";
import { applicationKeySets } from "../../logic/application-keys";
import {
  discoveredTargetInput,
  discoveryIncoming,
  exactRoleInput,
  frozenCampaignRemainingTargetIds,
  isFinishedRun,
  isFrozenBatch,
  parseDocumentBindings,
  parseExactRoles,
  runErrorLines,
  runsOfBatch,
  startOptions,
  countersOf,
} from "../../logic/campaigns";
import { listOf, textOf, textsOf } from "../../logic/metadata";
import { moduleOfView } from "../../logic/navigation";
import { activeHandoffs, APPLICATION_LANE_PLAN, applicationBatchInput } from "../../logic/pipeline";
import { documentSubtype, plural } from "../../logic/profile";
import { randomUuid } from "../../logic/uuid";
import { isObject, metadataOf } from "../../types";
import { $$, button, emptyState, heading, node, option } from "../../shell/dom";
import { clearOperationStatus, runOperation, setOperationStatus, showToast } from "../../shell/feedback";
import { dropDraft, keptForm } from "../../shell/form-drafts";
import { workspaceRecordRow } from "../../shell/record-row";
import { registerView } from "../../shell/registry";
import { loadWorkspace, workspace } from "../../shell/workspace";
import { campaignState, executePersistedApplicationCampaign, startFrozenApplicationCampaign } from "./execution";

function section(eyebrow: string, title: string, badge: string, intro: string): HTMLElement {
  const box = node("section", "panel-section");
  const head = node("div", "section-head");
  head.append(node("p", "eyebrow", eyebrow), node("h3", "", title), node("span", "badge", badge));
  box.append(head, node("p", "muted", intro));
  return box;
}

function labelled(text: string, control: HTMLElement): HTMLElement {
  const label = node("label");
  label.append(node("span", "", text), control);
  return label;
}

type ResultKey = "pilot" | "discovery" | "frozen" | "exact";

// What each result box last said: a reload redraws the view, and the
// outcome of the step that caused it must still be there.
const results = new Map<ResultKey, { title: string; lines: string[] }>();

function fillResult(box: HTMLElement, key: ResultKey): void {
  const result = results.get(key);
  box.replaceChildren(...(result ? [node("strong", "", result.title), ...result.lines.map((line) => node("p", "muted", line))] : []));
  box.hidden = !result;
}

function resultBox(key: ResultKey): HTMLElement {
  const box = node("div", "result-box");
  box.dataset["result"] = key;
  fillResult(box, key);
  return box;
}

function showResult(key: ResultKey, title: string, ...lines: string[]): void {
  results.set(key, { title, lines });
  for (const box of $$(`[data-result="${key}"]`)) fillResult(box, key);
}

function hideResult(key: ResultKey): void {
  results.delete(key);
  for (const box of $$(`[data-result="${key}"]`)) fillResult(box, key);
}

function connectorOfType(types: readonly string[]): boolean {
  return workspace.records.connector.some((record) => record.enabled && record.status === "connected" && types.includes(textOf(metadataOf(record), "connectorType")));
}

const DRAFT = "research-batch";

/** What the batch form shows of the rest of the workspace: a kept draft is drawn again only while it is unchanged. */
function batchFormBasis(): string {
  return JSON.stringify([
    workspace.records.candidate_profile.length > 0,
    connectorOfType(["linkedin", "browser"]),
    connectorOfType(["codex", "claude", "openai", "gemini"]),
    activeHandoffs(workspace.records.application_target).length,
  ]);
}

function batchForm(): HTMLFormElement {
  const form = node("form", "dialog-form studio-form");
  form.id = "research-batch-form";
  const name = node("input");
  name.name = "name";
  name.value = `Qualified batch · ${new Date().toLocaleDateString()}`;
  const ceiling = node("input");
  ceiling.name = "ceiling";
  ceiling.type = "number";
  ceiling.min = "1";
  ceiling.max = "250";
  ceiling.value = "30";
  const chips = node("div", "chips");
  const chip = (ready: boolean, label: string) => node("span", ready ? "chip ready" : "chip", `${ready ? "✓" : "!"} ${label}`);
  chips.append(
    chip(workspace.records.candidate_profile.length > 0, "Candidate profile"),
    chip(connectorOfType(["linkedin", "browser"]), "Browser / LinkedIn"),
    chip(connectorOfType(["codex", "claude", "openai", "gemini"]), "AI provider"),
  );
  const buttons = node("div", "toolbar");
  const pilot = button("Run safe fixture pilot", "button ghost");
  pilot.addEventListener("click", () => void runApplicationFixturePilot(pilot));
  const stress = button("Run 10 × 10 launch QA", "button ghost");
  stress.addEventListener("click", () => void runApplicationBatchStressPilot(stress));
  const qualify = button("Qualify next 10", "button ghost");
  qualify.addEventListener("click", () => void qualifyNextApplicationBatch(qualify));
  const prepare = button("Prepare next 10", "button ghost");
  prepare.addEventListener("click", () => void prepareNextApplicationBatch(prepare));
  const handoffs = activeHandoffs(workspace.records.application_target).length;
  const close = button(`Close action tabs (${handoffs})`, "button ghost");
  close.disabled = handoffs === 0;
  close.addEventListener("click", () => void closeApplicationHandoffTabs(close));
  const create = button("Create research batch", "button primary", "submit");
  buttons.append(pilot, stress, qualify, prepare, close, startSelectedButton(), create);
  const lanes = node("div", "lane-cards");
  for (const lane of APPLICATION_LANE_PLAN) {
    const card = node("label", "lane-card");
    const count = node("input");
    count.type = "number";
    count.min = "0";
    count.max = "250";
    count.name = `lane.${lane.key}`;
    count.value = String(lane.initial);
    card.append(node("span", "eyebrow", "SOURCE PATH"), node("strong", "", lane.label), node("span", "muted", lane.text), count);
    lanes.append(card);
  }
  const errorLine = node("p", "error-line");
  errorLine.setAttribute("role", "alert");
  errorLine.hidden = true;
  const grid = node("div", "form-grid");
  grid.append(labelled("Batch name", name), labelled("Target ceiling", ceiling));
  form.append(
    grid,
    chips,
    buttons,
    lanes,
    node(
      "p",
      "notice muted",
      "Creating a batch does not apply anywhere. It creates a local research plan. Real execution stays gated until every target is qualified, deduplicated, prepared and the adapter proves an authoritative receipt path.",
    ),
    errorLine,
  );
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    void saveApplicationBatch(form, create, errorLine);
  });
  return form;
}

async function saveApplicationBatch(form: HTMLFormElement, submit: HTMLButtonElement, errorLine: HTMLElement): Promise<void> {
  const show = (message: string) => {
    errorLine.textContent = message;
    errorLine.hidden = message === "";
  };
  await runOperation({
    ready: () => {
      show("");
      if (workspace.records.candidate_profile.length === 0) {
        show("Complete the verified candidate profile before creating a research batch.");
        return false;
      }
      const field = (name: string) => (form.elements.namedItem(name) as HTMLInputElement | null)?.value ?? "";
      const lanes = Object.fromEntries(APPLICATION_LANE_PLAN.map((lane) => [lane.key, field(`lane.${lane.key}`)]));
      const built = applicationBatchInput(field("name"), field("ceiling"), lanes);
      if ("error" in built) {
        show(built.error);
        return false;
      }
      return built.input;
    },
    button: submit,
    busy: "Creating…",
    run: async (invoke, input) => {
      await invoke("save_record", { input });
      dropDraft(DRAFT);
      await loadWorkspace(true);
    },
    done: "Research batch created without external submission",
    failed: (error) => {
      show(errorText(error));
    },
  });
}

async function runApplicationFixturePilot(pressed: HTMLButtonElement): Promise<void> {
  await runOperation({
    button: pressed,
    busy: "Testing 7 paths…",
    run: async (invoke) => {
      const report = await invoke("run_application_fixture_pilot");
      showResult(
        "pilot",
        "Controlled fixture pilot passed",
        `${report.channelsTested} channels · ${report.pathsTested} paths · ${report.receiptsVerified} fixture receipts · ${report.duplicatesSuppressed} duplicate suppressed · ${report.humanHandoffsVerified} human-handoff guards`,
        ...report.results.map((result) => `✓ ${result.lane}`),
      );
    },
    done: "All five application channels passed controlled fixture tests",
    failed: (error) => `Fixture pilot failed: ${errorText(error)}`,
  });
}

async function runApplicationBatchStressPilot(pressed: HTMLButtonElement): Promise<void> {
  await runOperation({
    button: pressed,
    busy: "Testing 100 targets…",
    run: async (invoke) => {
      setOperationStatus("Running repeated launch QA", "10 isolated batches · 10 targets each · no external submissions", 10);
      const report = await invoke("run_application_batch_stress_pilot");
      const passed = report.failures.length === 0 && report.receiptsVerified === report.targetsProcessed;
      showResult(
        "pilot",
        passed ? "Repeated 10 × 10 launch QA passed" : "Repeated launch QA found failures",
        `${report.batchesTested} batches · ${report.targetsProcessed} targets · ${report.receiptsVerified} controlled receipts · ${report.duplicatesSuppressed} duplicates suppressed · ${report.humanHandoffsVerified} human-stop guards`,
      );
      if (passed) setOperationStatus("Repeated launch QA passed", "Every isolated target reached an auditable final state", 100);
      else setOperationStatus("Repeated launch QA failed", report.failures.join(", "), 100, "error");
      showToast(passed ? "Ten 10-role batches passed controlled launch QA" : "Repeated launch QA needs attention", passed ? "success" : "error");
      clearOperationStatus(1800);
    },
    failed: (error) => {
      const reason = errorText(error);
      setOperationStatus("Repeated launch QA failed", reason, null, "error");
      return `Repeated launch QA failed: ${reason}`;
    },
  });
}

function discoverySection(): HTMLElement {
  const box = section(
    "LIVE READ-ONLY DISCOVERY",
    "Greenhouse & Lever jobs",
    "No application submission",
    "Import current public job postings from an employer’s authoritative ATS board. Discovery never fills or submits an application.",
  );
  const form = node("form", "dialog-form studio-form");
  form.id = "discovery-form";
  const provider = node("select");
  provider.name = "provider";
  provider.append(option("greenhouse", "Greenhouse", true), option("lever", "Lever"));
  const company = node("input");
  company.name = "company";
  company.required = true;
  company.maxLength = 160;
  company.placeholder = "Company name";
  const token = node("input");
  token.name = "account";
  token.required = true;
  token.maxLength = 128;
  token.pattern = "[A-Za-z0-9_\\-]+";
  token.placeholder = "e.g. acme";
  const grid = node("div", "form-grid");
  grid.append(labelled("ATS provider", provider), labelled("Company", company), labelled("Board / site token", token));
  const run = button("Discover current jobs", "button primary", "submit");
  const result = resultBox("discovery");
  form.append(
    grid,
    node("p", "muted", "Use the token at the end of the provider's public board address (boards.greenhouse.io/acme or jobs.lever.co/acme gives acme). URLs and arbitrary endpoints are rejected."),
    run,
    result,
  );
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    void runAtsDiscovery(provider.value, token.value.trim(), company.value.trim(), run);
  });
  box.append(form);
  return box;
}

async function runAtsDiscovery(provider: string, account: string, company: string, pressed: HTMLButtonElement): Promise<void> {
  await runOperation({
    button: pressed,
    busy: "Discovering…",
    run: async (command) => {
      hideResult("discovery");
      setOperationStatus("Discovering current roles", "Reading the authoritative ATS board without submitting", 20);
      const answer = await command("discover_application_jobs", { provider, account, company });
      const jobs = isObject(answer) ? listOf(answer, "jobs") : [];
      const incoming = discoveryIncoming(jobs, provider, account, randomUuid);
      const jobById = new Map(incoming.map((target) => [target.id, target.discovery]));
      const known = [...applicationKeySets(workspace.records).known];
      const split = await command("dedupe_application_targets", { incoming: incoming as ApplicationTarget[], existingKeys: known });
      for (const accepted of split.accepted) {
        await command("save_record", { input: discoveredTargetInput(accepted, jobById.get(accepted.id) ?? {}, provider, account) });
      }
      await loadWorkspace(true);
      const accepted = split.accepted.length;
      const suppressed = split.suppressed.length;
      showResult(
        "discovery",
        `${accepted} current jobs imported`,
        `${suppressed} duplicate${plural(suppressed)} suppressed · review required before qualification`,
        ...split.accepted.slice(0, 8).map((target) => `${target.company} · ${target.role}`),
      );
      showToast(`Imported ${accepted} authoritative ${provider} jobs`);
    },
    failed: async (error) => {
      const reason = errorText(error);
      await loadWorkspace(true);
      showResult("discovery", "Discovery could not complete", reason);
      return `ATS discovery failed: ${reason}`;
    },
    finally: () => {
      clearOperationStatus();
    },
  });
}

async function pickFrozenInventoryFile(kind: "manifest" | "inventory", field: HTMLInputElement): Promise<void> {
  await runOperation({
    run: async (invoke) => {
      const picked = await invoke("pick_frozen_inventory_file", { kind });
      if (picked) field.value = picked.path;
    },
    failed: (error) => `Could not select campaign file: ${errorText(error)}`,
  });
}

function frozenImportSection(): HTMLElement {
  const box = section(
    "HASH-VERIFIED CAMPAIGN",
    "Import frozen research inventory",
    "Atomic · no submission",
    "Select the deterministic manifest and its execution-eligible JSONL. Tovrin verifies the SHA-256 hash, document fingerprints and every ATS URL before writing the campaign in one transaction.",
  );
  const form = node("form", "dialog-form studio-form");
  form.id = "frozen-import-form";
  const pathField = (name: string, label: string, placeholder: string, kind: "manifest" | "inventory", browse: string) => {
    const field = node("input");
    field.name = name;
    field.required = true;
    field.placeholder = placeholder;
    const pick = button(browse, "button ghost");
    pick.addEventListener("click", () => void pickFrozenInventoryFile(kind, field));
    const row = node("div", "file-field");
    row.append(labelled(label, field), pick);
    return { row, field };
  };
  const manifest = pathField("manifestPath", "Frozen manifest", "/absolute/path/to/manifest.json", "manifest", "Browse manifest");
  const inventory = pathField("inventoryPath", "Execution-eligible JSONL", "/absolute/path/to/execution-eligible.jsonl", "inventory", "Browse inventory");
  const bindings = node("textarea");
  bindings.name = "bindings";
  bindings.rows = 4;
  bindings.placeholder = "document-route | /absolute/path/to/approved-resume.pdf";
  bindings.value = workspace.records.document
    .filter((record) => documentSubtype(record) === "file" && (record.reference ?? "") !== "")
    .map((record) => `${record.title} | ${record.reference}`)
    .join("\n");
  const run = button("Verify & import campaign", "button primary", "submit");
  const result = resultBox("frozen");
  form.append(
    manifest.row,
    inventory.row,
    labelled("Document bindings", bindings),
    node("p", "muted", "One route | approved local document path per line. Imported targets bind the exact file fingerprint; later edits stop safely."),
    run,
    result,
  );
  form.noValidate = true;
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    void importFrozenInventory(manifest.field.value, inventory.field.value, bindings.value, run);
  });
  box.append(form);
  return box;
}

async function importFrozenInventory(manifestPath: string, inventoryPath: string, bindingText: string, pressed: HTMLButtonElement): Promise<void> {
  await runOperation({
    button: pressed,
    busy: "Verifying…",
    run: async (command) => {
      hideResult("frozen");
      setOperationStatus("Verifying frozen campaign", "Checking manifest, inventory hash, document fingerprints and duplicate evidence", 15);
      if (manifestPath.trim() === "" || inventoryPath.trim() === "") throw new Error("Choose both the manifest and execution-eligible JSONL");
      const parsed = parseDocumentBindings(bindingText);
      if ("error" in parsed) throw new Error(parsed.error);
      const answer = await command("import_frozen_application_inventory_from_files", {
        input: { manifestPath: manifestPath.trim(), inventoryPath: inventoryPath.trim(), documentBindings: parsed.bindings },
      });
      const refreshed = typeof answer.updatedExisting === "number" ? answer.updatedExisting : 0;
      setOperationStatus("Frozen campaign imported", `${answer.imported} new · ${refreshed} refreshed · ${answer.duplicatesSuppressed} duplicates suppressed · no applications submitted`, 100);
      await loadWorkspace(true);
      showResult(
        "frozen",
        `${answer.imported} new targets imported · ${refreshed} existing frozen targets refreshed atomically`,
        `${answer.duplicatesSuppressed} historical/current duplicates suppressed · SHA-256 ${answer.inventorySha256.slice(0, 12)}…`,
      );
      showToast(`Imported ${answer.imported} new and refreshed ${refreshed} frozen targets without submission`);
      clearOperationStatus(3500);
    },
    failed: (error) => {
      const reason = errorText(error);
      showResult("frozen", "Frozen campaign was not imported", reason);
      setOperationStatus("Frozen campaign rejected", reason, 100, "error");
      return `Frozen campaign import failed: ${reason}`;
    },
  });
}

function renderFrozenCampaignRunner(): HTMLElement {
  const running = campaignState.applicationCampaignRunActive;
  const box = section(
    "DURABLE EXECUTION",
    "Frozen campaign runs",
    running ? "Running" : "Restart-safe",
    "Approve a hash-bound campaign once. Progress is saved after every target, resumes after a normal restart, and pauses instead of retrying any uncertain post-submit state.",
  );
  box.id = "frozen-campaign-runs";
  const batches = workspace.records.application_batch.filter(isFrozenBatch);
  const runs = workspace.records.application_campaign_run;
  if (batches.length === 0 && runs.length === 0) {
    box.append(emptyState("No frozen campaign imported", "Import a verified execution-eligible inventory above. Importing never submits."));
    return box;
  }
  const sets = applicationKeySets(workspace.records);
  for (const batch of batches) {
    const metadata = metadataOf(batch);
    const total = textsOf(metadata, "targetIds").length;
    const remaining = frozenCampaignRemainingTargetIds(batch, runs, workspace.records.application_target, sets);
    const card = node("article", "campaign-card");
    card.dataset["batchId"] = batch.id;
    card.append(node("strong", "", batch.title), node("span", "muted", `${remaining.length}/${total} unprocessed targets · ${textOf(metadata, "inventorySha256").slice(0, 12)}…`));
    const actions = node("div", "record-actions");
    const unfinished = runsOfBatch(runs, batch).find((run) => !isFinishedRun(run));
    if (unfinished) {
      const go = button(unfinished.status === "running" ? "Continue run" : "Resume run", "button primary");
      go.disabled = running;
      go.addEventListener("click", () => void executePersistedApplicationCampaign(unfinished));
      actions.append(go);
    } else if (remaining.length > 0) {
      for (const choice of startOptions(remaining.length)) {
        const go = button(choice.label, choice.limit === null ? "button primary" : "button ghost");
        go.disabled = running;
        go.addEventListener("click", () => void startFrozenApplicationCampaign(batch, choice.limit));
        actions.append(go);
      }
    } else {
      actions.append(node("span", "badge", "Batch processed"));
    }
    card.append(actions);
    box.append(card);
  }
  for (const run of runs) {
    const metadata = metadataOf(run);
    const total = textsOf(metadata, "targetIds").length;
    const cursor = metadata["cursor"];
    const counters = countersOf(metadata);
    const card = node("article", "campaign-card");
    card.dataset["runId"] = run.id;
    card.append(
      node("strong", "", `${run.title} · ${run.status.replace(/_/g, " ")}`),
      node(
        "span",
        "muted",
        `${Math.min(typeof cursor === "number" ? cursor : 0, total)}/${total} processed · ${counters.submitted} receipts · ${counters.human} human stops · ${counters.duplicate} duplicates · ${counters.failed} errors`,
      ),
      ...runErrorLines(run).map((line) => node("span", "needs-input", line)),
    );
    box.append(card);
  }
  return box;
}

function exactRoleSection(): HTMLElement {
  const box = section(
    "CURATED BATCH",
    "Import exact authoritative roles",
    "Read-only until reviewed",
    "Paste one role per line as Company | Role | Authoritative ATS URL | Location. This is useful after a researched batch has already been deduplicated; Tovrin still rechecks and inspects every form before submission.",
  );
  const form = node("form", "dialog-form studio-form");
  form.id = "exact-roles-form";
  const text = node("textarea");
  text.name = "roles";
  text.rows = 7;
  text.required = true;
  text.placeholder = "Acme | Senior Platform Engineer | https://jobs.lever.co/acme/0a1b2c3d-4e5f | Remote, India";
  const run = button("Import exact roles", "button primary", "submit");
  const result = resultBox("exact");
  form.append(labelled("Exact role batch", text), run, result);
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    void importExactRoles(text.value, run);
  });
  box.append(form);
  return box;
}

async function importExactRoles(text: string, pressed: HTMLButtonElement): Promise<void> {
  await runOperation({
    button: pressed,
    busy: "Importing…",
    run: async (command) => {
      hideResult("exact");
      setOperationStatus("Importing exact roles", "Validating authoritative URLs and suppressing duplicates", 15);
      const parsed = parseExactRoles(text);
      if ("error" in parsed) throw new Error(parsed.error);
      const known = new Set(applicationKeySets(workspace.records).known);
      let imported = 0;
      let suppressed = 0;
      const lines = parsed.roles.length;
      for (const [index, role] of parsed.roles.entries()) {
        if (role.key !== "" && known.has(role.key)) {
          suppressed += 1;
          continue;
        }
        await command("save_record", { input: exactRoleInput(randomUuid(), role) });
        if (role.key !== "") known.add(role.key);
        imported += 1;
        setOperationStatus("Importing exact roles", `${imported + suppressed}/${lines} processed · ${suppressed} duplicates suppressed`, ((index + 1) / lines) * 100);
      }
      await loadWorkspace(true);
      showToast(`Imported ${imported} exact authoritative role${plural(imported)}`);
    },
    failed: async (error) => {
      const reason = errorText(error);
      await loadWorkspace(true);
      showResult("exact", "Exact-role import could not complete", reason);
      return `Exact-role import failed: ${reason}`;
    },
    finally: () => {
      clearOperationStatus();
    },
  });
}

function renderApplicationCampaigns(panel: HTMLElement): void {
  const settings = moduleOfView("campaigns");
  const pilotBox = resultBox("pilot");
  const history = node("section", "panel-section");
  history.append(node("p", "eyebrow", "SAVED"), node("h3", "", "Batch history"));
  const batches = workspace.records.application_batch;
  if (batches.length === 0 || !settings) history.append(emptyState("No research batches yet", "Create the first controlled batch above."));
  else history.append(...batches.map((batch) => workspaceRecordRow(batch, settings)));
  panel.replaceChildren(
    heading("TWO-PHASE EXECUTION", "Research batches", "Research and qualify a complete batch first. Deduplicate it against all receipts immediately before any controlled execution."),
    keptForm(DRAFT, batchFormBasis(), batchForm),
    pilotBox,
    discoverySection(),
    frozenImportSection(),
    renderFrozenCampaignRunner(),
    exactRoleSection(),
    renderApplicationTargetReview(),
    history,
  );
  updateApplicationSelectionUI();
}

registerView("campaigns", renderApplicationCampaigns);
