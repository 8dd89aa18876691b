// Diagnostics events to the managed workspace service, only when the user
// turned diagnostics on and a managed connector is ready. Never interrupts.
import { managedConnector } from "../logic/records";
import { randomUuid } from "../logic/uuid";
import { telemetryProperties } from "../logic/telemetry";
import { invoke } from "./context";
import { workspace } from "./workspace";

export function emitTelemetry(eventName: string, properties: Record<string, unknown> = {}): void {
  if (!invoke || workspace.settings?.telemetryEnabled !== true) return;
  const connector = managedConnector(workspace.records.connector);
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
