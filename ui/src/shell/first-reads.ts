// The page's first reads, sent to the desktop as the script starts: before
// the views' modules evaluate and the chrome is drawn, so the desktop works
// on them while the page sets itself up. Each step of the start takes its
// read once; a later read (a retry, a refresh) asks the desktop again.
import type { CommandAnswer } from "../commands";
import { invoke } from "./context";

type FirstRead = "get_platform_capabilities" | "check_secret_service" | "runtime_status";

const started = new Map<FirstRead, Promise<unknown>>();
if (invoke) {
  for (const name of ["get_platform_capabilities", "check_secret_service", "runtime_status"] as const) {
    const read = invoke(name);
    // Whoever takes the read sees its failure; none goes unhandled meanwhile.
    read.catch(() => undefined);
    started.set(name, read);
  }
}

/** The read started with the page, the first time; a new read afterwards. Desktop only. */
export function firstRead<N extends FirstRead>(name: N): Promise<CommandAnswer<N>> {
  const early = started.get(name);
  if (early) {
    started.delete(name);
    return early as Promise<CommandAnswer<N>>;
  }
  if (!invoke) return Promise.reject(new Error(`${name} needs the desktop`));
  // The three reads take no arguments.
  return (invoke as (command: FirstRead) => Promise<unknown>)(name) as Promise<CommandAnswer<N>>;
}
