import { describe, expect, it } from "vitest";
import { contextSummary } from "../src/logic/candidate-context";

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
