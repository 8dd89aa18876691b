// The settings view: the enrolled identity and diagnostics, and the card
// that moves the workspace to the managed service.
import { errorText } from "../../commands";
import { managedConnector } from "../../logic/records";
import { isWorkspaceUuid, migrationCard, readMigrationStatus, settingsInput, type MigrationStatus } from "../../logic/support";
import { formatWhen } from "../../logic/text";
import { $, button, byId, heading, node } from "../../shell/dom";
import { confirmAction, runOperation, showToast } from "../../shell/feedback";
import { dropDraft, keptForm } from "../../shell/form-drafts";
import { registerView } from "../../shell/registry";
import { currentPlace } from "../../shell/router";
import { emitTelemetry } from "../../shell/telemetry";
import { replaceSettings, workspace } from "../../shell/workspace";
import { recordingsCardElement, refreshRecordings } from "./recordings";

/** The latest migration as the desktop last answered; null when none was prepared. */
let migrationStatus: MigrationStatus | null = null;

function field(id: string, label: string, type: string, value: string, max?: number): HTMLLabelElement {
  const holder = node("label");
  const control = node("input", "field");
  control.id = id;
  control.type = type;
  control.value = value;
  if (max !== undefined) control.maxLength = max;
  holder.append(node("span", "", label), control);
  return holder;
}

const DRAFT = "settings";

function renderSettings(panel: HTMLElement): void {
  const settings = workspace.settings;
  // What was typed and not saved outlives a look at another view while the stored settings stay the same.
  const basis = JSON.stringify([settings?.profileName, settings?.primaryEmail, settings?.emailAliases, settings?.telemetryEnabled]);
  const form = keptForm(DRAFT, basis, settingsForm);
  panel.replaceChildren(heading("SETTINGS", "Profile & privacy", "One enrolled identity, this device, and simple local-first controls."), form, recordingsCardElement(), migrationCardElement());
  renderManagedMigrationCard();
  void refreshManagedMigrationStatus();
  void refreshRecordings();
}

function settingsForm(): HTMLFormElement {
  const settings = workspace.settings;
  const form = node("form", "card form-grid");
  form.id = "settings-form";
  const aliases = settings?.emailAliases ?? [];
  const diagnostics = node("label", "check");
  const box = node("input");
  box.id = "settings-telemetry";
  box.type = "checkbox";
  box.setAttribute("role", "switch");
  box.checked = settings?.telemetryEnabled === true;
  diagnostics.append(box, node("span", "", "Anonymous diagnostics"), node("small", "muted", "Off by default. Career content is never included."));
  const error = node("p", "error-line wide");
  error.id = "settings-error";
  error.setAttribute("role", "alert");
  error.hidden = true;
  const submit = button("Save settings", "button primary", "submit");
  submit.id = "settings-submit";
  form.append(
    field("settings-name", "Display name", "text", settings?.profileName ?? "", 120),
    field("settings-email", "Primary verified email", "email", settings?.primaryEmail ?? ""),
    field("settings-alias-1", "Verified alias 1", "email", aliases[0] ?? ""),
    field("settings-alias-2", "Verified alias 2", "email", aliases[1] ?? ""),
    diagnostics,
    error,
    submit,
  );
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    void saveProfileSettings();
  });
  return form;
}

async function saveProfileSettings(): Promise<void> {
  const error = byId("settings-error");
  const value = (id: string) => byId<HTMLInputElement>(id).value;
  await runOperation({
    ready: () => {
      error.hidden = true;
      return true;
    },
    button: byId<HTMLButtonElement>("settings-submit"),
    busy: "Saving…",
    // The view is drawn anew with the saved settings, its button with it.
    keepBusy: true,
    run: async (invoke) => {
      const answer = await invoke("save_settings", {
        input: settingsInput(value("settings-name"), value("settings-email"), [value("settings-alias-1"), value("settings-alias-2")], byId<HTMLInputElement>("settings-telemetry").checked),
      });
      replaceSettings(answer);
      dropDraft(DRAFT);
      // The user may have moved on while the save ran: that view keeps its panel.
      if (currentPlace().view === "settings") renderSettings(byId("module-panel"));
    },
    done: "Settings saved",
    failed: (failure) => {
      error.textContent = errorText(failure);
      error.hidden = false;
    },
  });
}

