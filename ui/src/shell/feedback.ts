// Toasts, busy buttons, the operation status line, the confirmation dialog,
// and the one way a view runs an operation with them.
import type { Invoke } from "../commands";
import { invoke } from "./context";
import { $, byId, node } from "./dom";

const TOAST_VISIBLE_MS = 2800;
const TOAST_FADE_MS = 180;

type Tone = "success" | "warning" | "error";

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

/**
 * Toasts stand in the bottom right, over whatever row is there; clicks pass
 * through them, and where the pointer or the focus is under one it steps
 * aside (nearly transparent), so the row's buttons are seen where they are used.
 */
function toastsStepAside(covered: (rect: DOMRect) => boolean): void {
  for (const toast of Array.from(document.querySelectorAll<HTMLElement>("#toasts .toast"))) toast.classList.toggle("aside", covered(toast.getBoundingClientRect()));
}

/** Wired once at start, with the page's other fixed controls. */
export function wireToasts(): void {
  document.addEventListener("pointermove", (event) => {
    toastsStepAside((rect) => event.clientX >= rect.left && event.clientX <= rect.right && event.clientY >= rect.top && event.clientY <= rect.bottom);
  });
  document.addEventListener("focusin", (event) => {
    const target = event.target;
    if (!(target instanceof HTMLElement)) return;
    const focused = target.getBoundingClientRect();
    toastsStepAside((rect) => focused.left < rect.right && focused.right > rect.left && focused.top < rect.bottom && focused.bottom > rect.top);
  });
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

/** What a failure handler leaves to say: an error toast's text, or nothing. */
type Outcome = string | null | undefined | void;

/**
 * One operation a view starts: everything between a click and its outcome.
 * The steps run in this order, each only when given:
 *   `ready`   checks and asks before anything shows (a refused input, a
 *             declined confirmation): false ends the operation there, any
 *             other answer is handed to `run` (what the checks found);
 *   `button`  shows busy with `busy` as its label ("Working…" by default);
 *             given as a function (of what `ready` answered), it is looked
 *             up only now (a view drawn anew meanwhile has a new button);
 *   `run`     the work, handed the desktop's command function and what
 *             `ready` answered;
 *   `done`    the success toast, from the work's result;
 *   `failed`  on a failure of `run` or `done`: the error toast's text, or
 *             nothing when it told the user itself; without `failed` the
 *             failure goes on to the caller (after the button is restored);
 *   the button leaves busy, after success too unless `keepBusy` (the view
 *             redrew it with the outcome);
 *   `finally` the last step on every way out once the work began.
 * `failed` and `finally` are handed what `ready` answered too.
 */
export interface Operation<T, R = true> {
  ready?: () => R | false | Promise<R | false>;
  button?: HTMLButtonElement | null | undefined | ((ready: R) => HTMLButtonElement | null);
  busy?: string;
  run: (invoke: Invoke, ready: R) => Promise<T>;
  done?: string | ((result: T) => string | null | undefined);
  failed?: (error: unknown, ready: R) => Outcome | Promise<Outcome>;
  keepBusy?: boolean;
  finally?: (ready: R) => void;
}

/**
 * Runs an operation (see Operation), in the desktop only: in a browser,
 * which has no command function, nothing happens at all. Resolves to the
 * work's result, or undefined when it did not run to its end.
 */
export async function runOperation<T, R = true>(operation: Operation<T, R>): Promise<T | undefined> {
  if (!invoke) return undefined;
  let found = true as R;
  if (operation.ready) {
    // A plain answer is taken at once: up to its first wait the operation
    // runs within the click, as the view's own code would.
    const answer = operation.ready();
    const settled = answer instanceof Promise ? await answer : answer;
    if (settled === false) return undefined;
    found = settled;
  }
  const button = (typeof operation.button === "function" ? operation.button(found) : operation.button) ?? null;
  if (button) setButtonBusy(button, true, operation.busy);
  let succeeded = false;
  try {
    const result = await operation.run(invoke, found);
    const message = typeof operation.done === "function" ? operation.done(result) : operation.done;
    if (message) showToast(message);
    succeeded = true;
    return result;
  } catch (error) {
    if (!operation.failed) throw error;
    const answer = operation.failed(error, found);
    const message = answer instanceof Promise ? await answer : answer;
    if (message) showToast(message, "error");
    return undefined;
  } finally {
    if (button && !(succeeded && operation.keepBusy)) setButtonBusy(button, false);
    operation.finally?.(found);
  }
}
