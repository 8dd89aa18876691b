// The connector part of the record dialog follows the chosen type.
import { connectorFields } from "../../logic/connectors";
import { byId, option } from "../../shell/dom";
import { provideHook } from "../../shell/registry";

const input = (id: string) => byId<HTMLInputElement>(id);

/** Applies the chosen type's rules; `reset` when the type was just changed. */
export function syncConnectorFields(reset: boolean): void {
  const type = byId<HTMLSelectElement>("connector-type").value;
  const fields = connectorFields(type, reset, { reference: input("record-reference").value, model: input("connector-model").value });
  const method = byId<HTMLSelectElement>("connector-method");
  method.replaceChildren(option(fields.method, fields.methodLabel, true));
  method.disabled = true;
  byId("connector-secret-field").hidden = !fields.secretShown;
  byId("connector-model-field").hidden = !fields.modelShown;
  byId("connector-model-label").textContent = fields.modelLabel;
  const reference = input("record-reference");
  reference.disabled = fields.referenceDisabled;
  reference.value = fields.reference;
  byId("record-reference-label").textContent = fields.referenceLabel;
  byId("record-subtitle-label").textContent = fields.subtitleLabel;
  byId("connector-help").textContent = fields.help;
  input("connector-model").value = fields.model;
  if (fields.title !== null) input("record-title").value = fields.title;
}

byId("connector-type").addEventListener("change", () => syncConnectorFields(true));
provideHook("syncConnectorFields", syncConnectorFields);
