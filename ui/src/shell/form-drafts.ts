// A view's form keeps what the user typed across redraws: another view
// shown meanwhile, or a reload of the workspace that another part of the
// page caused. Once edited, the form element itself is kept and drawn again
// in place of a fresh one, its listeners and state with it, for as long as
// the stored values it began from (its basis) are unchanged; a save drops it.

interface Draft {
  form: HTMLFormElement;
  basis: string;
}

const drafts = new Map<string, Draft>();

/**
 * The form to draw for `key`: the edited one kept from an earlier draw on the
 * same basis, else a new one from `build`, kept from its first edit on.
 */
export function keptForm(key: string, basis: string, build: () => HTMLFormElement, options: { buttonsEdit?: boolean } = {}): HTMLFormElement {
  const kept = drafts.get(key);
  if (kept && kept.basis === basis) return kept.form;
  drafts.delete(key);
  const form = build();
  const edited = () => {
    if (!drafts.has(key)) drafts.set(key, { form, basis });
  };
  form.addEventListener("input", edited);
  form.addEventListener("change", edited);
  // Where buttons add or remove rows they change the form as much as typing does.
  if (options.buttonsEdit) {
    form.addEventListener("click", (event) => {
      if (event.target instanceof HTMLButtonElement && event.target.type === "button") edited();
    });
  }
  return form;
}

/** Forgets the draft of `key` (after its save): the next draw builds the form anew. */
export function dropDraft(key: string): void {
  drafts.delete(key);
}
