// What the live room says about the candidate context a session will use.
import type { CandidateContextPreview } from "../types";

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
