// Help articles, support tickets, the managed migration card and the career
// assistant's answers. No DOM here.
import { isObject, type JsonObject, type ProfileSettingsInput, type WorkspaceRecord, type WorkspaceRecordInput } from "../types";
import { recordInput } from "./records";

const faqArticles: ReadonlyArray<{ title: string; text: string }> = [
  {
    title: "How does sync work?",
    text: "Tovrin reads career-related Gmail/Calendar and LinkedIn data through your approved local browser session, then your chosen AI normalizes it. Lookback is capped at 30 days.",
  },
  {
    title: "Will sync delete my records?",
    text: "No. Removing source email or LinkedIn data only prevents future updates. Tovrin keeps its encrypted local record until you archive it.",
  },
  {
    title: "Why is an item Pending sync review?",
    text: "The source was incomplete or AI confidence was below 65%. Complete the missing fields and confirm it, or archive it.",
  },
  {
    title: "Which AI does Tovrin use?",
    text: "Only the provider you connect: Codex, Claude, OpenAI/OpenRouter-compatible or Gemini. Tovrin does not ship its own AI model.",
  },
  {
    title: "When does daily sync run?",
    text: "At the selected local time while Tovrin is open. If it was closed, Tovrin catches up after the next launch.",
  },
  {
    title: "Speech models",
    text: "Live transcription runs a speech model on this computer. Tovrin offers tiny.en (75 MiB, the fastest), base.en (142 MiB) and small.en (466 MiB, the most accurate and the slowest). Each is published as one file, ggml-tiny.en.bin, ggml-base.en.bin or ggml-small.en.bin, at https://huggingface.co/ggerganov/whisper.cpp (Files). The Speech models card of the device runtime downloads the file you choose, checks it and puts it in place, or adds a file you already have; or put the file in the models folder, ~/.local/share/org.tovrin.desktop/models ($XDG_DATA_HOME/org.tovrin.desktop/models when that is set); Tovrin creates the folder at the first live session, and picks the model in the device runtime settings.",
  },
  {
    title: "Where is my data?",
    text: "Applications, interviews, plans and receipts are stored in encrypted SQLite on this device; the key is held in the OS secure store.",
  },
];

export function filterFaq(query: string): Array<{ title: string; text: string }> {
  const wanted = query.trim().toLowerCase();
  return faqArticles.filter((article) => `${article.title} ${article.text}`.toLowerCase().includes(wanted));
}

export const SUPPORT_TOPICS = ["Account & connectors", "Applications & sync", "Interviews & assessments", "Billing & license", "Bug report"] as const;

