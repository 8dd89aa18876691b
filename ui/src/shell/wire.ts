// The page's fixed controls, wired once at start.
import { productForControlView } from "../logic/navigation";
import { bootPhase } from "./boot";
import { $$, byId } from "./dom";
import { activateProduct, hideMenus, showView } from "./nav";
import { closeRecordDialog, saveWorkspaceRecord } from "./record-dialog";
import { hooks } from "./registry";
import { closeSearch, openSearch, renderSearchResults } from "./search";
import { chooseTheme } from "./theme";
import { loadWorkspace } from "./workspace";
import { state } from "../state";

function toggleMenu(id: string, other: string | null): void {
  const menu = byId(id);
  menu.hidden = !menu.hidden;
  if (other) byId(other).hidden = true;
}

export function retryBoot(): void {
  bootPhase("Retrying the encrypted workspace…", 18);
  void loadWorkspace();
}

export function wireEvents(): void {
  // Product tabs and the brand button.
  for (const tab of $$<HTMLElement>("[data-product]")) {
    tab.addEventListener("click", () => activateProduct(tab.dataset["product"] ?? "career"));
  }
  // Controls with a view key outside the sidebar (the sidebar wires its own).
  document.addEventListener("click", (event) => {
    const target = (event.target as Element | null)?.closest<HTMLElement>("[data-open-view]");
    if (!target || (target as HTMLButtonElement).disabled) return;
    const view = target.dataset["openView"] ?? "";
    if (view === "global-search") {
      hideMenus();
      openSearch();
      return;
    }
    showView(view, productForControlView(view));
  });
  for (const add of $$("[data-add-interview]")) add.addEventListener("click", () => hooks.openInterviewDialog?.());

  byId("record-close").addEventListener("click", () => closeRecordDialog());
  byId("record-cancel").addEventListener("click", () => closeRecordDialog());
  // Escape closes the dialog by itself; the edit ends with it.
  byId("record-dialog").addEventListener("close", () => {
    state.editingRecord = null;
  });
  byId("record-form").addEventListener("submit", (event) => {
    event.preventDefault();
    void saveWorkspaceRecord();
  });

  byId("search-button").addEventListener("click", () => openSearch());
  byId("search-close").addEventListener("click", () => closeSearch());
  byId("search-form").addEventListener("submit", (event) => event.preventDefault());
  byId("search-query").addEventListener("input", () => renderSearchResults());
  for (const id of ["search-type", "search-order", "search-favourites"]) byId(id).addEventListener("change", () => renderSearchResults());

  const themeButton = byId("theme-button");
  themeButton.addEventListener("click", () => toggleMenu("theme-menu", null));
  for (const choice of $$<HTMLElement>("[data-theme-choice]")) {
    choice.addEventListener("click", () => {
      chooseTheme(choice.dataset["themeChoice"] ?? "system");
      byId("theme-menu").hidden = true;
    });
  }

  byId("boot-retry").addEventListener("click", () => retryBoot());
  byId("workspace-menu-button").addEventListener("click", () => toggleMenu("workspace-menu", "profile-menu"));
  byId("profile-button").addEventListener("click", () => toggleMenu("profile-menu", "workspace-menu"));
  byId("notification-button").addEventListener("click", () => hooks.openNotifications?.());
  byId("help-button").addEventListener("click", () => hooks.openHelp?.());

  // A click outside a menu and its button hides that menu.
  document.addEventListener("click", (event) => {
    const target = event.target as Node | null;
    for (const [menuId, buttonId] of [
      ["profile-menu", "profile-button"],
      ["workspace-menu", "workspace-menu-button"],
      ["theme-menu", "theme-button"],
    ] as const) {
      const menu = byId(menuId);
      if (menu.hidden || !target) continue;
      if (menu.contains(target) || byId(buttonId).contains(target)) continue;
      menu.hidden = true;
    }
  });

  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      for (const id of ["profile-menu", "workspace-menu", "theme-menu"]) byId(id).hidden = true;
      hooks.closeDrawer?.();
      hooks.toggleAssistant?.(false);
      closeSearch();
      return;
    }
    if ((event.metaKey || event.ctrlKey) && !event.altKey && event.key.toLowerCase() === "k") {
      event.preventDefault();
      openSearch();
    }
  });

  hooks.wire?.();
}
