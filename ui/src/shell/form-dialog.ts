// A form dialog's openings. Each opening is a session of its own: a save
// started in one session that answers after the dialog closed (Escape, ×, a
// new opening) must not close or fill the dialog the user has in front of
// them now. A save that fails that late is said in a toast, and what was
// typed is offered back in the dialog it came from: for a stored record, the
// next opening of that record; for a new item, which has no other opening,
// its dialog opens again with it (once the dialog is free), never the next
// "+ Add" of that kind. Closing a dialog with typed changes asks first.
import { confirmAction, setButtonBusy } from "./feedback";
import { refreshLimits } from "./text-limits";

/** The values of a form's named or identified fields, secrets left out. */
type Values = Map<string, string>;

const FIELDS = "input, select, textarea";

function fieldKey(field: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement): string {
  return field.id || field.name;
}

function readValues(form: HTMLFormElement): Values {
  const values: Values = new Map();
  for (const field of Array.from(form.querySelectorAll<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>(FIELDS))) {
    const key = fieldKey(field);
    // A secret is never kept outside its field, not even in memory for a draft.
    if (key === "" || (field instanceof HTMLInputElement && field.type === "password")) continue;
    values.set(key, field instanceof HTMLInputElement && (field.type === "checkbox" || field.type === "radio") ? String(field.checked) : field.value);
  }
  return values;
}

function writeValues(form: HTMLFormElement, values: Values): void {
  for (const field of Array.from(form.querySelectorAll<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>(FIELDS))) {
    const value = values.get(fieldKey(field));
    if (value === undefined) continue;
    if (field instanceof HTMLInputElement && (field.type === "checkbox" || field.type === "radio")) field.checked = value === "true";
    else field.value = value;
  }
  // Counters and dependent fields follow the restored values.
  for (const field of Array.from(form.querySelectorAll<HTMLElement>(FIELDS))) field.dispatchEvent(new Event("input", { bubbles: true }));
}

function sameValues(a: Values, b: Values): boolean {
  if (a.size !== b.size) return false;
  for (const [key, value] of a) if (b.get(key) !== value) return false;
  return true;
}

export const DISCARD_QUESTION = "Discard the changes typed in this dialog?";

/** One opening of a form dialog, as a save started in it sees it. */
export interface DialogSession {
  readonly id: number;
  /** Whether this opening is the one still shown. */
  current(): boolean;
  /** The dialog's record key of this opening (an id, or "new:" and a kind). */
  readonly key: string;
}

export interface FormDialog {
  /**
   * Starts a session after the caller filled the form for `key`: a draft kept
   * for that key (a save that failed after its dialog closed) is put back.
   */
  opened(key: string): DialogSession;
  /** The session shown now, if the dialog is open. */
  session(): DialogSession | null;
  /** Closes the dialog without asking (a save went through). */
  closeSaved(session: DialogSession): void;
  /**
   * Keeps what a session's save sent, after that save failed late. A new
   * item's (a key "new" or "new:…") comes back only through `reopen`, which
   * opens the dialog for that key again: now, or when the opening shown now
   * closes.
   */
  keepDraft(session: DialogSession, values: Values, reopen: () => void): void;
  /** The form's values now, for keepDraft. */
  values(): Values;
  /** Asks before discarding typed changes; closes when there are none or the user agrees. */
  requestClose(): Promise<void>;
  /**
   * Shows the dialog's submit button busy for a session's save. The button is
   * the dialog's own, shared by every opening: a later opening takes it back
   * at once, and a late answer leaves it alone.
   */
  hold(session: DialogSession, button: HTMLButtonElement, label: string): void;
  release(session: DialogSession): void;
}

/**
 * Wires a dialog and its form: Escape and the given close buttons go through
 * requestClose. `onClosed` runs whenever the dialog closes.
 */
export function formDialog(dialog: HTMLDialogElement, form: HTMLFormElement, closers: readonly HTMLElement[], onClosed: () => void): FormDialog {
  const drafts = new Map<string, Values>();
  /** New items' drafts waiting for the dialog to be free, oldest first. */
  const waiting: Array<{ key: string; values: Values; reopen: () => void }> = [];
  /** The new item's draft whose dialog is being opened again. */
  let reopening: { key: string; values: Values } | null = null;
  let generation = 0;
  let shown: { generation: number; key: string; baseline: Values } | null = null;
  let asking = false;
  let held: { id: number; button: HTMLButtonElement } | null = null;

  const close = () => {
    shown = null;
    if (dialog.open) dialog.close();
  };
  const sessionOf = (entry: { generation: number; key: string }): DialogSession => ({
    id: entry.generation,
    key: entry.key,
    current: () => dialog.open && shown !== null && shown.generation === entry.generation,
  });
  const controller: FormDialog = {
    opened(key) {
      generation += 1;
      if (held) {
        setButtonBusy(held.button, false);
        held = null;
      }
      const draft = reopening?.key === key ? reopening.values : drafts.get(key);
      reopening = null;
      const baseline = readValues(form);
      if (draft) {
        writeValues(form, draft);
        drafts.delete(key);
      }
      refreshLimits(form);
      // A restored draft counts as typed: closing it again asks.
      shown = { generation, key, baseline };
      return sessionOf(shown);
    },
    session: () => (shown && dialog.open ? sessionOf(shown) : null),
    closeSaved(session) {
      drafts.delete(session.key);
      if (session.current()) close();
    },
    keepDraft(session, values, reopen) {
      if (!isNewKey(session.key)) {
        drafts.set(session.key, values);
        return;
      }
      waiting.push({ key: session.key, values, reopen });
      if (!dialog.open) reopenWaiting();
    },
    values: () => readValues(form),
    hold(session, button, label) {
      held = { id: session.id, button };
      setButtonBusy(button, true, label);
    },
    release(session) {
      if (held?.id !== session.id) return;
      setButtonBusy(held.button, false);
      held = null;
    },
    async requestClose() {
      if (!dialog.open || asking) return;
      if (shown && !sameValues(shown.baseline, readValues(form))) {
        asking = true;
        const discard = await confirmAction(DISCARD_QUESTION, "Discard");
        asking = false;
        if (!discard) return;
      }
      close();
    },
  };
  for (const closer of closers) closer.addEventListener("click", () => void controller.requestClose());
  // Escape: the dialog stays until the question is answered.
  dialog.addEventListener("cancel", (event) => {
    event.preventDefault();
    void controller.requestClose();
  });
  const reopenWaiting = () => {
    const next = waiting.shift();
    if (!next) return;
    reopening = { key: next.key, values: next.values };
    next.reopen();
    reopening = null;
  };
  dialog.addEventListener("close", () => {
    // The event comes a task after the closing. A late failure's draft may
    // have opened the dialog again in between: that opening stays the
    // current one, with its question on closing and its focus.
    if (dialog.open) return;
    shown = null;
    onClosed();
    // After the close's own work (the focus given back), on the next turn.
    if (waiting.length > 0) setTimeout(() => dialog.open || reopenWaiting(), 0);
  });
  return controller;
}

/** A key of an item not stored yet: its opening is the only one it has. */
function isNewKey(key: string): boolean {
  return key === "new" || key.startsWith("new:");
}
