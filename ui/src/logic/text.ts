// Text helpers shared by every view. No DOM here.

/** Lower-case, every run of characters other than a-z and 0-9 as one space, trimmed. */
export function normalizeMatchText(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, " ")
    .trim();
}

const WEEKDAY_FORMAT: Intl.DateTimeFormatOptions = {
  weekday: "short",
  day: "numeric",
  month: "short",
  hour: "numeric",
  minute: "2-digit",
};

function parseDate(text: string | null | undefined): Date | null {
  if (typeof text !== "string" || text.trim() === "") return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

// A formatter is costly to make and lists format many dates: one per locale.
const formatters = new Map<string, Intl.DateTimeFormat>();

/** The date in local time, short weekday, day, short month, hour and minute. */
export function formatWhen(text: string | null | undefined, locale?: string): string {
  const date = parseDate(text);
  if (!date) return "Invalid date";
  const key = locale ?? "";
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(locale, WEEKDAY_FORMAT);
    formatters.set(key, formatter);
  }
  return formatter.format(date);
}

function pad(value: number): string {
  return String(value).padStart(2, "0");
}

/** The local date-time as yyyy-mm-ddThh:mm, for date-time inputs; empty when it does not parse. */
export function toLocalInput(text: string | null | undefined): string {
  const date = parseDate(text);
  if (!date) return "";
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

/** A local date-time input value as an ISO UTC text; null when empty or unreadable. */
export function fromLocalInput(value: string): string | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(value.trim());
  if (!match) return null;
  const [, y, mo, d, h, mi, s] = match;
  const date = new Date(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s ?? "0"));
  return Number.isNaN(date.getTime()) ? null : date.toISOString();
}

/** Tags typed as one text: split at commas, each trimmed, empty ones dropped. */
export function splitTags(text: string): string[] {
  return text
    .split(",")
    .map((tag) => tag.trim())
    .filter((tag) => tag !== "");
}

/** A record kind for people: underscores as spaces. */
export function kindLabel(kind: string): string {
  return kind.replace(/_/g, " ");
}

/** The first character of a text in upper case (a whole code point). */
export function initialOf(text: string): string {
  const first = Array.from(text.trim())[0];
  return first ? first.toUpperCase() : "";
}

/** Initials of a name for the profile button: first letters of the first two words. */
export function initialsOf(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  return words
    .slice(0, 2)
    .map((word) => initialOf(word))
    .join("");
}

/** UTF-8 length of a text in bytes. */
export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}
