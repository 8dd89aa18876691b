// Toasts, busy buttons, the operation status line and the confirmation dialog.
import { $, byId, node } from "./dom";

const TOAST_VISIBLE_MS = 2800;
const TOAST_FADE_MS = 180;

export type Tone = "success" | "warning" | "error";

export function showToast(message: string, tone: Tone = "success"): void {
  const region = $("#toasts");
  if (!region) return;
  const toast = node("div", `toast toast-${tone}`, message);
  toast.setAttribute("role", tone === "error" ? "alert" : "status");
  region.append(toast);
  requestAnimationFrame(() => toast.classList.add("visible"));
  setTimeout(() => {
    toast.classList.remove("visible");
    setTimeout(() => toast.remove(), TOAST_FADE_MS);
  }, TOAST_VISIBLE_MS);
}

const busyLabels = new WeakMap<HTMLButtonElement, string>();

export function setButtonBusy(target: HTMLButtonElement, busy: boolean, label = "Working…"): void {
  if (busy) {
    if (!busyLabels.has(target)) busyLabels.set(target, target.textContent ?? "");
    target.textContent = label;
    target.disabled = true;
    target.setAttribute("aria-busy", "true");
    return;
  }
  const original = busyLabels.get(target);
  if (original !== undefined) target.textContent = original;
  busyLabels.delete(target);
  target.disabled = false;
  target.removeAttribute("aria-busy");
}

let statusTimer: ReturnType<typeof setTimeout> | null = null;

function clampProgress(progress: number): number {
  return Math.min(100, Math.max(0, Math.round(progress)));
}

export function setOperationStatus(title: string, detail: string, progress?: number | null, mode: "running" | "error" = "running"): void {
  if (statusTimer !== null) {
    clearTimeout(statusTimer);
    statusTimer = null;
  }
  const line = byId("operation-status");
  byId("operation-title").textContent = title;
  byId("operation-detail").textContent = detail;
  byId("operation-progress").textContent = progress === undefined || progress === null ? "Live" : `${clampProgress(progress)}%`;
  const bar = $<HTMLElement>("#operation-bar");
  if (bar) bar.style.width = progress === undefined || progress === null ? "100%" : `${clampProgress(progress)}%`;
  line.dataset["mode"] = mode;
  line.hidden = false;
}

export function clearOperationStatus(delay = 900): void {
  if (statusTimer !== null) clearTimeout(statusTimer);
  statusTimer = setTimeout(() => {
    statusTimer = null;
    byId("operation-status").hidden = true;
  }, delay);
}

/** Asks before a change; resolves true on accept and false on every way out. */
export function confirmAction(message: string, accept = "Continue"): Promise<boolean> {
  const dialog = $<HTMLDialogElement>("#confirm-dialog");
  if (!dialog || typeof dialog.showModal !== "function") return Promise.resolve(false);
  byId("confirm-message").textContent = message;
  const acceptButton = byId<HTMLButtonElement>("confirm-accept");
  const cancelButton = byId<HTMLButtonElement>("confirm-cancel");
  const closeButton = byId<HTMLButtonElement>("confirm-close");
  acceptButton.textContent = accept;
  return new Promise<boolean>((resolve) => {
    const settle = (answer: boolean) => {
      acceptButton.removeEventListener("click", onAccept);
      cancelButton.removeEventListener("click", onCancel);
      closeButton.removeEventListener("click", onCancel);
      dialog.removeEventListener("cancel", onCancel);
      if (dialog.open) dialog.close();
      resolve(answer);
    };
    const onAccept = () => settle(true);
    const onCancel = (event: Event) => {
      event.preventDefault();
      settle(false);
    };
    acceptButton.addEventListener("click", onAccept);
    cancelButton.addEventListener("click", onCancel);
    closeButton.addEventListener("click", onCancel);
    dialog.addEventListener("cancel", onCancel);
    dialog.showModal();
  });
}