/** The category a support topic is sent under. */
export function supportCategory(topic: string): string {
  if (topic.includes("Billing")) return "billing";
  if (topic.includes("Account")) return "account";
  // Bug reports, applications and interviews, and anything else.
  return "product";
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

/** A UUID of version 1 to 5 in the standard form, either case. */
export function isWorkspaceUuid(text: string): boolean {
  return UUID.test(text.trim());
}

/** The settings as the form holds them; empty alias fields are left out. */
export function settingsInput(name: string, primaryEmail: string, aliases: readonly string[], telemetry: boolean): ProfileSettingsInput {
  return { profileName: name, primaryEmail, emailAliases: aliases.filter((alias) => alias !== ""), telemetryEnabled: telemetry };
}

/** A support ticket as first saved: a local receipt awaiting delivery. */
export function supportTicketInput(topic: string, message: string): WorkspaceRecordInput {
  return {
    id: null,
    kind: "support_ticket",
    title: topic,
    subtitle: "Pending verified support delivery",
    status: "open",
    dueAt: null,
    reference: "Local support queue",
    tags: ["support", "pending-delivery"],
    notes: message,
    metadata: { createdFrom: "help", deliveryState: "local-only", category: supportCategory(topic) },
    enabled: true,
  };
}

interface SupportReceipt {
  id: string;
  status: string;
  createdAt: string;
}

export function readSupportReceipt(value: unknown): SupportReceipt | null {
  if (!isObject(value)) return null;
  const { id, status, createdAt } = value;
  if (typeof id !== "string" || id === "" || typeof status !== "string" || typeof createdAt !== "string") return null;
  return { id, status, createdAt };
}

/** The saved ticket once the managed service has it. */
export function deliveredTicketInput(saved: WorkspaceRecord, receipt: SupportReceipt): WorkspaceRecordInput {
  const metadata: JsonObject = isObject(saved.metadata) ? saved.metadata : {};
  return recordInput(saved, {
    subtitle: "Delivered to Tovrin support",
    status: "submitted",
    reference: receipt.id,
    tags: ["support", "delivered"],
    metadata: { ...metadata, deliveryState: "delivered", remoteTicketId: receipt.id, deliveredAt: receipt.createdAt },
  });
}

/** The first eight characters of an id, upper case, as tickets are named. */
export function ticketLabel(id: string): string {
  return Array.from(id).slice(0, 8).join("").toUpperCase();
}

export interface MigrationStatus {
  migrationId: string;
  workspaceId: string;
  phase: string;
  recordCount: number;
  pendingEnvelopes: number;
  createdAt: string;
}

/** A migration status from an answer; null for none or any other shape. */
export function readMigrationStatus(value: unknown): MigrationStatus | null {
  if (!isObject(value)) return null;
  const { migrationId, workspaceId, phase, recordCount, pendingEnvelopes, createdAt } = value;
  if (typeof migrationId !== "string" || typeof workspaceId !== "string" || typeof phase !== "string") return null;
  if (typeof recordCount !== "number" || typeof pendingEnvelopes !== "number" || typeof createdAt !== "string") return null;
  return { migrationId, workspaceId, phase, recordCount, pendingEnvelopes, createdAt };
}

const PHASES = ["prepared", "local_export_verified", "cloud_roundtrip_verified", "rolled_back"];

interface MigrationCard {
  badge: string;
  /** A class name: "connected", a known phase, or "local". */
  badgeStyle: string;
  line: string;
  workspaceId: string | null;
  uploadShown: boolean;
  uploadTitle: string;
  rollbackShown: boolean;
}

export function migrationCard(status: MigrationStatus | null, managedReady: boolean, format: (date: string) => string): MigrationCard {
  const uploadTitle = managedReady ? "Upload through the verified managed workspace connector" : "Connect and verify Tovrin managed workspace first";
  if (!status) {
    return { badge: "local only", badgeStyle: "local", line: "No managed migration has been prepared on this device.", workspaceId: null, uploadShown: false, uploadTitle, rollbackShown: false };
  }
  return {
    badge: status.phase.replace(/_/g, " "),
    badgeStyle: status.phase === "local_export_verified" ? "connected" : PHASES.includes(status.phase) ? status.phase : "local",
    line: `${status.recordCount} records · ${status.pendingEnvelopes} encrypted envelopes pending · prepared ${format(status.createdAt)}`,
    workspaceId: status.workspaceId,
    uploadShown: managedReady && status.phase === "local_export_verified",
    uploadTitle,
    rollbackShown: status.phase !== "rolled_back",
  };
}

export interface AssistantAction {
  type: "open" | "sync";
  target: string;
  label: string;
}

const OPEN_TARGETS = ["career", "reports", "apply", "assess", "interview", "view", "connectors"];

function allowedAction(value: unknown): value is AssistantAction {
  if (!isObject(value)) return false;
  const { type, target, label } = value;
  if (typeof label !== "string" || label.trim() === "" || typeof target !== "string") return false;
  return (type === "open" && OPEN_TARGETS.includes(target)) || (type === "sync" && target === "career");
}

/** The assistant's answer with only the actions the page may offer, three at most. */
export function readAssistantResponse(value: unknown): { answer: string; actions: AssistantAction[] } {
  if (!isObject(value)) return { answer: "", actions: [] };
  const answer = typeof value["answer"] === "string" ? value["answer"] : "";
  const offered: unknown[] = Array.isArray(value["actions"]) ? value["actions"] : [];
  const actions = offered.filter(allowedAction).slice(0, 3);
  return { answer, actions: actions.map(({ type, target, label }) => ({ type, target, label })) };
}

type AssistantStep = { kind: "sync" } | { kind: "view"; view: string; product: string } | { kind: "product"; product: string };

const PRODUCT_KEYS = ["career", "apply", "assess", "interview", "view"];

/** Where an offered action leads. */
export function assistantStep(action: AssistantAction): AssistantStep {
  if (action.type === "sync") return { kind: "sync" };
  if (action.target === "reports") return { kind: "view", view: "reports", product: "career" };
  if (action.target === "connectors") return { kind: "view", view: "connectors", product: "apply" };
  if (PRODUCT_KEYS.includes(action.target)) return { kind: "product", product: action.target };
  return { kind: "view", view: action.target, product: "career" };
}
