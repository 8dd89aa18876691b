// The Zuze Ruv hub's practice lab: the 30-day plan's records and the
// prefills of the mock interview and the focused assessment. No DOM here.
import type { InterviewInput, WorkspaceRecordInput } from "../types";

export const PRACTICE_SKILLS: readonly string[] = ["System design", "Distributed systems", "Applied AI & RAG", "Forward-deployed engineering", "Platform & SRE", "Technical leadership"];
export const PRACTICE_LEVELS: ReadonlyArray<[string, string]> = [
  ["foundation", "Foundation"],
  ["intermediate", "Intermediate"],
  ["advanced", "Advanced"],
];

const DAY_MS = 24 * 60 * 60 * 1000;
const WEEK_FORMATS: readonly string[] = ["Concept check", "Applied exercise", "Timed assessment", "Mock interview"];

function later(now: Date, days: number): string {
  return new Date(now.getTime() + days * DAY_MS).toISOString();
}

/** The goal and its four weekly checkpoints, in the order they are saved. */
export function thirtyDayPlan(skill: string, level: string, now: Date): WorkspaceRecordInput[] {
  const goal: WorkspaceRecordInput = {
    id: null,
    kind: "goal",
    title: `Master ${skill} in 30 days`,
    subtitle: `${level} · weekly practice and review`,
    status: "active",
    dueAt: later(now, 30),
    reference: "Zuze Ruv skill path",
    tags: ["30-day-plan", skill.toLowerCase().replace(/ /g, "-")],
    notes: "Four weekly checkpoints: concepts, applied exercise, timed assessment, and mock interview.",
    metadata: { planType: "skillMastery", skill, level, durationDays: 30 },
    enabled: true,
  };
  const weeks = WEEK_FORMATS.map((format, index): WorkspaceRecordInput => ({
    id: null,
    kind: "assessment",
    title: `${skill} · Week ${index + 1}`,
    subtitle: `${format} · ${level}`,
    status: "scheduled",
    dueAt: later(now, (index + 1) * 7),
    reference: "Zuze Ruv generated checkpoint",
    tags: ["skill-path", `week-${index + 1}`],
    notes: "Complete the checkpoint, record difficult questions, and use the result to adjust the next week.",
    metadata: { planType: "skillCheckpoint", skill, level, week: index + 1 },
    enabled: true,
  }));
  return [goal, ...weeks];
}

/** The interview dialog's prefill for a mock interview a day from now. */
export function mockInterviewPrefill(skill: string, level: string, now: Date, timezone: string): InterviewInput {
  return {
    id: null,
    title: `${skill} mock interview`,
    company: "Zuze Ruv practice",
    role: skill,
    stage: "technical",
    startsAt: later(now, 1),
    timezone,
    durationMinutes: level === "advanced" ? 60 : 45,
    meetingUrl: "",
    status: "scheduled",
    notes: `${level} AI-assisted practice session.`,
    assistancePermitted: true,
  };
}

/** The record dialog's prefill for a focused assessment. */
export function focusedAssessmentPrefill(skill: string, level: string): Pick<WorkspaceRecordInput, "title" | "subtitle" | "status" | "enabled" | "metadata"> {
  return {
    title: `${skill} assessment`,
    subtitle: `${level} focused drill`,
    status: "scheduled",
    enabled: true,
    metadata: { planType: "practiceDrill", skill, level },
  };
}
