// One step of the bridge poll, decided from the answer alone.
import { isObject, type BridgeEvent, type EventBatch } from "../types";

export const POLL_INTERVAL_MS = 180;
/** Set at bundle time from the bridge's event store (ui/identity.mjs). */
declare const __TOVRIN_EVENT_BATCH_LIMIT__: number;
/** The bridge answers at most this many events when the page sends no limit. */
const BRIDGE_DEFAULT_LIMIT: number = __TOVRIN_EVENT_BATCH_LIMIT__;

interface PollStep {
  /** Events of this session or of "default", oldest first. */
  handle: BridgeEvent[];
  sequence: number;
  /** "now" when more events are waiting or the sequence was reset. */
  again: "now" | "later";
}

export function pollStep(current: number, sessionId: string, batch: EventBatch): PollStep {
  if (batch.latest_sequence < current) {
    // The bridge restarted and numbers from 1 again: read it from the start.
    return { handle: [], sequence: 0, again: "now" };
  }
  const handle = batch.events.filter((event) => event.session_id === sessionId || event.session_id === "default");
  const last = batch.events.reduce((max, event) => Math.max(max, event.sequence), current);
  if (batch.events.length >= BRIDGE_DEFAULT_LIMIT || (batch.events.length > 0 && last < batch.latest_sequence)) {
    // A full batch, or one the bridge cut short at its answer's size (a
    // long session's replay meets one): continue after its last event
    // instead of jumping to the latest one, so no event is skipped.
    return { handle, sequence: Math.max(current, last), again: "now" };
  }
  return { handle, sequence: Math.max(current, batch.latest_sequence), again: "later" };
}

function isEvent(value: unknown): value is BridgeEvent {
  return isObject(value) && typeof value["type"] === "string" && typeof value["session_id"] === "string" && typeof value["sequence"] === "number" && Number.isSafeInteger(value["sequence"]);
}

/** An event batch from a parsed answer; null when it does not have that shape. */
export function readEventBatch(value: unknown): EventBatch | null {
  if (!isObject(value)) return null;
  const events = value["events"];
  const latest = value["latest_sequence"];
  if (!Array.isArray(events) || typeof latest !== "number" || !Number.isSafeInteger(latest) || latest < 0) return null;
  if (!events.every(isEvent)) return null;
  return { events: events as unknown as BridgeEvent[], latest_sequence: latest };
}

/** The bridge's base address: fixed for the desktop window's origins, else the page's own origin. */
export function bridgeBase(protocol: string, origin: string): string {
  return protocol === "tovrin:" ? DESKTOP_BRIDGE : origin;
}

/** Set at bundle time from the application's identity (ui/identity.mjs). */
declare const __TOVRIN_DESKTOP_BRIDGE__: string;
const DESKTOP_BRIDGE: string = __TOVRIN_DESKTOP_BRIDGE__;
