// The notification drawer: the desktop's notifications behind the page's
// set-up alerts.
import { withSetupAlerts } from "../../logic/interviews";
import { configForKind, moduleOfView } from "../../logic/navigation";
import type { WorkspaceNotification } from "../../types";
import { button, byId, node } from "../../shell/dom";
import { workspaceLoaded } from "../../shell/events";
import { openRecordDialog } from "../../shell/record-dialog";
import { hook, provideHook } from "../../shell/registry";
import { currentPlace, onViewChange, showView } from "../../shell/router";
import { workspace } from "../../shell/workspace";
import { openInterviewDialog } from "./dialog";

let opener: HTMLElement | null = null;

function choose(notification: WorkspaceNotification): void {
  switch (notification.entityKind) {
    case "connector_setup":
      closeDrawer();
      showView("connectors", currentPlace().product === "interview" ? "interview" : "apply");
      return;
    case "application_target": {
      closeDrawer();
      const target = workspace.records.application_target.find((record) => record.id === notification.entityId);
      if (!target) return;
      showView("apply", "apply");
      hook("openApplicationHandoff")?.(target.id);
      return;
    }
    case "interview": {
      // The dialog opens over the view, not over the drawer.
      closeDrawer();
      const interview = workspace.interviews.find((item) => item.id === notification.entityId);
      if (interview) openInterviewDialog(interview);
      return;
    }
    default: {
      closeDrawer();
      const records = (workspace.records as Record<string, typeof workspace.records.goal | undefined>)[notification.entityKind];
      const record = records?.find((item) => item.id === notification.entityId);
      const settings = moduleOfView(configForKind(notification.entityKind).view);
      if (record && settings && settings.kind === notification.entityKind) openRecordDialog(settings, record);
    }
  }
}

/** Draws the drawer and the count from the loaded notifications. */
export function renderNotifications(): void {
  const list = withSetupAlerts(workspace.notifications, workspace.records.connector);
  const count = byId("notification-count");
  count.textContent = String(list.length);
  count.hidden = list.length === 0;
  const holder = byId("notification-list");
  if (list.length === 0) {
    holder.replaceChildren(node("p", "muted", "Nothing needs your attention."));
    return;
  }
  holder.replaceChildren(
    ...list.map((notification) => {
      const entry = button("", `notification ${notification.severity === "urgent" ? "urgent" : "info"}`);
      entry.dataset["notificationId"] = notification.id;
      entry.append(node("strong", "", notification.title), node("span", "muted", notification.detail));
      entry.addEventListener("click", () => choose(notification));
      return entry;
    }),
  );
}

function openDrawer(): void {
  const drawer = byId("notification-drawer");
  renderNotifications();
  if (drawer.hidden) opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  drawer.hidden = false;
  byId("drawer-close").focus();
}

function closeDrawer(): void {
  const drawer = byId("notification-drawer");
  if (drawer.hidden) return;
  drawer.hidden = true;
  opener?.focus();
  opener = null;
}

byId("notification-button").addEventListener("click", () => openDrawer());
byId("drawer-close").addEventListener("click", () => closeDrawer());
document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") closeDrawer();
});
onViewChange(() => closeDrawer());
workspaceLoaded.listen(() => renderNotifications());
provideHook("renderNotifications", renderNotifications);
