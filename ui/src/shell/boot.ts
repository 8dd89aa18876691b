// The boot layer: phases with a progress bar, a watchdog, failure with
// retry, and removal once the workspace is ready. Once removed it never
// comes back, so a later refresh can never turn a working page into a
// failed one.
import { $, byId } from "./dom";

const BOOT_WATCHDOG_MS = 15_000;
const WATCHDOG_REASON = "startup exceeded 15 seconds; retry without restarting the app";

let watchdog: ReturnType<typeof setTimeout> | null = null;

function layer(): HTMLElement | null {
  return $("#boot");
}

function stopWatchdog(): void {
  if (watchdog !== null) clearTimeout(watchdog);
  watchdog = null;
}

/**
 * Everything but the boot layer takes no focus, click or key while the layer
 * is up: the page under it is not ready (and after a failed boot never will
 * be until a retry), so Tab and Enter reach only the layer's own controls.
 */
function holdPage(held: boolean): void {
  const boot = layer();
  const app = $("#app");
  const parts = [...Array.from(app?.children ?? []), ...Array.from(document.body.children).filter((part) => part !== app)];
  for (const part of parts) {
    if (part === boot || !(part instanceof HTMLElement) || part.tagName === "SCRIPT") continue;
    part.inert = held;
  }
}

export function bootPhase(detail: string, progress: number): void {
  const boot = layer();
  if (!boot) return;
  holdPage(true);
  byId("boot-detail").textContent = detail;
  byId("boot-bar").style.width = `${Math.min(100, Math.max(4, progress))}%`;
  byId("boot-retry").hidden = true;
  boot.classList.remove("failed");
}

export function armBootWatchdog(): void {
  stopWatchdog();
  watchdog = setTimeout(() => {
    watchdog = null;
    failBoot(WATCHDOG_REASON);
  }, BOOT_WATCHDOG_MS);
}

export function finishBoot(): void {
  const boot = layer();
  stopWatchdog();
  if (!boot) return;
  byId("boot-bar").style.width = "100%";
  byId("boot-detail").textContent = "Workspace ready";
  boot.remove();
  holdPage(false);
}

export function failBoot(reason: string): void {
  const boot = layer();
  stopWatchdog();
  if (!boot) return;
  holdPage(true);
  boot.classList.add("failed");
  byId("boot-detail").textContent = `Tovrin could not open the encrypted workspace: ${reason}`;
  byId("boot-retry").hidden = false;
}
