// The help dialog: searchable answers and the support ticket form.
import { errorText } from "../../commands";
import { managedConnector } from "../../logic/records";
import { deliveredTicketInput, filterFaq, readSupportReceipt, supportCategory, supportTicketInput, SUPPORT_TOPICS, ticketLabel } from "../../logic/support";
import { byId, node, option } from "../../shell/dom";
import { runOperation, showToast } from "../../shell/feedback";
import { focusFirstField } from "../../shell/focus";
import { emitTelemetry } from "../../shell/telemetry";
import { workspace } from "../../shell/workspace";
import type { WorkspaceRecord } from "../../types";

function renderFaq(query = ""): void {
  const articles = filterFaq(query);
  const list = byId("faq-list");
  if (articles.length === 0) {
    list.replaceChildren(node("p", "muted", "No matching help article. Create a support ticket below."));
    return;
  }
  list.replaceChildren(
    ...articles.map((article) => {
      const item = node("details", "faq-item");
      item.append(node("summary", "", article.title), node("p", "muted", article.text));
      return item;
    }),
  );
}

let opener: HTMLElement | null = null;

function openHelp(): void {
  const dialog = byId<HTMLDialogElement>("help-dialog");
  opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  byId<HTMLInputElement>("help-search").value = "";
  byId("support-result").textContent = "";
  renderFaq("");
  if (!dialog.open) dialog.showModal();
  focusFirstField(dialog);
}

function closeHelp(): void {
  const dialog = byId<HTMLDialogElement>("help-dialog");
  if (dialog.open) dialog.close();
}

function result(text: string): void {
  byId("support-result").textContent = text;
}

async function createSupportTicket(): Promise<void> {
  // The ticket as stored locally, once it is; a delivery that fails after
  // that leaves it there, and the user is told so.
  let kept: WorkspaceRecord | null = null;
  await runOperation({
    button: () => byId<HTMLButtonElement>("support-submit"),
    busy: "Creating…",
    run: async (invoke) => {
      const field = byId<HTMLTextAreaElement>("support-message");
      const subject = byId<HTMLSelectElement>("support-topic").value;
      const message = field.value.trim();
      const category = supportCategory(subject);
      const saved = await invoke("save_record", { input: supportTicketInput(subject, message) });
      kept = saved;
      // Stored locally from here on, whatever happens to its delivery: a text
      // left in the field would be saved as a second ticket by the next press.
      field.value = "";
      const connector = managedConnector(workspace.records.connector);
      if (connector) {
        const answer = await invoke("submit_managed_support_ticket", { baseUrl: connector.reference, connectorId: connector.id, category, subject, message });
        const receipt = readSupportReceipt(answer);
        if (!receipt) throw new Error("the support service answered without a receipt");
        kept = null;
        await invoke("save_record", { input: deliveredTicketInput(saved, receipt) });
        emitTelemetry("support_ticket_delivered", { category });
        result(`Ticket ${ticketLabel(receipt.id)} delivered. Status: ${receipt.status}.`);
        showToast("Support ticket delivered");
      } else {
        result(`Ticket ${ticketLabel(saved.id)} saved locally. Connect and verify Tovrin managed workspace to deliver it.`);
        showToast("Support ticket saved locally", "warning");
      }
    },
    failed: (error) => {
      const reason = errorText(error);
      if (!kept) {
        result(reason);
        return;
      }
      result(`Ticket ${ticketLabel(kept.id)} is kept locally, but it could not be delivered: ${reason}`);
      showToast("Support ticket saved locally", "warning");
    },
  });
}

function wire(): void {
  byId<HTMLSelectElement>("support-topic").replaceChildren(...SUPPORT_TOPICS.map((topic, index) => option(topic, topic, index === 0)));
  byId("help-button").addEventListener("click", () => openHelp());
  byId("help-close").addEventListener("click", () => closeHelp());
  byId("help-dialog").addEventListener("close", () => {
    opener?.focus();
    opener = null;
  });
  byId("help-search").addEventListener("input", () => renderFaq(byId<HTMLInputElement>("help-search").value));
  // A search field takes Escape for itself (it clears its text, and the
  // dialog never hears of it): Escape closes Help from there too.
  byId("help-search").addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    closeHelp();
  });
  byId("support-form").addEventListener("submit", (event) => {
    event.preventDefault();
    void createSupportTicket();
  });
}

wire();
