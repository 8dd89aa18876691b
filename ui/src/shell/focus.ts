// Where the focus goes as a dialog or drawer opens and closes. Opening puts
// it on the first field, so what the user types at once lands there and
// Enter submits rather than closing; closing gives it back to the control
// that opened the dialog, or to the one a redraw put in that control's place.

const FIELDS = "input:not([type=hidden]), select, textarea";

function usable(control: HTMLElement): boolean {
  const field = control as HTMLInputElement;
  if (field.disabled || field.readOnly) return false;
  // Laid out at all: not inside a hidden part of the form.
  return typeof control.checkVisibility === "function" ? control.checkVisibility() : control.getClientRects().length > 0;
}

/** Focuses the first usable field in `holder`; false (focus left alone) when there is none. */
export function focusFirstField(holder: HTMLElement): boolean {
  const field = Array.from(holder.querySelectorAll<HTMLElement>(FIELDS)).find(usable);
  field?.focus();
  return field !== undefined;
}

/** The rows whose controls are drawn anew on every reload, by the attribute that names their record. */
const ROW_ATTRIBUTES = ["data-record-id", "data-interview-id"] as const;

/**
 * Remembers the control that has the focus now and answers a function that
 * finds it again: the control itself while it is in the page, else the
 * control with its id, else the one with its label in the row of the same
 * record.
 */
export function rememberOpener(): () => HTMLElement | null {
  const opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
  if (!opener) return () => null;
  const id = opener.id;
  const label = opener.textContent;
  const tag = opener.tagName.toLowerCase();
  let rowSelector: string | null = null;
  for (const attribute of ROW_ATTRIBUTES) {
    const value = opener.closest(`[${attribute}]`)?.getAttribute(attribute);
    if (value !== null && value !== undefined) {
      rowSelector = `[${attribute}="${CSS.escape(value)}"]`;
      break;
    }
  }
  return () => {
    if (opener.isConnected) return opener;
    if (id !== "") return document.getElementById(id);
    if (rowSelector === null) return null;
    // The same record may be drawn in a hidden view too (the overview's and the schedule's rows).
    for (const row of Array.from(document.querySelectorAll(rowSelector))) {
      const twin = Array.from(row.querySelectorAll<HTMLElement>(tag)).find((control) => control.textContent === label && control.getClientRects().length > 0);
      if (twin) return twin;
    }
    return null;
  };
}

/**
 * Gives the focus back to the opener (see rememberOpener) unless the user has
 * already put it somewhere: called on close and again after the reload that
 * follows a save, which may have replaced the opener.
 */
export function returnFocus(opener: () => HTMLElement | null): void {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body && active.isConnected) return;
  opener()?.focus();
}
