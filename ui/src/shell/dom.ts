// Element helpers. Text reaches the document only as text: there is no
// helper that parses markup, and none may be added.

export function $<T extends Element = HTMLElement>(selector: string, root: ParentNode = document): T | null {
  return root.querySelector<T>(selector);
}

export function $$<T extends Element = HTMLElement>(selector: string, root: ParentNode = document): T[] {
  return Array.from(root.querySelectorAll<T>(selector));
}

/** The element with that id; a missing one is a fault of the page's markup. */
export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const element = document.getElementById(id);
  if (!element) throw new Error(`missing element #${id}`);
  return element as T;
}

/** A new element with a class and text content. */
export function node<K extends keyof HTMLElementTagNameMap>(tag: K, className = "", text?: string): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

export function button(label: string, className = "button", type: "button" | "submit" = "button"): HTMLButtonElement {
  const element = node("button", className, label);
  element.type = type;
  return element;
}

export function option(value: string, label: string, selected = false): HTMLOptionElement {
  const element = node("option", "", label);
  element.value = value;
  element.selected = selected;
  return element;
}

/** A heading block: eyebrow, title and description. */
export function heading(eyebrow: string, title: string, description: string): HTMLElement {
  const header = node("header", "module-heading");
  header.append(node("p", "eyebrow", eyebrow), node("h2", "", title), node("p", "muted", description));
  return header;
}

/** The empty state of a list. */
export function emptyState(title: string, detail: string): HTMLElement {
  const box = node("div", "empty-state");
  box.append(node("strong", "", title), node("p", "muted", detail));
  return box;
}

/**
 * Keeps one text of a filter in step with its field: a search field on each
 * keystroke, a choice on each change; then redraws.
 */
export function bindFilter<K extends string>(field: HTMLInputElement | HTMLSelectElement, filter: Record<K, string>, key: K, redraw: () => void): void {
  field.addEventListener(field instanceof HTMLSelectElement ? "change" : "input", () => {
    filter[key] = field.value;
    redraw();
  });
}
