// Theme preference and the theme applied from it.

export const THEME_STORAGE_KEY = "tovrin-theme";

export const THEMES = ["system", "light", "dark", "midnight", "warm"] as const;
export type ThemePreference = (typeof THEMES)[number];
type AppliedTheme = Exclude<ThemePreference, "system">;

export const THEME_ICONS: Readonly<Record<ThemePreference, string>> = {
  system: "◒",
  light: "☀",
  dark: "◐",
  midnight: "✦",
  warm: "◉",
};

/** A stored preference; anything outside the five names is system. */
export function normalizeTheme(value: unknown): ThemePreference {
  return typeof value === "string" && (THEMES as readonly string[]).includes(value) ? (value as ThemePreference) : "system";
}

/** System follows the colour scheme the system prefers: light when it asks for light, else dark. */
export function appliedTheme(preference: ThemePreference, prefersLight: boolean): AppliedTheme {
  if (preference === "system") return prefersLight ? "light" : "dark";
  return preference;
}
