// The seven fixed automations: their definitions, the record each is kept
// in, whether its connectors are ready and where its workflow opens. No DOM.
import { metadataOf, type JsonObject, type WorkspaceRecord, type WorkspaceRecordInput } from "../types";
import { ANSWER_ENGINE_TYPES, anyReady, connectorTypeTitle } from "./connectors";
import type { ProductKey, ViewKey } from "./navigation";

type AutomationArea = "Applications" | "Interviews" | "Readiness";
export const AUTOMATION_AREAS: readonly string[] = ["All", "Applications", "Readiness", "Interviews"];

export interface FixedAutomation {
  type: string;
  area: AutomationArea;
  icon: string;
  title: string;
  schedule: string;
  connectors: readonly string[];
  detail: string;
  approval: string;
  paths: readonly string[];
}

export const fixedAutomationDefinitions: readonly FixedAutomation[] = Object.freeze(
  (
    [
      {
        type: "connectorSync",
        area: "Applications",
        icon: "↻",
        title: "Career data sync",
        schedule: "Daily",
        connectors: ["google", "linkedin"],
        detail: "Read Gmail, Calendar and LinkedIn for applications, status changes, assessments and interview invitations.",
        approval: "Read-only; incomplete items stay pending review.",
        paths: [],
      },
      {
        type: "applicationResearch",
        area: "Applications",
        icon: "⌕",
        title: "Five-path opportunity research",
        schedule: "Manual batch",
        connectors: ["linkedin", "google", "browser"],
        detail: "Research LinkedIn jobs/posts, direct email leads, authoritative job platforms and funded companies, VC/angel portfolios, and staffing partners.",
        approval: "Research and deduplicate only; never submits.",
        paths: [
          "LinkedIn: targeted contacts, jobs, fresh hiring posts",
          "Verified personalised email prospects",
          "Direct ATS, funded-company and remote-platform research",
          "VC, angel and investor portfolio networks",
          "Staffing and executive-recruitment partners",
        ],
      },
      {
        type: "applicationExecution",
        area: "Applications",
        icon: "✓",
        title: "Reviewed application execution",
        schedule: "Reviewed queue",
        connectors: ["browser", "google", "linkedin"],
        detail: "Prepare qualified targets, recheck duplicates, inspect the authoritative form and execute only approved targets.",
        approval: "Target-specific approval; unknown legal facts stop for review; only authoritative receipts count.",
        paths: [],
      },
      {
        type: "applicationFollowUp",
        area: "Applications",
        icon: "⇒",
        title: "Follow-up and response monitor",
        schedule: "Daily",
        connectors: ["google", "linkedin"],
        detail: "Surface replies, rejections, assessments, interview requests and measured follow-up dates without sending unsolicited messages.",
        approval: "Draft and notify; external sends require explicit approval.",
        paths: [],
      },
      {
        type: "interviewPreparation",
        area: "Interviews",
        icon: "◎",
        title: "Interview preparation reminders",
        schedule: "24h, 60m, 10m",
        connectors: ["google"],
        detail: "Create bounded reminders, verify meeting context, check required documents and run the device readiness checklist.",
        approval: "Scheduling and preparation only.",
        paths: [],
      },
      {
        type: "interviewLiveCompanion",
        area: "Interviews",
        icon: "◉",
        title: "Permitted live interview companion",
        schedule: "Session only",
        connectors: ["codex", "claude", "openai", "gemini", "browser"],
        detail: "Capture speakers, transcribe, suggest concise answers and optionally type into the browser when the session explicitly permits assistance.",
        approval: "Assistance permission is mandatory; submit/click remains independently gated.",
        paths: [],
      },
      {
        type: "assessmentDeadline",
        area: "Readiness",
        icon: "▣",
        title: "Assessment deadline and preparation",
        schedule: "24h, 60m",
        connectors: ["google"],
        detail: "Track due dates, create preparation checkpoints, test the environment and remind the user before the permitted assessment window.",
        approval: "Preparation only; no automated completion of third-party assessments.",
        paths: [],
      },
    ] satisfies FixedAutomation[]
  ).map((definition) => Object.freeze(definition)),
);

