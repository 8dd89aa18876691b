// Diagnostics events to the managed workspace service, only when the user
// turned diagnostics on and a managed connector is ready. Never interrupts.
import { managedConnector } from "../logic/records";
import { randomUuid } from "../logic/uuid";
import { state } from "../state";
import type { JsonValue } from "../types";
import { invoke } from "./context";

export function telemetryProperties(properties: Record<string, unknown>): Record<string, JsonValue> {
  const kept: Record<string, JsonValue> = {};
  for (const [key, value] of Object.entries(properties)) {
    if (value === null || typeof value === "string" || typeof value === "boolean" || (typeof value === "number" && Number.isFinite(value))) {
      kept[key] = value;
    }
  }
  return kept;
}

export function emitTelemetry(eventName: string, properties: Record<string, unknown> = {}): void {
  if (!invoke || state.settings?.telemetryEnabled !== true) return;
  const connector = managedConnector(state.records.connector);
  if (!connector) return;
  invoke("record_managed_analytics_event", {
    baseUrl: connector.reference,
    connectorId: connector.id,
    idempotencyKey: randomUuid(),
    eventName,
    surface: "desktop",
    properties: telemetryProperties(properties),
  }).catch(() => undefined);
}
