// The record dialog: one form for every record kind without a view of its own.
import { errorText } from "../commands";
import type { ModuleSettings } from "../logic/navigation";
import { confirmPendingReview } from "../logic/records";
import { fromLocalInput, splitTags, toLocalInput } from "../logic/text";
import { isObject, metadataOf, type JsonObject, type WorkspaceRecord, type WorkspaceRecordInput } from "../types";
import { invoke } from "./context";
import { byId, option } from "./dom";
import { runOperation } from "./feedback";
import { focusFirstField, rememberOpener, returnFocus } from "./focus";
import { formDialog, type FormDialog } from "./form-dialog";
import { hook } from "./registry";
import { loadWorkspace } from "./workspace";

const READ_ONLY_MESSAGE = "Secure saving is available in the Tovrin desktop app. This browser workspace is read-only until the managed Web API is connected.";

type Editing = Partial<WorkspaceRecord>;

/** The record open in the dialog: a stored record, a prefill, or none. */
let editingRecord: Editing | null = null;
/** The settings the dialog was opened with: a late failure opens it again with them. */
let openSettings: ModuleSettings | null = null;
/** Finds the control that opened the dialog, or its redrawn twin. */
let opener: () => HTMLElement | null = () => null;
/** The dialog's openings; set once the page is wired. */
let recordForm: FormDialog | null = null;

const input = (id: string) => byId<HTMLInputElement>(id);

function showError(message: string): void {
  const line = byId("record-error");
  line.textContent = message;
  line.hidden = message === "";
}

export function openRecordDialog(settings: ModuleSettings, record?: Editing): void {
  const dialog = byId<HTMLDialogElement>("record-dialog");
  const form = byId<HTMLFormElement>("record-form");
  const editing: Editing = record ?? {};
  editingRecord = record ?? null;
  openSettings = settings;
  form.reset();
  showError("");
  const submit = byId<HTMLButtonElement>("record-submit");
  submit.disabled = false;
  input("record-reference").disabled = false;
  byId<HTMLSelectElement>("connector-type").disabled = false;
  byId<HTMLSelectElement>("connector-method").disabled = false;
  byId("connector-secret-field").hidden = false;
  byId("connector-model-field").hidden = true;

  const hasId = typeof editing.id === "string" && editing.id !== "";
  input("record-id").value = hasId ? (editing.id as string) : "";
  input("record-kind").value = settings.kind;
  byId("record-eyebrow").textContent = settings.eyebrow;
  byId("record-heading").textContent = hasId ? `Edit ${settings.titleLabel.toLowerCase()}` : (settings.action ?? settings.title);
  byId("record-title-label").textContent = settings.titleLabel;
  byId("record-subtitle-label").textContent = settings.subtitleLabel;
  byId("record-reference-label").textContent = settings.referenceLabel;

  input("record-title").value = editing.title ?? "";
  input("record-subtitle").value = editing.subtitle ?? "";
  const status = byId<HTMLSelectElement>("record-status");
  const chosen = editing.status && settings.statuses.includes(editing.status) ? editing.status : settings.statuses[0];
  status.replaceChildren(...settings.statuses.map((value) => option(value, value, value === chosen)));
  input("record-due").value = toLocalInput(editing.dueAt ?? null);
  input("record-reference").value = editing.reference ?? "";
  input("record-tags").value = (editing.tags ?? []).join(", ");
  byId<HTMLTextAreaElement>("record-notes").value = editing.notes ?? "";
  input("record-enabled").checked = editing.enabled ?? true;

  const connector = settings.kind === "connector";
  byId("connector-fields").hidden = !connector;
  if (connector) {
    const metadata = metadataOf(editing as WorkspaceRecord);
    selectValue(byId<HTMLSelectElement>("connector-type"), stringOr(metadata["connectorType"], "google"));
    selectValue(byId<HTMLSelectElement>("connector-method"), stringOr(metadata["method"], "oauth-browser"));
    input("connector-secret").value = "";
    input("connector-model").value = stringOr(metadata["model"], "");
    byId<HTMLSelectElement>("connector-type").disabled = hasId;
    hook("syncConnectorFields")?.(false);
  }

  recordForm?.opened(hasId ? (editing.id as string) : `new:${settings.kind}`);
  if (!invoke) {
    showError(READ_ONLY_MESSAGE);
    submit.disabled = true;
  }
  if (!dialog.open) {
    opener = rememberOpener();
    dialog.showModal();
  }
  focusFirstField(byId("record-form"));
}

