// Start of the page.
import { armBootWatchdog, bootPhase } from "./shell/boot";
import { invoke } from "./shell/context";
import { poll } from "./shell/bridge";
import { byId } from "./shell/dom";
import { productTabs, renderSidebar, showView } from "./shell/nav";
import { hooks } from "./shell/registry";
import { startRuntimeStatus } from "./shell/runtime";
import { detectSurface, showCheckingBanner } from "./shell/surface";
import { applyTheme } from "./shell/theme";
import { wireEvents } from "./shell/wire";
import { loadWorkspace } from "./shell/workspace";
import { state } from "./state";
import "./views";

function registerServiceWorker(): void {
  if (location.protocol !== "http:" && location.protocol !== "https:") return;
  if (!("serviceWorker" in navigator)) return;
  navigator.serviceWorker.register("/sw.js").catch(() => undefined);
}

function start(): void {
  productTabs();
  showCheckingBanner();
  renderSidebar();
  showView(state.view, state.product);
  applyTheme();
  wireEvents();
  hooks.selectFastRuntimeModel?.();
  hooks.syncRuntimeFields?.();
  bootPhase("Checking this computer and encrypted workspace…", 12);
  armBootWatchdog();
  void detectSurface();
  void loadWorkspace();
  void startRuntimeStatus();
  registerServiceWorker();
  poll();
  byId("app").dataset["mode"] = invoke ? "desktop" : "browser";
}

start();
