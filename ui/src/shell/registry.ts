// Views register here. The router finds a view only through this registry,
// so each view lands on its own, and a key whose view has not landed yet
// shows an empty panel.
import type { ViewKey } from "../logic/navigation";

/** Draws a view into its panel. */
export type ViewRenderer = (panel: HTMLElement) => void;

export type ViewEntry =
  | { kind: "panel"; render: ViewRenderer }
  // Opens over whatever the panel shows, which stays as it was.
  | { kind: "overlay"; open: () => void };

const views = new Map<ViewKey, ViewEntry>();

function register(key: ViewKey, entry: ViewEntry): void {
  // Two views for one key would make the winner depend on import order.
  if (views.has(key)) throw new Error(`view ${key} is registered twice`);
  views.set(key, entry);
}

export function registerView(key: ViewKey, render: ViewRenderer): void {
  register(key, { kind: "panel", render });
}

export function registerOverlay(key: ViewKey, open: () => void): void {
  register(key, { kind: "overlay", open });
}

export function viewEntry(key: ViewKey): ViewEntry | undefined {
  return views.get(key);
}
