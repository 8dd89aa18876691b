// Assessments: the setup choices, the practice providers, and the record a
// validated setup is kept as. No DOM here.
import type { NormalizedAssessmentSetup } from "../application-types";
import { metadataOf, type WorkspaceRecord, type WorkspaceRecordInput } from "../types";
import { fromLocalInput } from "./text";

export const ASSESSMENT_MODES: ReadonlyArray<[string, string]> = [
  ["practice", "Public practice / sample"],
  ["employer", "Employer assessment"],
];
export const ASSISTANCE_POLICIES: ReadonlyArray<[string, string]> = [
  ["unknown", "Rules unknown — preflight only"],
  ["explicitly_permitted", "Assistance explicitly permitted"],
  ["not_permitted", "Assistance not permitted"],
  ["practice", "Practice environment — permission not verified"],
];
export const PROCTORING_CHOICES: ReadonlyArray<[string, string]> = [
  ["none", "No proctoring"],
  ["unknown", "Unknown"],
  ["browser_secure", "Secure browser"],
  ["webcam", "Webcam / screen proctoring"],
  ["desktop_app", "Desktop assessment app"],
];

export interface PracticeProvider {
  key: string;
  label: string;
  detail: string;
  /** The provider's official public practice page; always HTTPS. */
  url: string;
}

// The same pages the desktop's assessment rules know these providers by.
export const assessmentPracticeProviders: readonly PracticeProvider[] = Object.freeze([
  { key: "hackerrank", label: "HackerRank", detail: "30-minute sample test · 3 questions", url: "https://www.hackerrank.com/domains/algorithms" },
  { key: "hackerearth", label: "HackerEarth", detail: "Public practice environment", url: "https://www.hackerearth.com/practice/" },
  { key: "codesignal", label: "CodeSignal", detail: "Official assessment practice", url: "https://app.codesignal.com/arcade" },
  { key: "codility", label: "Codility", detail: "30-minute official demo", url: "https://app.codility.com/programmers/" },
  { key: "codewars", label: "Codewars", detail: "Open coding kata practice", url: "https://www.codewars.com/kata" },
]);

/** The mark of a practice card: the label's first two letters in upper case. */
export function providerMark(label: string): string {
  return Array.from(label).slice(0, 2).join("").toUpperCase();
}

/** The record a validated setup is saved as; the deadline is the form's local date-time. */
export function assessmentRecordInput(setup: NormalizedAssessmentSetup, deadline: string): WorkspaceRecordInput {
  return {
    id: null,
    kind: "assessment",
    title: setup.title,
    subtitle: setup.role,
    status: "scheduled",
    dueAt: fromLocalInput(deadline),
    reference: setup.sanitizedUrl,
    tags: [setup.provider, setup.mode, "metadata-only"],
    notes: "Assessment content is intentionally not stored.",
    metadata: {
      provider: setup.provider,
      providerLabel: setup.providerLabel,
      mode: setup.mode,
      assistancePolicy: setup.assistancePolicy,
      proctoring: setup.proctoring,
      durationMinutes: setup.durationMinutes,
      assistanceAllowed: setup.assistanceAllowed,
      executionMode: setup.executionMode,
      privacyMode: setup.privacyMode,
    },
    enabled: true,
  };
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The provider label of an assessment record. */
export function assessmentProviderLabel(record: WorkspaceRecord): string {
  const metadata = metadataOf(record);
  return text(metadata["providerLabel"]) || text(metadata["provider"]) || "Assessment";
}

/** The facts line of an assessment card, empty ones left out. */
export function assessmentFacts(record: WorkspaceRecord, formatDue: (text: string) => string): string[] {
  const metadata = metadataOf(record);
  const duration = metadata["durationMinutes"];
  return [
    text(metadata["mode"]),
    text(metadata["proctoring"]).replace(/_/g, " "),
    `${typeof duration === "number" ? duration : "—"} min`,
    record.dueAt ? formatDue(record.dueAt) : "No deadline",
  ].filter((fact) => fact !== "");
}

export function assistanceAllowed(record: WorkspaceRecord): boolean {
  return metadataOf(record)["assistanceAllowed"] === true;
}

/** Assessments still ahead: not completed and not expired. */
export function activeAssessments(assessments: readonly WorkspaceRecord[]): WorkspaceRecord[] {
  return assessments.filter((record) => record.status !== "completed" && record.status !== "expired");
}
