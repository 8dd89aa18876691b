// Which surface the page runs on, and what its banner says.
import type { PlatformCapabilities } from "../types";

export const DESKTOP_FALLBACK: PlatformCapabilities = {
  surface: "desktop",
  os: "desktop",
  localAutomation: true,
  managedSyncClient: true,
  remoteCommandController: false,
  interviewCapture: true,
  privateView: true,
};

/** The surface of a page opened in an ordinary browser. */
export function browserSurface(userAgent: string): PlatformCapabilities {
  const ios = /iPhone|iPad|iPod/.test(userAgent);
  const android = /Android/.test(userAgent);
  return {
    surface: ios || android ? "mobile-web" : "web",
    os: android ? "android" : ios ? "ios" : "web",
    localAutomation: false,
    managedSyncClient: true,
    remoteCommandController: true,
    interviewCapture: false,
    privateView: false,
  };
}

export interface Banner {
  icon: string;
  title: string;
  detail: string;
  state: string;
  controllerOnly: boolean;
}

export const CHECKING_BANNER: Banner = {
  icon: "●",
  title: "Checking this device…",
  detail: "Tovrin is confirming which capabilities are available here.",
  state: "Checking",
  controllerOnly: false,
};

export function surfaceBanner(platform: PlatformCapabilities): Banner {
  if (platform.localAutomation) {
    return {
      icon: "●",
      title: "Automation computer",
      detail: "This enrolled computer can execute approved applications, sync and interview workflows.",
      state: `${platform.os} · execution ready`,
      controllerOnly: false,
    };
  }
  return {
    icon: "↗",
    title: "Tracking & remote control",
    detail: "View and approve work here. Automations queue securely until an enrolled computer is online.",
    state: "Desktop required to execute",
    controllerOnly: true,
  };
}

export const LOCAL_ONLY_TOOLTIP = "Available only in the macOS, Windows or Linux app";
