// The connector types the page offers, and how the record dialog's connector
// fields follow the chosen type. No DOM here.

export type ConnectorMethod = "oauth-browser" | "cli" | "api" | "managed" | "browser";

export interface ConnectorDefinition {
  type: string;
  category: string;
  icon: string;
  title: string;
  method: ConnectorMethod;
  reference: string;
  model: string | null;
  help: string;
}

/** The managed workspace service's own address. */
export const MANAGED_SERVICE_URL = "https://api.tovrin.app";
export const OPENAI_BASE_URL = "https://api.openai.com/v1";
export const GEMINI_BASE_URL = "https://generativelanguage.googleapis.com/v1beta/openai";
const LOCAL_CDP = "http://127.0.0.1:9222";

export const connectorDefinitions: readonly ConnectorDefinition[] = [
  {
    type: "google",
    category: "Application data",
    icon: "G",
    title: "Google Mail & Calendar",
    method: "oauth-browser",
    reference: LOCAL_CDP,
    model: null,
    help: "Uses the local Chrome debugging session. Open a signed-in Gmail, Calendar or Google page before testing.",
  },
  {
    type: "linkedin",
    category: "Application data",
    icon: "in",
    title: "LinkedIn",
    method: "oauth-browser",
    reference: LOCAL_CDP,
    model: null,
    help: "Uses the local Chrome debugging session. Open a signed-in LinkedIn page before testing.",
  },
  {
    type: "tovrin-cloud",
    category: "Application data",
    icon: "☁",
    title: "Tovrin managed workspace",
    method: "managed",
    reference: MANAGED_SERVICE_URL,
    model: null,
    help: "Stores the passwordless managed-session token only in the OS secure store. Recheck verifies the server-derived workspace identity before any migration upload.",
  },
  {
    type: "codex",
    category: "AI providers",
    icon: "⌘",
    title: "Codex CLI",
    method: "cli",
    reference: "",
    model: null,
    help: "Runs the locally installed Codex CLI version check. No API key is stored by Tovrin.",
  },
  {
    type: "claude",
    category: "AI providers",
    icon: "C",
    title: "Claude Desktop / CLI",
    method: "cli",
    reference: "",
    model: null,
    help: "Runs the locally installed Claude CLI version check. No API key is stored by Tovrin.",
  },
  {
    type: "openai",
    category: "AI providers",
    icon: "AI",
    title: "OpenAI / OpenRouter compatible",
    method: "api",
    reference: OPENAI_BASE_URL,
    model: "gpt-4.1-mini",
    help: "Stores the API key in the OS secure store and performs an authenticated models request.",
  },
  {
    type: "gemini",
    category: "AI providers",
    icon: "✦",
    title: "Google Gemini",
    method: "api",
    reference: GEMINI_BASE_URL,
    model: "gemini-2.5-flash",
    help: "Uses Gemini's OpenAI-compatible endpoint and stores the API key only in the OS secure store.",
  },
  {
    type: "browser",
    category: "Device & browser",
    icon: "◎",
    title: "Browser session",
    method: "browser",
    reference: LOCAL_CDP,
    model: null,
    help: "Restricted to a loopback Chrome CDP endpoint.",
  },
];

export const METHOD_LABELS: Readonly<Record<ConnectorMethod, string>> = {
  "oauth-browser": "Verified browser session",
  cli: "Local CLI",
  api: "API endpoint + secure key",
  managed: "Managed session",
  browser: "Local browser endpoint",
};

/** The definition of a type; an unknown type is a browser session. */
export function connectorDefinition(type: string): ConnectorDefinition {
  return connectorDefinitions.find((definition) => definition.type === type) ?? (connectorDefinitions[connectorDefinitions.length - 1] as ConnectorDefinition);
}

export interface ConnectorFields {
  method: ConnectorMethod;
  methodLabel: string;
  secretShown: boolean;
  modelShown: boolean;
  modelLabel: string;
  referenceDisabled: boolean;
  referenceLabel: string;
  subtitleLabel: string;
  help: string;
  reference: string;
  model: string;
  /** The title to set, when resetting. */
  title: string | null;
}

/**
 * The connector part of the record dialog for a type. `reset` is a change of
 * type: the type's defaults replace what the fields held.
 */
export function connectorFields(type: string, reset: boolean, current: { reference: string; model: string }): ConnectorFields {
  const definition = connectorDefinition(type);
  const method = definition.method;
  let reference = current.reference;
  if (reset || (reference === "" && definition.reference !== "")) reference = definition.reference;
  let model = current.model;
  if (definition.model !== null && (reset || model === "")) model = definition.model;
  else if (definition.model === null && reset) model = "";
  return {
    method,
    methodLabel: METHOD_LABELS[method],
    secretShown: method === "api" || method === "managed",
    modelShown: definition.category === "AI providers",
    modelLabel: method === "api" ? "Model" : "Model override (optional)",
    referenceDisabled: method === "cli",
    referenceLabel: method === "api" || method === "managed" ? "Service base URL" : method === "cli" ? "Local installation" : "Chrome debugging URL",
    subtitleLabel: type === "google" || type === "linkedin" ? "Verified account email" : "Connection label",
    help: definition.help,
    reference,
    model,
    title: reset ? definition.title : null,
  };
}
