// Text boxes hold what the desktop accepts, and say so where the user types.
// A field limited in bytes carries `data-max-bytes`; any other field with a
// `maxlength` is limited in UTF-16 units, as the browser counts it. Input
// past the limit is cut here, between characters, instead of by the
// browser's silent `maxlength`; a cut paste or drop is said beside the field
// with the number of characters left out, and a counter shows near the limit.
import { counterText, fitText, measure, shortenedText, TEXT_LIMITS, type TextLimit } from "../logic/text-limits";
import { node } from "./dom";

type TextField = HTMLInputElement | HTMLTextAreaElement;

const TEXT_TYPES = new Set(["text", "search", "url", "email", "tel", ""]);

function isTextField(target: EventTarget | null): target is TextField {
  if (target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLInputElement && TEXT_TYPES.has(target.getAttribute("type") ?? "");
}

function limitOf(field: TextField): TextLimit | null {
  const bytes = Number(field.dataset["maxBytes"] ?? "");
  if (bytes > 0) return { max: bytes, unit: "bytes" };
  return field.maxLength > 0 ? { max: field.maxLength, unit: "characters" } : null;
}

/** The note under a field: its counter and the last shortening. */
function noteOf(field: TextField, create: boolean): HTMLElement | null {
  const next = field.nextElementSibling;
  if (next instanceof HTMLElement && next.classList.contains("limit-note")) return next;
  if (!create) return null;
  const note = node("small", "limit-note muted");
  note.setAttribute("aria-live", "polite");
  note.hidden = true;
  field.after(note);
  return note;
}

function showNote(field: TextField, shortened: string | null): void {
  const limit = limitOf(field);
  if (!limit) return;
  const counter = counterText(measure(field.value, limit.unit), limit);
  const text = [counter, shortened].filter((part): part is string => part !== null).join(" · ");
  const note = noteOf(field, text !== "");
  if (!note) return;
  note.textContent = text;
  note.hidden = text === "";
}

/** Redraws the counters of the fields in `root` after their values were set by code (a dialog opening). */
export function refreshLimits(root: ParentNode): void {
  for (const field of Array.from(root.querySelectorAll<TextField>("input, textarea"))) {
    if (isTextField(field) && limitOf(field)) showNote(field, null);
  }
}

// Composition input cannot be cancelled; what it adds past the limit the desktop refuses by name.
const INSERTS = new Set(["insertText", "insertFromPaste", "insertFromDrop", "insertReplacementText"]);

function onBeforeInput(event: InputEvent): void {
  const field = event.target;
  if (!isTextField(field) || !INSERTS.has(event.inputType)) return;
  const limit = limitOf(field);
  if (!limit) return;
  const inserted = event.data ?? event.dataTransfer?.getData("text/plain") ?? "";
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  const kept = field.value.slice(0, start) + field.value.slice(end);
  const room = limit.max - measure(kept, limit.unit);
  const fitted = fitText(inserted, room, limit.unit);
  if (fitted.dropped === 0) return;
  // The browser would cut silently (or refuse the whole paste): cut here, between characters, and say it.
  event.preventDefault();
  field.setRangeText(fitted.kept, start, end, "end");
  field.dispatchEvent(new Event("input", { bubbles: true }));
  const pasted = event.inputType === "insertFromPaste" || event.inputType === "insertFromDrop";
  showNote(field, pasted ? shortenedText(fitted.dropped, limit) : null);
}

function onInput(event: Event): void {
  const field = event.target;
  if (isTextField(field) && limitOf(field)) showNote(field, null);
}

/** The fields whose limit the desktop counts in bytes, by id. */
const BYTE_FIELDS: Array<[string, number]> = [
  ["record-title", TEXT_LIMITS.recordTitle],
  ["record-subtitle", TEXT_LIMITS.recordSubtitle],
  ["record-reference", TEXT_LIMITS.recordReference],
  ["record-notes", TEXT_LIMITS.recordNotes],
  ["interview-title", TEXT_LIMITS.interviewTitle],
  ["interview-company", TEXT_LIMITS.interviewCompany],
  ["interview-role", TEXT_LIMITS.interviewRole],
  ["interview-notes", TEXT_LIMITS.interviewNotes],
  ["interview-timezone", TEXT_LIMITS.interviewTimezone],
];

export function wireTextLimits(): void {
  for (const [id, max] of BYTE_FIELDS) {
    const field = document.getElementById(id);
    if (!(field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement)) continue;
    // The browser's maxlength counts UTF-16 units, not the desktop's bytes.
    field.removeAttribute("maxlength");
    field.dataset["maxBytes"] = String(max);
  }
  document.addEventListener("beforeinput", onBeforeInput, true);
  document.addEventListener("input", onInput, true);
}
