// Views register here. The shell calls a view's functions only through this
// registry, so each view can land on its own and the shell keeps working
// (doing nothing for that view) before it does.
import type { BridgeEvent, Interview, RuntimeStatus, WorkspaceRecord } from "../types";
import type { RecordLists } from "../state";

export type ModuleRenderer = (panel: HTMLElement, key: string) => void;

const modules = new Map<string, ModuleRenderer>();

/** Registers the renderer of a module view key (career, apply, settings, ...). */
export function registerModule(key: string, renderer: ModuleRenderer): void {
  modules.set(key, renderer);
}

export function moduleRenderer(key: string): ModuleRenderer | undefined {
  return modules.get(key);
}

/** Functions the shell calls that belong to views. Every one is optional. */
export interface ShellHooks {
  renderInterviews?: () => void;
  renderNotifications?: () => void;
  setRuntime?: (status: RuntimeStatus, message?: string) => void;
  scheduleRuntimeRefresh?: () => void;
  selectFastRuntimeModel?: () => void;
  syncRuntimeFields?: () => void;
  handleBridgeEvent?: (event: BridgeEvent) => void;
  setBridgeOnline?: (online: boolean) => void;
  closeDrawer?: () => void;
  openNotifications?: () => void;
  openHelp?: () => void;
  toggleAssistant?: (open?: boolean) => void;
  openInterviewDialog?: (prefill?: Partial<Interview>) => void;
  interviewRow?: (interview: Interview, scheduleStyle: boolean) => HTMLElement;
  syncConnectorFields?: (reset: boolean) => void;
  recoverInterruptedApplicationTargets?: (lists: RecordLists) => Promise<WorkspaceRecord[]>;
  bootstrapProfileDocuments?: (lists: RecordLists) => Promise<WorkspaceRecord[]>;
  updateInterviewConnectionStatus?: () => void;
  startCareerSyncScheduler?: () => void;
  startHandoffNotificationScheduler?: () => void;
  schedulePersistedApplicationCampaignResume?: () => void;
  openAutomationWorkflow?: (automationType: string) => void;
  renderApplications?: () => void;
  wire?: () => void;
}

export const hooks: ShellHooks = {};

export function registerHooks(more: ShellHooks): void {
  Object.assign(hooks, more);
}