export const fixedAutomationTypes: ReadonlySet<string> = new Set(fixedAutomationDefinitions.map((definition) => definition.type));

export function fixedAutomation(type: string): FixedAutomation | null {
  return fixedAutomationDefinitions.find((definition) => definition.type === type) ?? null;
}

/** The stored record of a fixed automation: the first automation record of its type. */
export function storedAutomation(automations: readonly WorkspaceRecord[], type: string): WorkspaceRecord | null {
  return automations.find((record) => metadataOf(record)["automationType"] === type) ?? null;
}

/**
 * The input that saves a fixed automation on or off. The stored metadata is
 * kept whole: the career sync writes its options into the same record.
 */
export function automationRecord(definition: FixedAutomation, stored: WorkspaceRecord | null, enabled: boolean): WorkspaceRecordInput {
  const metadata: JsonObject = {
    ...metadataOf(stored),
    automationType: definition.type,
    fixedDefinition: true,
    scheduleLabel: definition.schedule,
    connectors: [...definition.connectors],
    paths: [...definition.paths],
  };
  return {
    id: stored?.id ?? null,
    kind: "automation",
    title: definition.title,
    subtitle: `${definition.area} · ${definition.schedule}`,
    status: enabled ? "active" : "paused",
    dueAt: stored?.dueAt ?? null,
    reference: "Tovrin fixed automation catalogue",
    tags: ["fixed-automation", definition.area.toLowerCase(), definition.type],
    notes: `${definition.detail}\n\nBoundary: ${definition.approval}`,
    metadata,
    enabled,
  };
}

function mark(ready: boolean): string {
  return ready ? "✓" : "!";
}

/** Whether the services an automation needs are ready, and the line that says which. */
export function automationConnectorState(definition: FixedAutomation, connectors: readonly WorkspaceRecord[], interviewCapture: boolean): { ready: boolean; detail: string } {
  const engine = anyReady(connectors, ANSWER_ENGINE_TYPES);
  if (definition.type === "connectorSync") {
    const data = anyReady(connectors, ["google", "linkedin"]);
    return { ready: data && engine, detail: `${mark(data)} Gmail/LinkedIn · ${mark(engine)} AI organizer` };
  }
  if (definition.type === "interviewLiveCompanion") {
    return { ready: engine && interviewCapture, detail: `${mark(engine)} AI provider · ${mark(interviewCapture)} desktop capture` };
  }
  const required = definition.connectors.filter((type) => !ANSWER_ENGINE_TYPES.includes(type));
  if (required.length === 0) return { ready: true, detail: "No connector required" };
  const states = required.map((type) => [type, anyReady(connectors, [type])] as const);
  return {
    ready: states.some(([, ready]) => ready),
    detail: states.map(([type, ready]) => `${mark(ready)} ${connectorTypeTitle(type)}`).join(" · "),
  };
}

/** The definitions of an area ("All" for every one) that match a search text. */
export function filterAutomations(area: string, query: string): FixedAutomation[] {
  const needle = query.trim().toLowerCase();
  return fixedAutomationDefinitions.filter(
    (definition) => (area === "All" || definition.area === area) && `${definition.title} ${definition.detail} ${definition.paths.join(" ")}`.toLowerCase().includes(needle),
  );
}

/** Where an automation's workflow opens: [view, product]; null for an unknown type. */
export function automationWorkflow(type: string): [ViewKey, ProductKey] | null {
  switch (type) {
    case "applicationResearch":
    case "applicationExecution":
      return ["campaigns", "apply"];
    case "applicationFollowUp":
      return ["apply", "apply"];
    case "connectorSync":
      return ["career", "career"];
    case "interviewPreparation":
      return ["schedule", "interview"];
    case "interviewLiveCompanion":
      return ["runtime", "interview"];
    case "assessmentDeadline":
      return ["assess", "assess"];
    default:
      return null;
  }
}
