// The drop-down menus of the top bar: one open at a time, hidden on an
// outside click, on Escape and whenever a view opens.
import { byId } from "./dom";

const MENUS = [
  ["profile-menu", "profile-button"],
  ["workspace-menu", "workspace-menu-button"],
  ["theme-menu", "theme-button"],
] as const;

/** Hides the profile and workspace menus. */
export function hideMenus(): void {
  for (const id of ["profile-menu", "workspace-menu"]) {
    const menu = document.getElementById(id);
    if (menu) menu.hidden = true;
  }
}

function toggleMenu(id: string, other: string | null): void {
  const menu = byId(id);
  menu.hidden = !menu.hidden;
  if (other) byId(other).hidden = true;
}

export function wireMenus(): void {
  byId("workspace-menu-button").addEventListener("click", () => toggleMenu("workspace-menu", "profile-menu"));
  byId("profile-button").addEventListener("click", () => toggleMenu("profile-menu", "workspace-menu"));
  byId("theme-button").addEventListener("click", () => toggleMenu("theme-menu", null));

  // A click outside a menu and its button hides that menu.
  document.addEventListener("click", (event) => {
    const target = event.target as Node | null;
    for (const [menuId, buttonId] of MENUS) {
      const menu = byId(menuId);
      if (menu.hidden || !target) continue;
      if (menu.contains(target) || byId(buttonId).contains(target)) continue;
      menu.hidden = true;
    }
  });

  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    for (const [id] of MENUS) byId(id).hidden = true;
  });
}
