// The career assistant drawer: questions to the user's own AI provider, and
// the actions it offers.
import { errorText } from "../../commands";
import { connectorReady } from "../../logic/records";
import { assistantStep, readAssistantResponse, type AssistantAction } from "../../logic/support";
import { ANSWER_ENGINE_TYPES, connectorTypeOf } from "../../logic/connectors";
import { button, byId, node, option } from "../../shell/dom";
import { runOperation, showToast } from "../../shell/feedback";
import { hook } from "../../shell/registry";
import { activateProduct, showView } from "../../shell/router";
import { isViewKey } from "../../logic/navigation";
import { workspace } from "../../shell/workspace";

function populateAssistantConnectors(): void {
  const ready = workspace.records.connector.filter((record) => connectorReady(record) && ANSWER_ENGINE_TYPES.includes(connectorTypeOf(record)));
  const choice = byId<HTMLSelectElement>("assistant-connector");
  choice.replaceChildren(...(ready.length === 0 ? [option("", "Connect an AI provider first", true)] : ready.map((record, index) => option(record.id, record.title, index === 0))));
}

let opener: HTMLElement | null = null;

/** Opens or closes the drawer: the given state, else the other one. */
function toggleAssistant(open?: boolean): void {
  const drawer = byId("assistant-drawer");
  const show = open ?? drawer.hidden;
  if (show === !drawer.hidden) return;
  if (show) {
    opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    populateAssistantConnectors();
    drawer.hidden = false;
    byId("assistant-question").focus();
  } else {
    drawer.hidden = true;
    opener?.focus();
    opener = null;
  }
}

function message(text: string, style: string): HTMLElement {
  const entry = node("div", `message ${style}`);
  entry.append(node("p", "", text));
  byId("assistant-messages").append(entry);
  return entry;
}

function scrollMessages(): void {
  const messages = byId("assistant-messages");
  messages.scrollTop = messages.scrollHeight;
}

function runAssistantAction(action: AssistantAction): void {
  toggleAssistant(false);
  const step = assistantStep(action);
  if (step.kind === "sync") {
    activateProduct("career");
    hook("runCareerSync")?.(true);
  } else if (step.kind === "product") {
    activateProduct(step.product);
  } else if (isViewKey(step.view)) {
    showView(step.view, step.product === "apply" ? "apply" : "career");
  }
}

async function askCareerAssistant(): Promise<void> {
  const connectorId = byId<HTMLSelectElement>("assistant-connector").value;
  if (connectorId === "") {
    showToast("Connect and enable an AI provider first", "warning");
    toggleAssistant(false);
    showView("connectors", "apply");
    return;
  }
  const field = byId<HTMLTextAreaElement>("assistant-question");
  const question = field.value.trim();
  if (question === "") return;
  await runOperation({
    ready: () => {
      message(question, "user-message");
      const pending = message("Thinking with your connected provider…", "assistant-message pending");
      field.value = "";
      return pending;
    },
    button: () => byId<HTMLButtonElement>("assistant-submit"),
    busy: "Asking…",
    run: async (invoke, pending) => {
      const response = readAssistantResponse(await invoke("ask_career_ai", { connectorId, question }));
      pending.className = "message assistant-message";
      pending.replaceChildren(node("p", "", response.answer));
      if (response.actions.length > 0) {
        const row = node("div", "toolbar assistant-actions");
        for (const action of response.actions) {
          const choice = button(action.label, "button ghost");
          choice.addEventListener("click", () => runAssistantAction(action));
          row.append(choice);
        }
        pending.append(row);
      }
    },
    failed: (error, pending) => {
      pending.className = "message assistant-message error";
      pending.replaceChildren(node("p", "", `Assistant unavailable: ${errorText(error)}`));
    },
    finally: () => {
      scrollMessages();
    },
  });
}

function wire(): void {
  byId("assistant-button").addEventListener("click", () => toggleAssistant());
  byId("assistant-close").addEventListener("click", () => toggleAssistant(false));
  byId("assistant-form").addEventListener("submit", (event) => {
    event.preventDefault();
    void askCareerAssistant();
  });
  // Enter asks; Shift+Enter starts a new line.
  byId("assistant-question").addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      void askCareerAssistant();
    }
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") toggleAssistant(false);
  });
}

wire();
