// The connector part of the record dialog follows the chosen type.
import { applyConnectorDefaults, connectorFieldRules } from "../../logic/connectors";
import { byId, option } from "../../shell/dom";
import { provideHook } from "../../shell/registry";

const input = (id: string) => byId<HTMLInputElement>(id);

/** Applies the chosen type's rules; `reset` when the type was just changed. */
export function syncConnectorFields(reset: boolean): void {
  const type = byId<HTMLSelectElement>("connector-type").value;
  const rules = connectorFieldRules(type);
  const method = byId<HTMLSelectElement>("connector-method");
  method.replaceChildren(option(rules.method, rules.methodLabel, true));
  method.disabled = true;
  byId("connector-secret-field").hidden = !rules.showSecret;
  byId("connector-model-field").hidden = !rules.showModel;
  byId("connector-model-label").textContent = rules.modelLabel;
  const reference = input("record-reference");
  reference.disabled = rules.referenceDisabled;
  byId("record-reference-label").textContent = rules.referenceLabel;
  byId("record-subtitle-label").textContent = rules.subtitleLabel;
  byId("connector-help").textContent = rules.help;
  const values = applyConnectorDefaults(type, { title: input("record-title").value, reference: reference.value, model: input("connector-model").value }, reset);
  input("record-title").value = values.title;
  reference.value = values.reference;
  input("connector-model").value = values.model;
}

byId("connector-type").addEventListener("change", () => syncConnectorFields(true));
provideHook("syncConnectorFields", syncConnectorFields);
