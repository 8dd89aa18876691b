// Private View: keep-on-top and capture protection, asked of the desktop,
// shown only as the desktop answered.
import { errorText } from "../../commands";
import { isObject } from "../../types";
import { byId } from "../../shell/dom";
import { runOperation, setButtonBusy, showToast } from "../../shell/feedback";
import { registerView } from "../../shell/registry";
import { session } from "./session";

function showPrivateView(enabled: boolean, protectionRequested: boolean): void {
  const state = byId("private-state");
  state.textContent = enabled ? "On" : "Off";
  state.classList.toggle("running", enabled);
  byId("private-toggle").textContent = enabled ? "Disable Private View" : "Enable Private View";
  // The switch shows what the desktop took, never a wish.
  byId<HTMLInputElement>("private-protection").checked = enabled && protectionRequested;
}

function showMessage(text: string): void {
  byId("private-message").textContent = text;
}

async function togglePrivateView(): Promise<void> {
  await runOperation({
    ready: () => {
      const toggle = byId<HTMLButtonElement>("private-toggle");
      return toggle.getAttribute("aria-busy") !== "true" && toggle;
    },
    button: (toggle) => toggle,
    busy: session.privateView ? "Disabling…" : "Enabling…",
    // The toggle leaves busy before it shows the new state, which names it anew.
    keepBusy: true,
    run: async (invoke, toggle) => {
      const answer = await invoke("set_private_view", {
        enabled: !session.privateView,
        assistancePermitted: session.activeInterview?.assistancePermitted === true,
      });
      const enabled = isObject(answer) && answer["enabled"] === true;
      const platform = isObject(answer) && typeof answer["platform"] === "string" ? answer["platform"] : "";
      session.privateView = enabled;
      setButtonBusy(toggle, false);
      showPrivateView(enabled, isObject(answer) && answer["captureProtectionRequested"] === true);
      if (enabled) {
        showMessage(`Always-on-top and capture protection requested on ${platform}. Verify it in the meeting app before relying on it.`);
        showToast("Private View enabled—verify it in the meeting preview", "warning");
      } else {
        showMessage("Private View is off.");
        showToast("Private View disabled");
      }
    },
    failed: (error) => {
      const reason = errorText(error);
      showMessage(reason);
      return reason;
    },
  });
}

byId("private-toggle").addEventListener("click", () => void togglePrivateView());
showPrivateView(false, false);
// Drawn once; the desktop's answers change it, not the workspace.
registerView("private", () => undefined);
