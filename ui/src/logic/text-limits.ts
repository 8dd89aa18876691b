// What a text box may hold, counted the way the desktop counts it: UTF-8
// bytes for record and interview texts, UTF-16 units where only the page's
// own `maxlength` holds a field. No DOM here.
import { utf8Length } from "./text";

declare const __TOVRIN_TEXT_LIMITS__: {
  recordTitle: number;
  recordSubtitle: number;
  recordReference: number;
  recordNotes: number;
  interviewTitle: number;
  interviewCompany: number;
  interviewRole: number;
  interviewNotes: number;
  interviewTimezone: number;
};

/** The desktop's byte limits (read from its headers when the page is built). */
export const TEXT_LIMITS = __TOVRIN_TEXT_LIMITS__;

export type LimitUnit = "bytes" | "characters";

export interface TextLimit {
  max: number;
  unit: LimitUnit;
}

/** The counter shows from this share of the limit on. */
export const COUNTER_FROM = 0.9;

export function measure(text: string, unit: LimitUnit): number {
  return unit === "bytes" ? utf8Length(text) : text.length;
}

/**
 * The longest start of `text` that fits in `room` units, cut between code
 * points (never inside a surrogate pair), and how many characters (code
 * points) were left out.
 */
export function fitText(text: string, room: number, unit: LimitUnit): { kept: string; dropped: number } {
  if (measure(text, unit) <= room) return { kept: text, dropped: 0 };
  const points = Array.from(text);
  let used = 0;
  let count = 0;
  for (const point of points) {
    const size = measure(point, unit);
    if (used + size > Math.max(0, room)) break;
    used += size;
    count += 1;
  }
  return { kept: points.slice(0, count).join(""), dropped: points.length - count };
}

const number = new Intl.NumberFormat("en-US");

/** "19,500 / 20,000 bytes": shown once the field holds COUNTER_FROM of its limit. */
export function counterText(used: number, limit: TextLimit): string | null {
  if (used < limit.max * COUNTER_FROM) return null;
  return `${number.format(used)} / ${number.format(limit.max)} ${limit.unit}`;
}

export function shortenedText(dropped: number, limit: TextLimit): string {
  return `Pasted text was shortened by ${number.format(dropped)} character${dropped === 1 ? "" : "s"} to fit the limit of ${number.format(limit.max)} ${limit.unit}.`;
}
