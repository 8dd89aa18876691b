// The Connectors view: the catalogue of connector types, the accounts
// configured here, and the live check, sign-in and disconnect of each; and
// the connection lines of the live room.
import { errorText } from "../../commands";
import { careerSyncSchedule, friendlySyncDetail, lastRun } from "../../logic/career-sync";
import {
  ANSWER_ENGINE_TYPES,
  anyReady,
  APPLICATION_DATA_TYPES,
  CONNECTOR_CATEGORIES,
  connectorDefinition,
  connectorDefinitions,
  connectorMethodOf,
  connectorsOfType,
  connectorTypeOf,
  firstEnabledOfType,
  firstReadyOfTypes,
  isConnectorType,
  type ConnectorDefinition,
} from "../../logic/connectors";
import { moduleOfView, type ModuleSettings } from "../../logic/navigation";
import { recordInput } from "../../logic/records";
import { formatWhen } from "../../logic/text";
import { metadataOf, type WorkspaceRecord } from "../../types";
import { invoke } from "../../shell/context";
import { $, button, byId, heading, node } from "../../shell/dom";
import { workspaceLoaded } from "../../shell/events";
import { runOperation, showToast } from "../../shell/feedback";
import { openRecordDialog } from "../../shell/record-dialog";
import { registerView } from "../../shell/registry";
import { activateProduct, currentPlace, showView } from "../../shell/router";
import { pageState } from "../../shell/page-flags";
import { loadWorkspace, workspace } from "../../shell/workspace";
import { onSyncChange, openInterviewSyncDialog } from "./sync";

const SETTINGS = moduleOfView("connectors") as ModuleSettings;

const PLANNED: ReadonlyArray<[string, string, string]> = [
  ["GH", "Greenhouse", "Provider-specific OAuth and Harvest API support planned"],
  ["L", "Lever", "Provider-specific OAuth and application receipts planned"],
];

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function isBrowserSignIn(type: string): boolean {
  return type === "google" || type === "linkedin";
}

function reload(): Promise<boolean> {
  return loadWorkspace(true);
}

function redrawIfShown(): void {
  if (currentPlace().view === "connectors") renderConnectors(byId("module-panel"));
}

async function recheckConnector(record: WorkspaceRecord, pressed: HTMLButtonElement, result: HTMLElement): Promise<void> {
  await runOperation({
    ready: () => !pressed.disabled,
    button: pressed,
    busy: "Checking…",
    // A check that finished draws the connectors anew, this button with them.
    keepBusy: true,
    run: async (invoke) => {
      result.textContent = "Checking live connection…";
      const answer = await invoke("test_connector", {
        id: record.id,
        connectorType: connectorTypeOf(record),
        method: connectorMethodOf(record),
        reference: record.reference || "",
      });
      const detail = text(answer?.detail) || (answer?.healthy ? "Connected" : "Unavailable");
      result.textContent = detail;
      await invoke("save_record", {
        input: recordInput(record, {
          status: answer?.healthy ? "connected" : "error",
          enabled: true,
          metadata: { ...metadataOf(record), lastTestAt: new Date().toISOString(), lastTestDetail: detail },
        }),
      });
      showToast(detail, answer?.healthy ? "success" : "warning");
      await reload();
      redrawIfShown();
    },
    failed: (error) => {
      result.textContent = errorText(error);
      return `Connector check failed: ${errorText(error)}`;
    },
  });
}

async function connectBrowserConnector(record: WorkspaceRecord, pressed: HTMLButtonElement): Promise<void> {
  await runOperation({
    ready: () => !pressed.disabled,
    button: pressed,
    busy: "Opening…",
    keepBusy: true,
    run: async (invoke) => {
      if (!record.enabled || record.status === "disconnected") {
        await invoke("save_record", {
          input: recordInput(record, {
            status: "configured",
            enabled: true,
            metadata: { ...metadataOf(record), lastTestDetail: "Sign-in opened; live verification pending" },
          }),
        });
      }
      const type = connectorTypeOf(record);
      const answer = await invoke("open_connector_login", { connectorType: type, reference: record.reference || connectorDefinition(type).reference });
      showToast(text(answer?.detail), "warning");
      await reload();
      redrawIfShown();
    },
    failed: (error) => `Could not open ${record.title} sign-in: ${errorText(error)}`,
  });
}

async function disconnectConnector(record: WorkspaceRecord, pressed: HTMLButtonElement): Promise<void> {
  await runOperation({
    ready: () => !pressed.disabled,
    button: pressed,
    busy: "Disconnecting…",
    keepBusy: true,
    run: async (invoke) => {
      // The secret goes first: a record saved as disconnected must hold nothing that still signs in.
      await invoke("clear_connector_secret", { id: record.id });
      await invoke("save_record", {
        input: recordInput(record, {
          status: "disconnected",
          enabled: false,
          metadata: { ...metadataOf(record), lastTestDetail: "Disconnected locally" },
        }),
      });
      showToast(`${record.title} disconnected`);
      await reload();
      redrawIfShown();
    },
    failed: (error) => `Could not disconnect ${record.title}: ${errorText(error)}`,
  });
}

