// The connector types the page offers, their connection methods and the
// groups the career views read them by. No DOM here.
import { metadataOf, type WorkspaceRecord } from "../types";
import { connectorReady } from "./records";

type ConnectorMethod = "oauth-browser" | "cli" | "api" | "managed" | "browser";

type ConnectorCategory = "Application data" | "AI providers" | "Device & browser";

export interface ConnectorDefinition {
  type: string;
  category: ConnectorCategory;
  icon: string;
  title: string;
  method: ConnectorMethod;
  /** The reference a new record of the type starts with; empty for none. */
  reference: string;
  /** The model a new record starts with; empty for none. */
  model: string;
  help: string;
}

/** Set at bundle time from the application's identity (ui/identity.mjs). */
declare const __TOVRIN_MANAGED_BROWSER__: string;
// The managed browser's debugging endpoint, as the desktop starts it.
export const LOCAL_CDP_URL: string = __TOVRIN_MANAGED_BROWSER__;

const BROWSER: ConnectorDefinition = {
  type: "browser",
  category: "Device & browser",
  icon: "◎",
  title: "Browser session",
  method: "browser",
  reference: LOCAL_CDP_URL,
  model: "",
  help: "Restricted to a loopback Chrome CDP endpoint.",
};

/** Every connector type, in the order the catalogue and the type choice list them. */
export const connectorDefinitions: readonly Readonly<ConnectorDefinition>[] = Object.freeze(
  (
    [
      {
        type: "google",
        category: "Application data",
        icon: "G",
        title: "Google Mail & Calendar",
        method: "oauth-browser",
        reference: LOCAL_CDP_URL,
        model: "",
        help: "Uses the local Chrome debugging session. Open a signed-in Gmail, Calendar or Google page before testing.",
      },
      {
        type: "linkedin",
        category: "Application data",
        icon: "in",
        title: "LinkedIn",
        method: "oauth-browser",
        reference: LOCAL_CDP_URL,
        model: "",
        help: "Uses the local Chrome debugging session. Open a signed-in LinkedIn page before testing.",
      },
      {
        type: "tovrin-cloud",
        category: "Application data",
        icon: "☁",
        title: "Tovrin managed workspace",
        method: "managed",
        reference: "https://workspace.tovrin.app",
        model: "",
        help: "Stores the passwordless managed-session token only in the OS secure store. Recheck verifies the server-derived workspace identity before any migration upload.",
      },
      {
        type: "codex",
        category: "AI providers",
        icon: "⌘",
        title: "Codex CLI",
        method: "cli",
        reference: "",
        model: "",
        help: "Runs the locally installed Codex CLI version check. No API key is stored by Tovrin.",
      },
      {
        type: "claude",
        category: "AI providers",
        icon: "C",
        title: "Claude Desktop / CLI",
        method: "cli",
        reference: "",
        model: "",
        help: "Runs the locally installed Claude CLI version check. No API key is stored by Tovrin.",
      },
      {
        type: "openai",
        category: "AI providers",
        icon: "AI",
        title: "OpenAI / OpenRouter compatible",
        method: "api",
        reference: "https://api.openai.com/v1",
        model: "gpt-4.1-mini",
        help: "Stores the API key in the OS secure store and performs an authenticated models request.",
      },
      {
        type: "gemini",
        category: "AI providers",
        icon: "✦",
        title: "Google Gemini",
        method: "api",
        reference: "https://generativelanguage.googleapis.com/v1beta/openai",
        model: "gemini-2.5-flash",
        help: "Uses Gemini's OpenAI-compatible endpoint and stores the API key only in the OS secure store.",
      },
      BROWSER,
    ] satisfies ConnectorDefinition[]
  ).map((definition) => Object.freeze(definition)),
);

/** The catalogue's sections, in order. */
export const CONNECTOR_CATEGORIES: readonly ConnectorCategory[] = ["Application data", "AI providers", "Device & browser"];

const CONNECTOR_METHOD_LABELS: Readonly<Record<ConnectorMethod, string>> = Object.freeze({
  "oauth-browser": "Verified browser session",
  cli: "Local CLI",
  api: "API endpoint + secure key",
  managed: "Managed session",
  browser: "Local browser endpoint",
});

