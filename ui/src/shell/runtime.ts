// The runtime status as the top bar shows it; views that show more listen
// to the runtime status events.
import type { RuntimeStatus } from "../types";
import { $ } from "./dom";
import { invoke } from "./context";
import { errorText } from "../commands";
import { runtimeStatus } from "./events";

const STOPPED: RuntimeStatus = { running: false, components: [], failures: [] };

export function showRuntimeMessage(message: string): void {
  const line = $("#runtime-message");
  if (line) line.textContent = message;
}

function setRuntime(status: RuntimeStatus, message?: string): void {
  const chip = $("#runtime-chip");
  if (chip) {
    chip.textContent = status.running ? "Runtime active" : "Runtime stopped";
    chip.classList.toggle("running", status.running);
  }
  if (status.failures.length > 0) showRuntimeMessage(`Runtime issue: ${status.failures.join("; ")}`);
  else if (message !== undefined) showRuntimeMessage(message);
  runtimeStatus.send({ status, message });
}

function readStatus(value: unknown): RuntimeStatus {
  if (typeof value !== "object" || value === null) return STOPPED;
  const status = value as Partial<RuntimeStatus>;
  return {
    running: status.running === true,
    components: Array.isArray(status.components) ? status.components : [],
    failures: Array.isArray(status.failures) ? status.failures : [],
  };
}

/** Step of the page's start: one status read. */
export async function startRuntimeStatus(): Promise<void> {
  if (!invoke) {
    setRuntime(STOPPED, "Runtime controls and encrypted saving require the Tovrin desktop app.");
    return;
  }
  try {
    setRuntime(readStatus(await invoke("runtime_status")));
  } catch (error) {
    setRuntime(STOPPED, `Runtime status unavailable: ${errorText(error)}`);
  }
}
