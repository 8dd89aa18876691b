// What a diagnostics event may carry: only null, text, finite numbers and booleans.
import type { JsonValue } from "../types";

export function telemetryProperties(properties: Record<string, unknown>): Record<string, JsonValue> {
  const kept: Record<string, JsonValue> = {};
  for (const [key, value] of Object.entries(properties)) {
    if (value === null || typeof value === "string" || typeof value === "boolean" || (typeof value === "number" && Number.isFinite(value))) {
      kept[key] = value;
    }
  }
  return kept;
}
