// The Automations view: the seven fixed automations, each switched on or off
// as one automation record. Nothing else can be automated from here.
import { errorText } from "../../commands";
import {
  AUTOMATION_AREAS,
  automationConnectorState,
  automationRecord,
  automationWorkflow,
  filterAutomations,
  fixedAutomationTypes,
  storedAutomation,
  type FixedAutomation,
} from "../../logic/automations";
import { invoke } from "../../shell/context";
import { button, byId, emptyState, heading, node } from "../../shell/dom";
import { runOperation, showToast } from "../../shell/feedback";
import { provideHook, registerView } from "../../shell/registry";
import { currentPlace, showView } from "../../shell/router";
import { pageState } from "../../shell/page-flags";
import { platformCapabilities } from "../../shell/surface";
import { loadWorkspace, workspace } from "../../shell/workspace";

const filter = { area: "All", query: "" };

function redrawIfShown(): void {
  if (currentPlace().view === "automations") renderAutomations(byId("module-panel"));
}

function connectorState(definition: FixedAutomation): { ready: boolean; detail: string } {
  return automationConnectorState(definition, workspace.records.connector, platformCapabilities()?.interviewCapture === true);
}

/** Switches a fixed automation on or off; `toggle` is its switch, already moved by the user. */
async function setFixedAutomation(definition: FixedAutomation, on: boolean, toggle: HTMLInputElement): Promise<void> {
  await runOperation({
    ready: () => {
      if (toggle.disabled) return false;
      if (definition.type === "connectorSync" && pageState.syncRunning) {
        toggle.checked = !on;
        return false;
      }
      if (!fixedAutomationTypes.has(definition.type)) {
        toggle.checked = !on;
        showToast("Unsupported automation definition", "error");
        return false;
      }
      if (on) {
        const state = connectorState(definition);
        if (!state.ready) {
          toggle.checked = false;
          showToast(`Connect the required services first: ${state.detail}`, "error");
          return false;
        }
      }
      return true;
    },
    // A switch, not a button: it only stops taking changes while this one is saved.
    run: async (invoke) => {
      toggle.disabled = true;
      await invoke("save_record", { input: automationRecord(definition, storedAutomation(workspace.records.automation, definition.type), on) });
      await loadWorkspace(true);
      redrawIfShown();
    },
    done: on ? `${definition.title} enabled` : `${definition.title} paused`,
    failed: (error) => {
      toggle.disabled = false;
      toggle.checked = !on;
      return `Could not update automation: ${errorText(error)}`;
    },
  });
}

export function openAutomationWorkflow(type: string): void {
  const destination = automationWorkflow(type);
  if (destination) showView(destination[0], destination[1]);
}

function automationCard(definition: FixedAutomation): HTMLElement {
  const record = storedAutomation(workspace.records.automation, definition.type);
  const enabled = record?.enabled === true;
  const card = node("article", enabled ? "automation-card active" : "automation-card");
  card.dataset["automationType"] = definition.type;
  const toggle = node("input");
  toggle.type = "checkbox";
  toggle.setAttribute("role", "switch");
  toggle.setAttribute("aria-label", `Enable ${definition.title}`);
  toggle.checked = enabled;
  // The sync's own save at the end of a run would undo a switch flipped meanwhile.
  toggle.disabled = !invoke || (definition.type === "connectorSync" && pageState.syncRunning);
  toggle.addEventListener("change", () => void setFixedAutomation(definition, toggle.checked, toggle));
  const head = node("div", "card-head");
  const titles = node("div");
  titles.append(node("p", "eyebrow", definition.area.toUpperCase()), node("strong", "", definition.title));
  const switchLabel = node("label", "switch");
  switchLabel.append(toggle);
  head.append(node("span", "automation-icon", definition.icon), titles, switchLabel);
  const state = connectorState(definition);
  const meta = node("div", "automation-meta");
  meta.append(node("span", "badge", enabled ? "active" : "paused"), node("span", "muted", definition.schedule));
  card.append(head, meta, node("p", state.ready ? "connector-state ready" : "connector-state missing", state.detail), node("p", "", definition.detail));
  if (definition.paths.length > 0) {
    const paths = node("ol", "paths");
    paths.append(...definition.paths.map((path) => node("li", "", path)));
    card.append(paths);
  }
  card.append(node("p", "muted approval", definition.approval));
  const actions = node("div", "card-actions");
  const workflow = button("Open workflow", "button");
  workflow.addEventListener("click", () => openAutomationWorkflow(definition.type));
  const connectors = button("Manage connectors", "button ghost");
  connectors.addEventListener("click", () => showView("connectors", currentPlace().product));
  actions.append(workflow, connectors);
  card.append(actions);
  return card;
}

function renderAutomations(panel: HTMLElement): void {
  const tabs = node("div", "area-tabs");
  tabs.setAttribute("role", "tablist");
  const search = node("input", "field");
  search.type = "search";
  search.placeholder = "Search fixed automations";
  search.setAttribute("aria-label", "Search fixed automations");
  search.value = filter.query;
  const cards = node("div", "automation-grid");
  const draw = () => {
    const shown = filterAutomations(filter.area, filter.query);
    if (shown.length === 0) cards.replaceChildren(emptyState("No matching fixed automations", "Change the area or search text."));
    else cards.replaceChildren(...shown.map(automationCard));
  };
  for (const area of AUTOMATION_AREAS) {
    const tab = button(area, area === filter.area ? "area-tab active" : "area-tab");
    tab.setAttribute("role", "tab");
    tab.setAttribute("aria-selected", String(area === filter.area));
    tab.addEventListener("click", () => {
      filter.area = area;
      for (const other of Array.from(tabs.children)) {
        const active = other === tab;
        other.classList.toggle("active", active);
        other.setAttribute("aria-selected", String(active));
      }
      draw();
    });
    tabs.append(tab);
  }
  search.addEventListener("input", () => {
    filter.query = search.value;
    draw();
  });
  const note = node("div", "note");
  note.append(
    node("strong", "", "Product boundary"),
    node("p", "muted", "No arbitrary scripts, prompts or third-party actions can be created here. Application sends and browser submit actions retain their own approval and receipt gates."),
  );
  const toolbar = node("div", "toolbar");
  toolbar.append(tabs, search);
  draw();
  panel.replaceChildren(
    heading("AUTOMATIONS", "Fixed career automations", "Only the bounded application, readiness and interview workflows below are supported. Custom automation creation is intentionally disabled."),
    toolbar,
    note,
    cards,
  );
}

registerView("automations", renderAutomations);
provideHook("openAutomationWorkflow", openAutomationWorkflow);
