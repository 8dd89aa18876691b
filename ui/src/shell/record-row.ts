// The generic record row with its favourite, edit, confirm and archive actions.
import { errorText } from "../commands";
import type { ModuleSettings } from "../logic/navigation";
import { confirmPendingReview, isFavourite, recordDetail, recordInput } from "../logic/records";
import { formatWhen, initialOf } from "../logic/text";
import { metadataOf, type WorkspaceRecord } from "../types";
import { invoke } from "./context";
import { button, node } from "./dom";
import { confirmAction, setButtonBusy, showToast } from "./feedback";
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
  if (!invoke || star.disabled) return;
  setButtonBusy(star, true, favourite ? "Saving…" : "Removing…");
  try {
    await invoke("save_record", { input: recordInput(record, { metadata: { ...metadataOf(record), favorite: favourite } }) });
    await reload(star);
    showToast(favourite ? `${record.title} saved to favourites` : `${record.title} removed from favourites`);
  } catch (error) {
    setButtonBusy(star, false);
    showToast(`Could not update favourite: ${errorText(error)}`, "error");
  }
}

async function confirmRecord(record: WorkspaceRecord, confirm: HTMLButtonElement): Promise<void> {
  if (!invoke || confirm.disabled) return;
  setButtonBusy(confirm, true, "Confirming…");
  try {
    await invoke("save_record", { input: recordInput(record, { metadata: confirmPendingReview(metadataOf(record), new Date()) }) });
    await reload(confirm);
    showToast(`${record.title} confirmed`);
  } catch (error) {
    setButtonBusy(confirm, false);
    showToast(`Could not confirm: ${errorText(error)}`, "error");
  }
}

async function archiveRecord(record: WorkspaceRecord, archive: HTMLButtonElement): Promise<void> {
  if (!invoke || archive.disabled) return;
  const accepted = await confirmAction(
    `Archive “${record.title}”? This keeps the audit receipt but removes the item from active views.`,
    "Archive",
  );
  if (!accepted) return;
  setButtonBusy(archive, true, "Archiving…");
  try {
    await invoke("archive_record", { id: record.id });
    await reload(archive);
    showToast(`${record.title} archived`);
  } catch (error) {
    setButtonBusy(archive, false);
    showToast(`Could not archive: ${errorText(error)}`, "error");
  }
}