function openNewConnector(definition: ConnectorDefinition): void {
  openRecordDialog(SETTINGS, {
    kind: "connector",
    title: definition.title,
    subtitle: "",
    status: "configured",
    reference: definition.reference,
    enabled: true,
    metadata: { connectorType: definition.type, method: definition.method, model: definition.model },
  });
}

/** The buttons of a configured connector; `configure` first on catalogue cards, third in the side panel. */
function recordActions(record: WorkspaceRecord, result: HTMLElement, configureFirst: boolean): HTMLElement {
  const actions = node("div", "card-actions");
  const type = connectorTypeOf(record);
  const configure = button("Configure", "button");
  configure.addEventListener("click", () => openRecordDialog(SETTINGS, record));
  const parts: HTMLButtonElement[] = [];
  if (configureFirst) parts.push(configure);
  if (isBrowserSignIn(type)) {
    const connect = button(record.status === "connected" ? "Reconnect" : "Connect", "button");
    connect.addEventListener("click", () => void connectBrowserConnector(record, connect));
    parts.push(connect);
  }
  const recheck = button("Recheck", "button");
  recheck.disabled = !invoke;
  recheck.addEventListener("click", () => void recheckConnector(record, recheck, result));
  parts.push(recheck);
  if (!configureFirst) parts.push(configure);
  const disconnect = button("Disconnect", "button ghost danger");
  disconnect.addEventListener("click", () => void disconnectConnector(record, disconnect));
  parts.push(disconnect);
  actions.append(...parts);
  return actions;
}

function catalogueCard(definition: ConnectorDefinition): HTMLElement {
  const record = connectorsOfType(workspace.records.connector, definition.type)[0] ?? null;
  const card = node("article", "connector-card");
  card.dataset["connectorType"] = definition.type;
  const head = node("div", "connector-head");
  const titles = node("div");
  titles.append(node("strong", "", definition.title), node("span", "muted connector-state", record ? `${record.status} · ${record.subtitle || connectorMethodOf(record)}` : "Not configured"));
  head.append(node("span", "connector-icon", definition.icon), titles);
  card.append(head);
  const result = node("p", record?.status === "connected" ? "connector-detail healthy" : "connector-detail muted", record ? text(metadataOf(record)["lastTestDetail"]) : "");
  result.setAttribute("aria-live", "polite");
  card.append(result);
  if (record) card.append(recordActions(record, result, true));
  else {
    const connect = button("Connect", "button primary");
    connect.addEventListener("click", () => openNewConnector(definition));
    const actions = node("div", "card-actions");
    actions.append(connect);
    card.append(actions);
  }
  return card;
}

function accountRow(record: WorkspaceRecord): HTMLElement {
  const type = connectorTypeOf(record);
  const definition = connectorDefinition(type);
  const metadata = metadataOf(record);
  const row = node("article", "account-row");
  row.dataset["recordId"] = record.id;
  const lastTest = text(metadata["lastTestAt"]);
  const subtitle = record.subtitle || (connectorMethodOf(record) === "cli" ? "Local device" : "Account not provided");
  const body = node("div", "account-body");
  body.append(node("strong", "", record.title), node("span", "muted", subtitle), node("span", "muted", lastTest ? `Last verified ${formatWhen(lastTest)}` : "Not live-verified yet"));
  const result = node("p", "connector-detail muted", text(metadata["lastTestDetail"]));
  result.setAttribute("aria-live", "polite");
  body.append(result);
  row.append(node("span", "connector-icon", definition.icon), body, node("span", "badge", record.status), recordActions(record, result, false));
  return row;
}

function interviewGuide(): HTMLElement {
  const connectors = workspace.records.connector;
  const guide = node("section", "card connector-guide");
  guide.append(
    node("h3", "", "What Interviews uses"),
    node("p", "", "1. Codex, Claude or an API provider generates live answers. 2. Google Mail & Calendar imports interview invitations and updates. 3. LinkedIn adds role and application context."),
    node("p", "muted", "Configure a connector, run Test, then use Sync now. Credentials stay in the OS secure store; browser connectors use the loopback Chrome session."),
  );
  const sync = button(pageState.syncRunning ? "Syncing…" : "Choose data & sync", "button primary");
  sync.disabled = pageState.syncRunning || !invoke || !(anyReady(connectors, APPLICATION_DATA_TYPES) && anyReady(connectors, ANSWER_ENGINE_TYPES));
  sync.addEventListener("click", () => {
    if (!sync.disabled) openInterviewSyncDialog();
  });
  guide.append(sync);
  const run = lastRun(careerSyncSchedule(workspace.records.automation));
  if (run.at) {
    const last = node("div", "last-sync");
    const interviews = button("View interviews", "button ghost");
    interviews.addEventListener("click", () => showView("schedule", "interview"));
    const applications = button("View applications", "button ghost");
    applications.addEventListener("click", () => activateProduct("apply"));
    last.append(
      node("strong", "", `Last sync · ${formatWhen(run.at)}`),
      node("p", "muted", run.detail ? friendlySyncDetail(run.detail) : "Sync finished without a summary."),
      interviews,
      applications,
    );
    guide.append(last);
  }
  return guide;
}

