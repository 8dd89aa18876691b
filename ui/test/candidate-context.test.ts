import { describe, expect, it } from "vitest";
import { contextSummary, jobChoices } from "../src/logic/candidate-context";
import type { CandidateContextPreview, WorkspaceRecord } from "../src/types";

describe("candidate context summary", () => {
  const cases: Array<[string, Parameters<typeof contextSummary>[0], string]> = [
    [
      "off for the interview, whatever was built",
      { enabled: false, text: "x", sources: ["Verified profile"], notes: [] },
      "Off for this interview: answers get no profile, resume or interview details.",
    ],
    [
      "nothing saved yet, with the desktop's reason",
      { enabled: true, text: "", sources: [], notes: ["No verified candidate profile is saved"] },
      "Nothing to send yet: save a verified candidate profile and an approved resume. No verified candidate profile is saved.",
    ],
    // 1,200 characters of which 200 lie outside the basic plane: counted as the desktop bounds them.
    [
      "counts characters, not UTF-16 units",
      { enabled: true, text: "a".repeat(1000) + "😀".repeat(200), sources: ["Interview: Acme — SRE", "Verified profile"], notes: [] },
      "Answers will use 1,200 characters from Interview: Acme — SRE, Verified profile.",
    ],
    [
      "a resume that could not be read is said",
      { enabled: true, text: "Candidate\nName: Ada\n", sources: ["Verified profile"], notes: ["Resume cv.doc not used: Unsupported resume format .doc; use PDF, DOCX or plain text"] },
      "Answers will use 20 characters from Verified profile. Resume cv.doc not used: Unsupported resume format .doc; use PDF, DOCX or plain text.",
    ],
  ];
  it.each(cases)("%s", (_name, preview, expected) => {
    expect(contextSummary(preview)).toBe(expected);
  });
});

describe("the context card's job choices", () => {
  const job = (id: string, title: string, subtitle: string) => ({ id, title, subtitle }) as WorkspaceRecord;
  const jobs = [job("t-1", "Acme", "SRE"), job("a-1", "Beta", ""), job("t-1", "Acme", "SRE")];
  const preview = (jobId: string | null, jobChosen: boolean): CandidateContextPreview => ({ enabled: true, text: "", sources: [], notes: [], jobId, jobChosen });
  const fixed: Array<[string, string]> = [
    ["", "Match by company and role"],
    ["none", "No job posting"],
    ["t-1", "Acme — SRE"],
    ["a-1", "Beta"],
  ];
  const cases: Array<[string, CandidateContextPreview | null, string, Array<[string, string]>]> = [
    ["before the desktop answered", null, "", fixed],
    ["the match found one", preview("t-1", false), "", fixed],
    ["the user chose one", preview("a-1", true), "a-1", fixed],
    ["the user chose none", preview(null, true), "none", fixed],
    ["a chosen job the list no longer has stays offered", preview("gone", true), "gone", [...fixed, ["gone", "gone"]]],
  ];
  it.each(cases)("%s", (_name, answer, value, options) => {
    expect(jobChoices(jobs, answer)).toEqual({ options, value });
  });
});