/** Types whose records carry application data a career sync reads. */
export const APPLICATION_DATA_TYPES: readonly string[] = ["google", "linkedin"];
/** Types that answer questions: the career assistant, live suggestions, the sync's organizer. */
export const ANSWER_ENGINE_TYPES: readonly string[] = ["codex", "claude", "openai", "gemini"];

const BY_TYPE: ReadonlyMap<string, ConnectorDefinition> = new Map(connectorDefinitions.map((definition) => [definition.type, definition]));

/** True when the text names one of the connector types. */
export function isConnectorType(type: string): boolean {
  return BY_TYPE.has(type);
}

/** The definition of a type; an unknown type is a browser session. */
export function connectorDefinition(type: string): ConnectorDefinition {
  return BY_TYPE.get(type) ?? BROWSER;
}

/** The title of a known type; the type itself otherwise. */
export function connectorTypeTitle(type: string): string {
  return BY_TYPE.get(type)?.title ?? type;
}

/** The stored `connectorType` of a connector record; empty when it has none. */
export function connectorTypeOf(record: WorkspaceRecord): string {
  const type = metadataOf(record)["connectorType"];
  return typeof type === "string" ? type : "";
}

/** The method a record is tested with: its stored method, else its type's. */
export function connectorMethodOf(record: WorkspaceRecord): string {
  const method = metadataOf(record)["method"];
  return typeof method === "string" && method !== "" ? method : connectorDefinition(connectorTypeOf(record)).method;
}

/** The secret field is offered only where a secret is what signs the connector in. */
function methodTakesSecret(method: string): boolean {
  return method === "api" || method === "managed";
}

interface ConnectorFieldRules {
  method: ConnectorMethod;
  methodLabel: string;
  showSecret: boolean;
  showModel: boolean;
  modelLabel: string;
  referenceDisabled: boolean;
  referenceLabel: string;
  subtitleLabel: string;
  help: string;
}

/** How the record dialog shows a connector of the type. */
export function connectorFieldRules(type: string): ConnectorFieldRules {
  const definition = connectorDefinition(type);
  const { method } = definition;
  return {
    method,
    methodLabel: CONNECTOR_METHOD_LABELS[method],
    showSecret: methodTakesSecret(method),
    showModel: definition.category === "AI providers",
    modelLabel: method === "api" ? "Model" : "Model override (optional)",
    referenceDisabled: method === "cli",
    referenceLabel: method === "api" || method === "managed" ? "Service base URL" : method === "cli" ? "Local installation" : "Chrome debugging URL",
    subtitleLabel: definition.type === "google" || definition.type === "linkedin" ? "Verified account email" : "Connection label",
    help: definition.help,
  };
}

interface ConnectorFieldValues {
  title: string;
  reference: string;
  model: string;
}

/**
 * The title, reference and model after choosing the type: a reset (another
 * type chosen) takes the type's defaults; opening the dialog only fills the
 * fields left empty.
 */
export function applyConnectorDefaults(type: string, values: ConnectorFieldValues, reset: boolean): ConnectorFieldValues {
  const definition = connectorDefinition(type);
  let { title, reference, model } = values;
  if (reset || (reference === "" && definition.reference !== "")) reference = definition.reference;
  if (definition.model !== "" && (reset || model === "")) model = definition.model;
  else if (reset && definition.model === "") model = "";
  if (reset) title = definition.title;
  return { title, reference, model };
}

/** The connector records of a type, in the loaded order. */
export function connectorsOfType(connectors: readonly WorkspaceRecord[], type: string): WorkspaceRecord[] {
  return connectors.filter((record) => connectorTypeOf(record) === type);
}

/** The first ready connector of any of the types, in the loaded order. */
export function firstReadyOfTypes(connectors: readonly WorkspaceRecord[], types: readonly string[]): WorkspaceRecord | null {
  return connectors.find((record) => connectorReady(record) && types.includes(connectorTypeOf(record))) ?? null;
}

/** The first enabled connector of the type, whatever its status. */
export function firstEnabledOfType(connectors: readonly WorkspaceRecord[], type: string): WorkspaceRecord | null {
  return connectors.find((record) => record.enabled && connectorTypeOf(record) === type) ?? null;
}

/** A ready connector of some type in the list exists. */
export function anyReady(connectors: readonly WorkspaceRecord[], types: readonly string[]): boolean {
  return firstReadyOfTypes(connectors, types) !== null;
}