function stringOr(value: unknown, fallback: string): string {
  return typeof value === "string" && value !== "" ? value : fallback;
}

/** Selects a value, adding it as a choice when the list lacks it. */
function selectValue(select: HTMLSelectElement, value: string): void {
  if (!Array.from(select.options).some((choice) => choice.value === value)) select.append(option(value, value));
  select.value = value;
}

/** The input that the dialog's fields describe. */
function dialogInput(editing: Editing | null, now: Date): WorkspaceRecordInput {
  const kind = input("record-kind").value;
  const stored = isObject(editing?.metadata ?? null) ? (editing?.metadata as JsonObject) : {};
  let metadata: JsonObject;
  if (kind === "connector") {
    metadata = { ...stored, connectorType: byId<HTMLSelectElement>("connector-type").value, method: byId<HTMLSelectElement>("connector-method").value };
    if (!byId("connector-model-field").hidden) metadata["model"] = input("connector-model").value.trim();
  } else {
    metadata = confirmPendingReview(stored, now);
  }
  const id = input("record-id").value;
  return {
    id: id === "" ? null : id,
    kind,
    title: input("record-title").value,
    subtitle: input("record-subtitle").value,
    status: byId<HTMLSelectElement>("record-status").value,
    dueAt: fromLocalInput(input("record-due").value),
    reference: input("record-reference").value,
    tags: splitTags(input("record-tags").value),
    notes: byId<HTMLTextAreaElement>("record-notes").value,
    metadata,
    enabled: input("record-enabled").checked,
  };
}

async function saveWorkspaceRecord(): Promise<void> {
  const dialogs = recordForm;
  const session = dialogs?.session();
  if (!dialogs || !session) return;
  const submit = byId<HTMLButtonElement>("record-submit");
  await runOperation({
    ready: () => {
      showError("");
      // What the user sent, read now: the dialog may show another record by the time the desktop answers.
      return { record: dialogInput(editingRecord, new Date()), secret: input("connector-secret").value, typed: dialogs.values(), settings: openSettings, editing: editingRecord };
    },
    run: async (invoke, { record, secret }) => {
      dialogs.hold(session, submit, "Saving…");
      const saved = await invoke("save_record", { input: record });
      if (session.current()) {
        // From here on the record exists: a retry after a failed secret update
        // must update it, not create a second one.
        input("record-id").value = saved.id;
        editingRecord = saved;
      }
      if (record.kind === "connector" && secret !== "") {
        await invoke("set_connector_secret", { id: saved.id, secret });
        if (session.current()) input("connector-secret").value = "";
      }
      const back = opener;
      const shown = session.current();
      dialogs.closeSaved(session);
      await loadWorkspace();
      // The reload drew the opener anew: the focus goes to its twin.
      if (shown) returnFocus(back);
      return saved;
    },
    done: (saved) => `${saved.title} saved`,
    failed: (error, { record, typed, settings, editing }) => {
      if (session.current()) {
        showError(errorText(error));
        return null;
      }
      // The dialog closed while the save ran: say so where the user is, and
      // offer what was typed back in the dialog it came from.
      dialogs.keepDraft(session, typed, () => {
        if (!settings) return;
        openRecordDialog(settings, editing ?? undefined);
        showError(errorText(error));
      });
      return `Could not save ${record.title.trim() || "the record"}: ${errorText(error)}`;
    },
    finally: () => dialogs.release(session),
  });
}

export function wireRecordDialog(): void {
  recordForm = formDialog(byId<HTMLDialogElement>("record-dialog"), byId<HTMLFormElement>("record-form"), [byId("record-close"), byId("record-cancel")], () => {
    editingRecord = null;
    returnFocus(opener);
    // A secret typed here never outlives the dialog.
    input("connector-secret").value = "";
  });
  byId("record-form").addEventListener("submit", (event) => {
    event.preventDefault();
    void saveWorkspaceRecord();
  });
}
