import { describe, expect, it } from "vitest";
import { storedRecord } from "./fixtures";
import {
  applyConnectorDefaults,
  CONNECTOR_CATEGORIES,
  connectorDefinition,
  connectorDefinitions,
  connectorFieldRules,
  connectorMethodOf,
  connectorTypeTitle,
  firstEnabledOfType,
  firstReadyOfTypes,
  ANSWER_ENGINE_TYPES,
} from "../src/logic/connectors";
import type { WorkspaceRecord } from "../src/types";

function connector(id: string, type: string, status: string, enabled = true, metadata: Record<string, string> = {}): WorkspaceRecord {
  return storedRecord("connector", id, { title: id, subtitle: "", reference: "", status, enabled, metadata: { connectorType: type, ...metadata } });
}

describe("connector types", () => {
  it("lists the eight types in catalogue order, each in a known category with a method label", () => {
    expect(connectorDefinitions.map((definition) => definition.type)).toEqual(["google", "linkedin", "tovrin-cloud", "codex", "claude", "openai", "gemini", "browser"]);
    for (const definition of connectorDefinitions) {
      expect(CONNECTOR_CATEGORIES).toContain(definition.category);
      expect(connectorFieldRules(definition.type).methodLabel).not.toBe("");
    }
    expect(Object.isFrozen(connectorDefinitions)).toBe(true);
    expect(Object.isFrozen(connectorDefinitions[0])).toBe(true);
  });

  it("reads the browser-based types through the loopback debugging endpoint and the API types over HTTPS", () => {
    for (const type of ["google", "linkedin", "browser"]) expect(connectorDefinition(type).reference).toBe("http://127.0.0.1:9222");
    expect(new URL(connectorDefinition("openai").reference).pathname).toBe("/v1");
    expect(new URL(connectorDefinition("gemini").reference).pathname).toBe("/v1beta/openai");
    for (const type of ["openai", "gemini", "tovrin-cloud"]) expect(new URL(connectorDefinition(type).reference).protocol).toBe("https:");
    expect(connectorDefinition("openai").model).toBe("gpt-4.1-mini");
    expect(connectorDefinition("gemini").model).toBe("gemini-2.5-flash");
  });

  it("treats an unknown type as a browser session, titled by its own name", () => {
    expect(connectorDefinition("greenhouse").type).toBe("browser");
    expect(connectorTypeTitle("greenhouse")).toBe("greenhouse");
    expect(connectorTypeTitle("google")).toBe("Google Mail & Calendar");
    expect(connectorMethodOf(connector("a", "mystery", "configured"))).toBe("browser");
    expect(connectorMethodOf(connector("b", "openai", "configured", true, { method: "custom" }))).toBe("custom");
  });
});

describe("connector fields of the record dialog", () => {
  it.each([
    // type, secret, model, model label, reference disabled, reference label, subtitle label
    ["google", false, false, "Model override (optional)", false, "Chrome debugging URL", "Verified account email"],
    ["linkedin", false, false, "Model override (optional)", false, "Chrome debugging URL", "Verified account email"],
    ["tovrin-cloud", true, false, "Model override (optional)", false, "Service base URL", "Connection label"],
    ["codex", false, true, "Model override (optional)", true, "Local installation", "Connection label"],
    ["claude", false, true, "Model override (optional)", true, "Local installation", "Connection label"],
    ["openai", true, true, "Model", false, "Service base URL", "Connection label"],
    ["gemini", true, true, "Model", false, "Service base URL", "Connection label"],
    ["browser", false, false, "Model override (optional)", false, "Chrome debugging URL", "Connection label"],
  ] as const)("%s", (type, secret, model, modelLabel, referenceDisabled, referenceLabel, subtitleLabel) => {
    const rules = connectorFieldRules(type);
    expect(rules).toMatchObject({ showSecret: secret, showModel: model, referenceDisabled, referenceLabel, subtitleLabel });
    if (model) expect(rules.modelLabel).toBe(modelLabel);
  });

  it("resets title, reference and model to the chosen type, and fills only empty fields when opening", () => {
    const typed = { title: "Mine", reference: "https://proxy.example/v1", model: "custom-model" };
    expect(applyConnectorDefaults("codex", typed, true)).toEqual({ title: "Codex CLI", reference: "", model: "" });
    expect(applyConnectorDefaults("openai", typed, true)).toEqual({
      title: "OpenAI / OpenRouter compatible",
      reference: "https://api.openai.com/v1",
      model: "gpt-4.1-mini",
    });
    expect(applyConnectorDefaults("openai", typed, false)).toEqual(typed);
    expect(applyConnectorDefaults("gemini", { title: "G", reference: "", model: "" }, false)).toEqual({
      title: "G",
      reference: "https://generativelanguage.googleapis.com/v1beta/openai",
      model: "gemini-2.5-flash",
    });
    // A type without a default model keeps a typed override when the dialog opens.
    expect(applyConnectorDefaults("claude", { title: "C", reference: "", model: "opus" }, false).model).toBe("opus");
  });
});

describe("connector lookups", () => {
  const records = [connector("g-off", "google", "connected", false), connector("g-err", "google", "error"), connector("oa", "openai", "connected"), connector("cx", "codex", "configured")];

  it("finds the first enabled record of a type whatever its status, and ready ones only when connected", () => {
    expect(firstEnabledOfType(records, "google")?.id).toBe("g-err");
    expect(firstEnabledOfType(records, "linkedin")).toBeNull();
    expect(firstReadyOfTypes(records, ["google", "linkedin"])).toBeNull();
    expect(firstReadyOfTypes(records, ANSWER_ENGINE_TYPES)?.id).toBe("oa");
    expect(firstReadyOfTypes(records, ["codex", "claude"])).toBeNull();
  });
});
