// The page's two constants: the command function (absent in a browser) and
// the bridge's base address.
import type { Invoke } from "../commands";
import { findInvoke } from "../desktop";
import { bridgeBase } from "../logic/poll";

export const invoke: Invoke | null = findInvoke();

export const API: string = bridgeBase(location.protocol, location.origin);
