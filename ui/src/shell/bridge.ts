// The bridge poll: every 180 ms after the previous poll ended, for the life
// of the page, in the desktop and in a browser.
import { fetchJson } from "../logic/fetch";
import { POLL_INTERVAL_MS, pollStep, readEventBatch } from "../logic/poll";
import { $ } from "./dom";
import { API } from "./context";
import { bridgeCaughtUp, bridgeEvent, bridgeOnline } from "./events";

const POLL_TIMEOUT_MS = 4000;

export const pollState = {
  /** The last event sequence seen; a restarted bridge numbers from 0 again. */
  sequence: 0,
  /** The live session whose events the page handles; the live room sets it. */
  sessionId: "default",
};

/** Counts the rewinds: a poll sent before the latest one is dropped when it answers. */
let generation = 0;

/**
 * Reads the bridge again from its start, for the session now in
 * `pollState.sessionId` (a reloaded page taking its running session back).
 * A poll under way was asked for the old place and is dropped.
 */
export function rewindPoll(): void {
  generation += 1;
  pollState.sequence = 0;
}

function setBridgeOnline(online: boolean): void {
  const status = $("#bridge-status");
  if (status) {
    status.textContent = online ? "Online" : "Offline";
    status.classList.toggle("healthy", online);
  }
  bridgeOnline.send(online);
}

async function pollOnce(): Promise<void> {
  let delay = POLL_INTERVAL_MS;
  const asked = generation;
  try {
    const answer = await fetchJson(`${API}/api/v1/events?after=${pollState.sequence}`, { cache: "no-store" }, POLL_TIMEOUT_MS);
    const batch = readEventBatch(answer);
    if (!batch) throw new Error("the bridge answered something other than an event batch");
    if (asked !== generation) {
      setTimeout(() => void pollOnce(), 0);
      return;
    }
    const step = pollStep(pollState.sequence, pollState.sessionId, batch);
    // A listener that fails on one event does not stop the others (see Channel).
    for (const event of step.handle) bridgeEvent.send(event);
    pollState.sequence = step.sequence;
    setBridgeOnline(true);
    if (step.again === "now") delay = 0;
    else bridgeCaughtUp.send();
  } catch {
    setBridgeOnline(false);
  }
  setTimeout(() => void pollOnce(), delay);
}

let started = false;

export function poll(): void {
  if (started) return;
  started = true;
  void pollOnce();
}
