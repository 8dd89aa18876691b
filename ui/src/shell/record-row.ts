// The generic record row with its favourite, edit, confirm and archive actions.
import { errorText } from "../commands";
import type { ModuleSettings } from "../logic/navigation";
import { confirmPendingReview, isFavourite, recordDetail, recordInput } from "../logic/records";
import { formatWhen, initialOf } from "../logic/text";
import { metadataOf, type WorkspaceRecord } from "../types";
import { button, node } from "./dom";
import { confirmAction, runOperation, setButtonBusy } from "./feedback";
import { openRecordDialog } from "./record-dialog";
import { hook } from "./registry";
import { loadWorkspace } from "./workspace";

const NO_FAVOURITE_KINDS = new Set(["application_receipt", "automation"]);

export function workspaceRecordRow(record: WorkspaceRecord, settings: ModuleSettings): HTMLElement {
  const row = node("article", "record-row");
  row.dataset["recordId"] = record.id;
  const marker = node("span", record.enabled ? "record-marker enabled" : "record-marker", initialOf(record.title));
  const body = node("div", "record-body");
  body.append(node("strong", "record-title", record.title), node("span", "record-detail muted", recordDetail(record, formatWhen)));
  const badge = node("span", "badge", record.status);
  const actions = node("div", "record-actions");
  row.append(marker, body, badge, actions);
  const metadata = metadataOf(record);

  if (!NO_FAVOURITE_KINDS.has(record.kind)) {
    const favourite = isFavourite(record);
    const star = button(favourite ? "★" : "☆", "button icon star");
    star.title = favourite ? "Remove from favourites" : "Save to favourites";
    star.setAttribute("aria-label", star.title);
    star.setAttribute("aria-pressed", String(favourite));
    star.addEventListener("click", () => void toggleFavourite(record, star, !favourite));
    actions.append(star);
  }

  if (record.kind === "automation") {
    const workflow = button("Open workflow", "button ghost");
    const type = metadata["automationType"];
    workflow.addEventListener("click", () => {
      if (typeof type === "string") hook("openAutomationWorkflow")?.(type);
    });
    actions.append(workflow);
  } else {
    const edit = button("Edit", "button ghost");
    edit.addEventListener("click", () => openRecordDialog(settings, record));
    actions.append(edit);
  }

  if (metadata["reviewState"] === "pending") {
    const confirm = button("Confirm", "button ghost");
    confirm.addEventListener("click", () => void confirmRecord(record, confirm));
    actions.append(confirm);
  }

  if (record.kind !== "automation") {
    const archive = button("Archive", "button ghost danger");
    archive.addEventListener("click", () => void archiveRecord(record, archive));
    actions.append(archive);
  }
  return row;
}

/**
 * Reloads after a change. A successful load redraws the view and with it this
 * row; after a failed one the row stays, so its button must not stay busy.
 */
async function reload(pressed: HTMLButtonElement): Promise<void> {
  if (!(await loadWorkspace())) setButtonBusy(pressed, false);
}

async function toggleFavourite(record: WorkspaceRecord, star: HTMLButtonElement, favourite: boolean): Promise<void> {
  await runOperation({
    ready: () => !star.disabled,
    button: star,
    busy: favourite ? "Saving…" : "Removing…",
    keepBusy: true,
    run: async (invoke) => {
      await invoke("save_record", { input: recordInput(record, { metadata: { ...metadataOf(record), favorite: favourite } }) });
      await reload(star);
    },
    done: favourite ? `${record.title} saved to favourites` : `${record.title} removed from favourites`,
    failed: (error) => `Could not update favourite: ${errorText(error)}`,
  });
}

async function confirmRecord(record: WorkspaceRecord, confirm: HTMLButtonElement): Promise<void> {
  await runOperation({
    ready: () => !confirm.disabled,
    button: confirm,
    busy: "Confirming…",
    keepBusy: true,
    run: async (invoke) => {
      await invoke("save_record", { input: recordInput(record, { metadata: confirmPendingReview(metadataOf(record), new Date()) }) });
      await reload(confirm);
    },
    done: `${record.title} confirmed`,
    failed: (error) => `Could not confirm: ${errorText(error)}`,
  });
}

async function archiveRecord(record: WorkspaceRecord, archive: HTMLButtonElement): Promise<void> {
  await runOperation({
    ready: () => !archive.disabled && confirmAction(`Archive “${record.title}”? This keeps the audit receipt but removes the item from active views.`, "Archive"),
    button: archive,
    busy: "Archiving…",
    keepBusy: true,
    run: async (invoke) => {
      await invoke("archive_record", { id: record.id });
      await reload(archive);
    },
    done: `${record.title} archived`,
    failed: (error) => `Could not archive: ${errorText(error)}`,
  });
}
