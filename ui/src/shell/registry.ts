// Views register here. The router finds a view only through this registry,
// so each view lands on its own, and a key whose view has not landed yet
// shows an empty panel.
import type { ViewKey } from "../logic/navigation";
import type { Interview } from "../types";

/** Draws a view into its panel. */
type ViewRenderer = (panel: HTMLElement) => void;

type ViewEntry =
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

/**
 * What one view offers the shell and the other views without either
 * importing it: a view fills its hooks when its module loads, and a caller
 * does nothing when the hook it needs has not landed.
 */
interface ShellHooks {
  /** The interview dialog for a stored interview, a prefill, or a new one. */
  openInterviewDialog: (interview?: Partial<Interview>) => void;
  /** An interview as the schedule draws it, with its actions. */
  interviewRow: (interview: Interview) => HTMLElement;
  /** The connector fields of the record dialog; `reset` on a change of type. */
  syncConnectorFields: (reset: boolean) => void;
  /** A career sync now, even when one ran today. */
  runCareerSync: (force: boolean) => void;
  /** The pipeline's hand-off tab for an application target. */
  openApplicationHandoff: (targetId: string) => void;
  /** The live room for an interview, stored or made on the spot. */
  openLiveRoom: (interview: Interview) => void;
  /** The notification list and its badge, from the loaded notifications. */
  renderNotifications: () => void;
  /** The workflow of a fixed automation type. */
  openAutomationWorkflow: (type: string) => void;
}

const hooks: Partial<ShellHooks> = {};

export function provideHook<K extends keyof ShellHooks>(name: K, hook: ShellHooks[K]): void {
  if (hooks[name]) throw new Error(`hook ${name} is provided twice`);
  hooks[name] = hook;
}

export function hook<K extends keyof ShellHooks>(name: K): ShellHooks[K] | undefined {
  return hooks[name];
}
