// Reading members of a record's metadata, which the desktop keeps as any
// JSON the page once wrote: a member of another type reads as absent.
import type { JsonObject, JsonValue } from "../types";

/** The member as text; "" when absent or not a text. */
export function textOf(object: JsonObject, key: string): string {
  const value = object[key];
  return typeof value === "string" ? value : "";
}

/** The member's text entries; [] when absent or not a list. */
export function textsOf(object: JsonObject, key: string): string[] {
  const value = object[key];
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];
}

/** The member as a list of any JSON; [] when it is not a list. */
export function listOf(object: JsonObject, key: string): JsonValue[] {
  const value = object[key];
  return Array.isArray(value) ? value : [];
}

/** A set union that keeps the order of first appearance. */
export function union(first: readonly string[], ...more: string[]): string[] {
  return Array.from(new Set([...first, ...more]));
}

/** Whole code points: what the forms count as characters. */
export function characters(text: string): number {
  return Array.from(text).length;
}
