// The one place that knows how the desktop window hands the page its command
// function: a frozen global object injected before any script of the page
// runs. A browser that opened the bridge's address has no such object.
import type { Invoke } from "./commands";

export const DESKTOP_GLOBAL = "__TOVRIN__";

interface DesktopGlobal {
  invoke?: unknown;
}

export function findInvoke(scope: object = globalThis): Invoke | null {
  const holder = (scope as Record<string, unknown>)[DESKTOP_GLOBAL] as DesktopGlobal | undefined;
  if (typeof holder !== "object" || holder === null) return null;
  const command = holder.invoke;
  if (typeof command !== "function") return null;
  // Calls go through a promise so that a synchronous throw of the transport
  // rejects like any other failure.
  const call = (name: string, args: object = {}) =>
    new Promise<unknown>((resolve, reject) => {
      try {
        Promise.resolve((command as (n: string, a: object) => unknown).call(holder, name, args)).then(resolve, reject);
      } catch (error) {
        reject(error);
      }
    });
  // The one untyped step: the desktop's command table, which a test holds
  // to the page's map, decides what each answer is.
  return call as Invoke;
}