function migrationCardElement(): HTMLElement {
  const card = node("section", "card migration-card");
  card.id = "migration-card";
  const badge = node("span", "badge local", "local only");
  badge.id = "migration-badge";
  const header = node("header", "card-header");
  const titles = node("div");
  titles.append(node("p", "eyebrow", "MANAGED WORKSPACE"), node("h3", "", "Local → managed migration"));
  header.append(titles, badge);
  const line = node("p", "muted");
  line.id = "migration-line";
  const workspaceField = field("migration-workspace", "Verified managed workspace ID", "text", "");
  (workspaceField.querySelector("input") as HTMLInputElement).placeholder = "00000000-0000-4000-8000-000000000000";
  const prepare = button("Prepare encrypted migration", "button primary");
  prepare.id = "migration-prepare";
  prepare.addEventListener("click", () => void prepareManagedMigration());
  const upload = button("Upload & verify", "button ghost");
  upload.id = "migration-upload";
  upload.hidden = true;
  upload.addEventListener("click", () => void uploadManagedMigration());
  const rollback = button("Roll back preparation", "button ghost danger");
  rollback.id = "migration-rollback";
  rollback.hidden = true;
  rollback.addEventListener("click", () => void rollbackManagedMigration());
  const actions = node("div", "toolbar");
  actions.append(prepare, upload, rollback);
  card.append(
    header,
    node(
      "p",
      "muted",
      "Preparation takes a consistent SQLite snapshot, writes a signed-content manifest, and re-encrypts each record into a retryable local outbox. Upload then reads every envelope back and verifies its authenticated ciphertext before the cloud round trip is accepted. Rollback never deletes the snapshot.",
    ),
    line,
    workspaceField,
    actions,
  );
  return card;
}

/** Draws the card from the stored status. */
function renderManagedMigrationCard(): void {
  if (!$("#migration-card")) return;
  const view = migrationCard(migrationStatus, managedConnector(workspace.records.connector) !== null, formatWhen);
  const badge = byId("migration-badge");
  badge.textContent = view.badge;
  badge.className = `badge ${view.badgeStyle}`;
  byId("migration-line").textContent = view.line;
  if (view.workspaceId !== null) byId<HTMLInputElement>("migration-workspace").value = view.workspaceId;
  const upload = byId<HTMLButtonElement>("migration-upload");
  upload.hidden = !view.uploadShown;
  upload.title = view.uploadTitle;
  byId("migration-rollback").hidden = !view.rollbackShown;
}

async function refreshManagedMigrationStatus(): Promise<void> {
  await runOperation({
    ready: () => $("#migration-card") !== null,
    run: async (invoke) => {
      migrationStatus = readMigrationStatus(await invoke("get_managed_migration_status"));
      renderManagedMigrationCard();
    },
    failed: (error) => {
      const line = $("#migration-line");
      if (line) line.textContent = `Migration status unavailable: ${errorText(error)}`;
    },
  });
}

async function prepareManagedMigration(): Promise<void> {
  const workspaceId = byId<HTMLInputElement>("migration-workspace").value.trim();
  await runOperation({
    ready: () => {
      if (!isWorkspaceUuid(workspaceId)) {
        showToast("Enter the verified workspace UUID from managed enrollment", "error");
        return false;
      }
      return confirmAction("Prepare an encrypted managed-migration package? Tovrin will keep local mode active and preserve an untouched pre-migration SQLite snapshot.", "Prepare migration");
    },
    button: () => byId<HTMLButtonElement>("migration-prepare"),
    busy: "Preparing…",
    run: async (invoke) => {
      migrationStatus = readMigrationStatus(await invoke("prepare_managed_migration", { workspaceId }));
      await refreshManagedMigrationStatus();
    },
    done: () => `Verified ${migrationStatus?.recordCount ?? 0} encrypted migration records`,
    failed: (error) => `Migration preparation failed safely: ${errorText(error)}`,
  });
}

async function uploadManagedMigration(): Promise<void> {
  await runOperation({
    ready: async () => {
      const status = migrationStatus;
      const connector = managedConnector(workspace.records.connector);
      if (!status || !connector) {
        showToast("Connect and verify Tovrin managed workspace first", "error");
        return false;
      }
      const accepted = await confirmAction(`Upload ${status.pendingEnvelopes} encrypted envelopes to the verified managed workspace and read them back for comparison?`, "Upload & verify");
      return accepted && { status, connector };
    },
    button: () => byId<HTMLButtonElement>("migration-upload"),
    busy: "Uploading…",
    run: async (invoke, { status, connector }) => {
      migrationStatus = readMigrationStatus(await invoke("upload_managed_migration", { migrationId: status.migrationId, baseUrl: connector.reference, connectorId: connector.id }));
      emitTelemetry("managed_migration_verified", { records: migrationStatus?.recordCount ?? status.recordCount });
      await refreshManagedMigrationStatus();
    },
    done: "Managed migration ciphertext round trip verified",
    failed: (error) => `Managed upload stopped safely: ${errorText(error)}`,
  });
}

async function rollbackManagedMigration(): Promise<void> {
  const status = migrationStatus;
  if (!status) return;
  await runOperation({
    ready: () =>
      confirmAction("Roll back managed migration preparation? The encrypted outbox will be cleared, local mode stays active, and the pre-migration snapshot will be kept.", "Roll back preparation"),
    button: () => byId<HTMLButtonElement>("migration-rollback"),
    busy: "Rolling back…",
    run: async (invoke) => {
      migrationStatus = readMigrationStatus(await invoke("rollback_managed_migration", { migrationId: status.migrationId }));
      await refreshManagedMigrationStatus();
    },
    done: "Managed migration preparation rolled back; snapshot preserved",
    failed: (error) => `Rollback failed: ${errorText(error)}`,
  });
}

registerView("settings", renderSettings);
