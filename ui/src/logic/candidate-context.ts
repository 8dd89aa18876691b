// What the live room says about the candidate context a session will use.
import type { CandidateContextPreview, WorkspaceRecord } from "../types";

/** Characters as the desktop counts its bound: code points, not UTF-16 units. */
function characters(text: string): number {
  return Array.from(text).length;
}

/** One line: what is sent and where it comes from, or why nothing is. */
export function contextSummary(preview: CandidateContextPreview): string {
  if (!preview.enabled) return "Off for this interview: answers get no profile, resume or interview details.";
  const notes = preview.notes.length > 0 ? ` ${preview.notes.join(". ")}.` : "";
  if (preview.text === "") return `Nothing to send yet: save a verified candidate profile and an approved resume.${notes}`;
  const count = characters(preview.text).toLocaleString("en-US");
  return `Answers will use ${count} characters from ${preview.sources.join(", ")}.${notes}`;
}

/**
 * The job posting choices of the context card, as value and label: the match
 * by company and role (""), none ("none"), then each job; and the one chosen.
 * A job the preview used that is not in the list stays offered by its id.
 */
export function jobChoices(jobs: readonly WorkspaceRecord[], preview: CandidateContextPreview | null): { options: Array<[string, string]>; value: string } {
  const options: Array<[string, string]> = [
    ["", "Match by company and role"],
    ["none", "No job posting"],
  ];
  const seen = new Set<string>();
  for (const job of jobs) {
    if (seen.has(job.id)) continue;
    seen.add(job.id);
    options.push([job.id, [job.title, job.subtitle].filter((part) => part !== "").join(" — ") || job.id]);
  }
  const jobId = preview?.jobId ?? null;
  if (jobId !== null && !seen.has(jobId)) options.push([jobId, jobId]);
  const value = preview?.jobChosen === true ? (jobId ?? "none") : "";
  return { options, value };
}
