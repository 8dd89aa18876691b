// The page's two constants: the command function (absent in a browser) and
// the bridge's base address.
import type { CommandArgs, CommandName, Invoke } from "../commands";
import { findInvoke } from "../desktop";
import { bridgeBase } from "../logic/poll";

export const invoke: Invoke | null = findInvoke();

export const API: string = bridgeBase(location.protocol, location.origin);

export function isDesktop(): boolean {
  return invoke !== null;
}

/** Calls a command; only for code paths that run with the command function. */
export function call<T = unknown>(name: CommandName, args: CommandArgs = {}): Promise<T> {
  if (!invoke) return Promise.reject(new Error("Secure saving is available in the Tovrin desktop app."));
  return invoke(name, args) as Promise<T>;
}