function renderConnectors(panel: HTMLElement): void {
  const connectors = workspace.records.connector;
  const inInterviews = currentPlace().product === "interview";
  const parts: HTMLElement[] = [
    heading(
      SETTINGS.eyebrow,
      SETTINGS.title,
      inInterviews ? "Connect an answer engine for live suggestions and Google for interview schedule and status sync. LinkedIn adds application context." : SETTINGS.description,
    ),
  ];
  if (inInterviews) parts.push(interviewGuide());
  const data = anyReady(connectors, APPLICATION_DATA_TYPES);
  const engine = anyReady(connectors, ANSWER_ENGINE_TYPES);
  if (!data || !engine) {
    const setup = node("section", "card setup-needed");
    setup.append(
      node("strong", "", "Complete the required setup"),
      node("p", "", `${data ? "✓" : "!"} Application-data connector · ${engine ? "✓" : "!"} AI connector`),
      node("p", "muted", "Tovrin can track records manually, but sync, reports and the career assistant need both categories."),
    );
    parts.push(setup);
  }
  const layout = node("div", "connectors-layout");
  const catalogue = node("div", "connector-catalogue");
  for (const category of CONNECTOR_CATEGORIES) {
    const section = node("section", "connector-section");
    const grid = node("div", "connector-grid");
    grid.append(...connectorDefinitions.filter((definition) => definition.category === category).map(catalogueCard));
    section.append(node("h3", "", category), grid);
    catalogue.append(section);
  }
  const planned = node("section", "connector-section");
  const plannedGrid = node("div", "connector-grid");
  plannedGrid.append(
    ...PLANNED.map(([icon, title, detail]) => {
      const card = node("article", "connector-card planned");
      const head = node("div", "connector-head");
      const titles = node("div");
      titles.append(node("strong", "", title), node("span", "muted", detail));
      head.append(node("span", "connector-icon", icon), titles, node("span", "badge", "Coming soon"));
      card.append(head);
      return card;
    }),
  );
  planned.append(
    node("h3", "", "ATS & recruiting"),
    node("p", "muted", "Coming soon—these require provider-specific authentication and will not be shown as connected until their real verification path is implemented."),
    plannedGrid,
  );
  catalogue.append(planned);

  const side = node("aside", "card accounts");
  side.append(node("p", "eyebrow", "ACCOUNTS"), node("h3", "", "Connected here"), node("p", "muted", "Saved state is shown separately from the latest live verification."));
  const known = connectors.filter((record) => isConnectorType(connectorTypeOf(record)));
  if (known.length === 0) side.append(node("p", "muted", "No account or AI provider has been configured."));
  else side.append(...known.map(accountRow));
  layout.append(catalogue, side);
  parts.push(layout);
  panel.replaceChildren(...parts);
}

/** The live room's connection lines, and its reasoner choice set to the ready answer engine. */
function updateInterviewConnectionStatus(): void {
  const connectors = workspace.records.connector;
  const engine = firstReadyOfTypes(connectors, ANSWER_ENGINE_TYPES);
  const google = firstEnabledOfType(connectors, "google");
  const engineLine = $("#runtime-engine-status");
  if (engineLine) engineLine.textContent = engine ? `${engine.title} · ${engine.status}` : "Not connected";
  const dataLine = $("#runtime-schedule-status");
  if (dataLine) dataLine.textContent = google ? `Google · ${google.status}` : "Google not connected";
  const type = engine ? connectorTypeOf(engine) : "";
  const choice = $<HTMLSelectElement>("#runtime-reasoner");
  // A choice the user made, or that the desktop kept from one, stays.
  if (!choice || choice.dataset["kept"] === "true" || !["codex", "claude", "openai"].includes(type) || choice.value === type) return;
  if (!Array.from(choice.options).some((item) => item.value === type)) return;
  choice.value = type;
  // Not the user's choice: the runtime form fills the connector's model and address instead of saving it.
  choice.dataset["preselected"] = "true";
  // The runtime form takes the engine's fast model and fields on a change of this choice.
  choice.dispatchEvent(new Event("change", { bubbles: true }));
}

registerView("connectors", renderConnectors);
workspaceLoaded.listen(updateInterviewConnectionStatus);
onSyncChange(redrawIfShown);
