// The bridge poll: every 180 ms after the previous poll ended, for the life
// of the page, in the desktop and in a browser.
import { fetchJson } from "../logic/fetch";
import { POLL_INTERVAL_MS, pollStep, readEventBatch } from "../logic/poll";
import { state } from "../state";
import { $ } from "./dom";
import { API } from "./context";
import { hooks } from "./registry";

export const POLL_TIMEOUT_MS = 4000;

function setBridgeOnline(online: boolean): void {
  if (hooks.setBridgeOnline) return hooks.setBridgeOnline(online);
  const status = $("#bridge-status");
  if (status) {
    status.textContent = online ? "Online" : "Offline";
    status.classList.toggle("healthy", online);
  }
}

async function pollOnce(): Promise<void> {
  let delay = POLL_INTERVAL_MS;
  try {
    const answer = await fetchJson(`${API}/api/v1/events?after=${state.sequence}`, { cache: "no-store" }, POLL_TIMEOUT_MS);
    const batch = readEventBatch(answer);
    if (!batch) throw new Error("the bridge answered something other than an event batch");
    const step = pollStep(state.sequence, state.sessionId, batch);
    for (const event of step.handle) {
      try {
        hooks.handleBridgeEvent?.(event);
      } catch {
        // one bad event must not stop the live room
      }
    }
    state.sequence = step.sequence;
    setBridgeOnline(true);
    if (step.again === "now") delay = 0;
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
