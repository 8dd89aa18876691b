// Surface detection, the surface banner and the controls only a computer
// with local automation may use.
import { browserSurface, CHECKING_BANNER, DESKTOP_FALLBACK, LOCAL_ONLY_TOOLTIP, surfaceBanner, type Banner } from "../logic/surface";
import { LOCAL_ONLY_VIEWS } from "../logic/navigation";
import { isObject, type PlatformCapabilities } from "../types";
import { $$, byId } from "./dom";
import { invoke } from "./context";
import { surfaceDetected } from "./events";
import { firstRead } from "./first-reads";

/** What this surface can do; null until detection has finished. */
let platform: PlatformCapabilities | null = null;

function showBanner(banner: Banner): void {
  byId("surface-icon").textContent = banner.icon;
  byId("surface-title").textContent = banner.title;
  byId("surface-detail").textContent = banner.detail;
  byId("surface-state").textContent = banner.state;
  byId("surface-banner").classList.toggle("controller-only", banner.controllerOnly);
}

export function showCheckingBanner(): void {
  showBanner(CHECKING_BANNER);
}

/** Enables or disables every control that opens a view needing local automation. */
export function applyCapabilityRestrictions(): void {
  const allowed = platform?.localAutomation === true;
  for (const control of $$<HTMLButtonElement>("[data-view]")) {
    if (!LOCAL_ONLY_VIEWS.has(control.dataset["view"] ?? "")) continue;
    // Before detection nothing is known yet: keep the controls usable only
    // once a surface with local automation has been confirmed.
    control.disabled = !allowed;
    if (allowed) control.removeAttribute("title");
    else control.title = LOCAL_ONLY_TOOLTIP;
  }
}

async function capabilities(): Promise<PlatformCapabilities> {
  if (!invoke) return browserSurface(navigator.userAgent);
  try {
    const answer = await firstRead("get_platform_capabilities");
    return isObject(answer) ? answer : { ...DESKTOP_FALLBACK };
  } catch {
    return { ...DESKTOP_FALLBACK };
  }
}

export async function detectSurface(): Promise<void> {
  const detected = await capabilities();
  platform = detected;
  showBanner(surfaceBanner(detected));
  applyCapabilityRestrictions();
  surfaceDetected.send(detected);
}

/** What this surface can do; null until detection has finished. */
export function platformCapabilities(): PlatformCapabilities | null {
  return platform;
}
