// Theme preference in local storage; the applied theme on the document root.
import { appliedTheme, normalizeTheme, THEME_ICONS, THEME_STORAGE_KEY, type ThemePreference } from "../logic/theme";
import { $, $$ } from "./dom";

function readPreference(): ThemePreference {
  try {
    return normalizeTheme(window.localStorage.getItem(THEME_STORAGE_KEY));
  } catch {
    return "system"; // storage may be unreadable in private modes
  }
}

function prefersLight(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: light)").matches;
}

export function applyTheme(preference: ThemePreference = readPreference()): void {
  const root = document.documentElement;
  root.dataset["theme"] = appliedTheme(preference, prefersLight());
  root.dataset["themePreference"] = preference;
  const themeButton = $("#theme-button");
  if (themeButton) themeButton.textContent = THEME_ICONS[preference];
  for (const choice of $$<HTMLButtonElement>("[data-theme-choice]")) {
    const current = choice.dataset["themeChoice"] === preference;
    choice.setAttribute("aria-checked", String(current));
    choice.classList.toggle("active", current);
  }
}

export function chooseTheme(value: string): void {
  const preference = normalizeTheme(value);
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, preference);
  } catch {
    // storage may be unwritable; the choice still applies to this page
  }
  applyTheme(preference);
}
