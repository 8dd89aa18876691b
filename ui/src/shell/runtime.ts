// The runtime status as the top bar shows it; views that show more listen
// to the runtime status events. The status is read again 2 s after each
// read ends, for the life of the page.
import type { RuntimeStatus } from "../types";
import { friendlyStatus, readRuntimeStatus } from "../logic/live";
import { $ } from "./dom";
import { invoke } from "./context";
import { errorText } from "../commands";
import { runtimeStatus } from "./events";
import { firstRead } from "./first-reads";

const STOPPED: RuntimeStatus = { running: false, components: [], failures: [] };
const REFRESH_MS = 2000;

/** The last status shown, its failures in their friendly texts. */
let current: RuntimeStatus = STOPPED;

export function lastRuntimeStatus(): RuntimeStatus {
  return current;
}

export function showRuntimeMessage(message: string): void {
  const line = $("#runtime-message");
  if (line) line.textContent = message;
}

/** Shows a status (failures as instructions where they are known) and tells the views. */
export function setRuntime(status: RuntimeStatus, message?: string): void {
  current = friendlyStatus(status);
  const chip = $("#runtime-chip");
  if (chip) {
    chip.textContent = current.running ? "Runtime active" : "Runtime stopped";
    chip.classList.toggle("running", current.running);
  }
  if (current.failures.length > 0) showRuntimeMessage(`Runtime issue: ${current.failures.join("; ")}`);
  else if (message !== undefined) showRuntimeMessage(message);
  runtimeStatus.send({ status: current, message });
}

let refreshing = false;

/** Reads the status again 2 s after the previous read ended; a failed read is ignored. */
function scheduleRuntimeRefresh(): void {
  if (!invoke || refreshing) return;
  refreshing = true;
  const command = invoke;
  const again = async () => {
    try {
      setRuntime(readRuntimeStatus(await command("runtime_status")));
    } catch {
      // The next read tries again.
    }
    setTimeout(() => void again(), REFRESH_MS);
  };
  setTimeout(() => void again(), REFRESH_MS);
}

/** Step of the page's start: one status read, then the refresh. */
export async function startRuntimeStatus(): Promise<void> {
  if (!invoke) {
    setRuntime(STOPPED, "Runtime controls and encrypted saving require the Tovrin desktop app.");
    return;
  }
  try {
    setRuntime(readRuntimeStatus(await firstRead("runtime_status")));
  } catch (error) {
    setRuntime(STOPPED, `Runtime status unavailable: ${errorText(error)}`);
  }
  scheduleRuntimeRefresh();
}
