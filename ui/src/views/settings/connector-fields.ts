// The connector part of the record dialog follows the chosen type.
import { applyConnectorDefaults, connectorFieldRules } from "../../logic/connectors";
import { byId, option } from "../../shell/dom";
import { provideHook } from "../../shell/registry";

const input = (id: string) => byId<HTMLInputElement>(id);

/** Applies the chosen type's rules; `reset` when the type was just changed. */
export function syncConnectorFields(reset: boolean): void {
  const type = byId<HTMLSelectElement>("connector-type").value;
  const fields = connectorFieldRules(type);
  const values = applyConnectorDefaults(type, { title: input("record-title").value, reference: input("record-reference").value, model: input("connector-model").value }, reset);
  const method = byId<HTMLSelectElement>("connector-method");
  method.replaceChildren(option(fields.method, fields.methodLabel, true));
  method.disabled = true;
  byId("connector-secret-field").hidden = !fields.showSecret;
  byId("connector-model-field").hidden = !fields.showModel;
  byId("connector-model-label").textContent = fields.modelLabel;
  const reference = input("record-reference");
  reference.disabled = fields.referenceDisabled;
  reference.value = values.reference;
  byId("record-reference-label").textContent = fields.referenceLabel;
  byId("record-subtitle-label").textContent = fields.subtitleLabel;
  byId("connector-help").textContent = fields.help;
  input("connector-model").value = values.model;
  input("record-title").value = values.title;
}

byId("connector-type").addEventListener("change", () => syncConnectorFields(true));
provideHook("syncConnectorFields", syncConnectorFields);
