// The page's fixed controls, wired once at start. Views wire their own.
import { isViewKey } from "../logic/navigation";
import { bootPhase } from "./boot";
import { $$, byId } from "./dom";
import { wireToasts } from "./feedback";
import { wireMenus } from "./menus";
import { wireRecordDialog } from "./record-dialog";
import { openView } from "./router";
import { openWorkspace } from "./keyring";
import { wireTextLimits } from "./text-limits";
import { chooseTheme } from "./theme";

function retryBoot(): void {
  bootPhase("Retrying the encrypted workspace…", 18);
  void openWorkspace();
}

export function wireEvents(): void {
  // Controls with a view key outside the sidebar (the sidebar wires its own).
  document.addEventListener("click", (event) => {
    const target = (event.target as Element | null)?.closest<HTMLElement>("[data-open-view]");
    if (!target || (target as HTMLButtonElement).disabled) return;
    const view = target.dataset["openView"] ?? "";
    if (isViewKey(view)) openView(view);
  });

  wireTextLimits();
  wireToasts();
  wireRecordDialog();
  wireMenus();
  for (const choice of $$<HTMLElement>("[data-theme-choice]")) {
    choice.addEventListener("click", () => {
      chooseTheme(choice.dataset["themeChoice"] ?? "system");
      byId("theme-menu").hidden = true;
    });
  }
  byId("boot-retry").addEventListener("click", () => retryBoot());
}
