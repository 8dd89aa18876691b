// Start of the page. The first reads go out before anything else evaluates.
import "./shell/first-reads";
import "./views";
import { armBootWatchdog, bootPhase } from "./shell/boot";
import { invoke } from "./shell/context";
import { poll } from "./shell/bridge";
import { byId } from "./shell/dom";
import { openWorkspace } from "./shell/keyring";
import { currentPlace, showView } from "./shell/router";
import { startRuntimeStatus } from "./shell/runtime";
import { startNavigation } from "./shell/sidebar";
import { detectSurface, showCheckingBanner } from "./shell/surface";
import { applyTheme } from "./shell/theme";
import { wireEvents } from "./shell/wire";

function registerServiceWorker(): void {
  if (location.protocol !== "http:" && location.protocol !== "https:") return;
  if (!("serviceWorker" in navigator)) return;
  navigator.serviceWorker.register("/sw.js").catch(() => undefined);
}

function start(): void {
  startNavigation();
  showCheckingBanner();
  const first = currentPlace();
  showView(first.view, first.product);
  applyTheme();
  wireEvents();
  bootPhase("Checking this computer and encrypted workspace…", 12);
  armBootWatchdog();
  void detectSurface();
  void openWorkspace();
  void startRuntimeStatus();
  registerServiceWorker();
  poll();
  byId("app").dataset["mode"] = invoke ? "desktop" : "browser";
}

start();
