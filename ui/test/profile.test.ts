import { describe, expect, it } from "vitest";
import {
  bootstrapProfileDocumentsPlan,
  buildProfileMetadata,
  candidateInputBlockers,
  documentTitleFromPath,
  PROFILE_FIELDS,
  PROFILE_MESSAGES,
  profileFormValues,
  profileRecordInput,
  readinessCount,
  resolvedProfileForTarget,
  scoreBand,
  scoreBlueprint,
  scoreCareerDocument,
  splitProfileValues,
  type AnswerRow,
} from "../src/logic/profile";
import type { JsonObject, WorkspaceRecord } from "../src/types";
import { storedRecord } from "./fixtures";

function record(kind: string, fields: Partial<WorkspaceRecord> = {}): WorkspaceRecord {
  return storedRecord(kind, fields.id ?? `${kind}-1`, { title: "", subtitle: "", status: "current", reference: "", updatedAt: "2026-01-02T00:00:00Z", ...fields });
}

const NOW = new Date("2026-12-14T10:00:00.000Z");

function formValues(overrides: Record<string, string> = {}): Record<string, string> {
  const values = profileFormValues(null, null);
  return { ...values, fullName: "Ada Lovelace", primaryEmail: "ada@example.com", phone: "+44 1", roleTargets: "Platform engineer", ...overrides };
}

const noRows: AnswerRow[] = [];

describe("splitProfileValues", () => {
  it("splits on commas and line breaks, trims, drops empties", () => {
    expect(splitProfileValues("Backend, Platform\r\n SRE \n,,\n")).toEqual(["Backend", "Platform", "SRE"]);
    expect(splitProfileValues("  ")).toEqual([]);
  });
});

describe("buildProfileMetadata", () => {
  it("writes every key in the stored order, with the fixed policy last", () => {
    const built = buildProfileMetadata(formValues({ primaryEmail: " Ada@Example.COM ", roleTargets: "Backend, Platform\nSRE" }), noRows, NOW);
    if (!("metadata" in built)) throw new Error(built.error);
    const keys = Object.keys(built.metadata);
    expect(keys.slice(0, 4)).toEqual(["fullName", "primaryEmail", "emailAliases", "phone"]);
    expect(keys.slice(-4)).toEqual(["externalCommunicationPolicy", "specialApplicationInstructions", "verifiedApplicationAnswers", "unknownPersonalLegalPolicy"]);
    expect(keys).toHaveLength(PROFILE_FIELDS.length + 2);
    expect(built.metadata["primaryEmail"]).toBe("ada@example.com");
    expect(built.metadata["roleTargets"]).toEqual(["Backend", "Platform", "SRE"]);
    expect(built.metadata["maxReviewedBatchSize"]).toBe(10);
    expect(built.metadata["foreignOnsitePolicy"]).toBe("sponsorship_required");
    expect(built.metadata["unknownPersonalLegalPolicy"]).toBe("needs_human_never_guess");
  });

  it.each<[string, Record<string, string>, AnswerRow[], string]>([
    ["three aliases on one line", { emailAliases: "a@x.io, b@x.io, c@x.io" }, [], PROFILE_MESSAGES.aliases],
    ["three aliases on lines", { emailAliases: "a@x.io\nb@x.io\nc@x.io" }, [], PROFILE_MESSAGES.aliases],
    ["an answer row with only notes", {}, [{ questionKey: "", answer: "", scope: "global", company: "", notes: "why" }], PROFILE_MESSAGES.answers],
    ["a company answer without company", {}, [{ questionKey: "Q", answer: "A", scope: "company", company: " ", notes: "" }], PROFILE_MESSAGES.answers],
    ["no target role", { roleTargets: " , \n" }, [], PROFILE_MESSAGES.roles],
    ["batch size 51", { maxReviewedBatchSize: "51" }, [], PROFILE_MESSAGES.batchSize],
    ["batch size 2.5", { maxReviewedBatchSize: "2.5" }, [], PROFILE_MESSAGES.batchSize],
  ])("refuses %s", (_name, overrides, rows, message) => {
    expect(buildProfileMetadata(formValues(overrides), rows, NOW)).toEqual({ error: message });
  });

  it("drops empty answer rows, stamps the rest, and keeps a global answer's company empty", () => {
    const rows: AnswerRow[] = [
      { questionKey: "", answer: "", scope: "global", company: "", notes: "" },
      { questionKey: " Are you authorised? ", answer: "Yes", scope: "global", company: "Acme", notes: "" },
    ];
    const built = buildProfileMetadata(formValues(), rows, NOW);
    if (!("metadata" in built)) throw new Error(built.error);
    expect(built.metadata["verifiedApplicationAnswers"]).toEqual([
      { questionKey: "Are you authorised?", answer: "Yes", scope: "global", company: "", notes: "", verified: true, verifiedAt: NOW.toISOString() },
    ]);
  });
});

describe("profileRecordInput", () => {
  it("carries the library stamp over and nothing else that other code added", () => {
    const existing = record("candidate_profile", { id: "p1", metadata: { documentLibraryMigratedAt: "2026-01-01T00:00:00Z", other: 1 } });
    const input = profileRecordInput(existing, { fullName: "Ada", resumePath: "/cv.pdf", roleTargets: ["A", "B", "C", "D"] });
    expect(input).toMatchObject({ id: "p1", title: "Ada", subtitle: "A · B · C", reference: "/cv.pdf", status: "verified", tags: ["verified-profile"] });
    expect(input.metadata).toEqual({ fullName: "Ada", resumePath: "/cv.pdf", roleTargets: ["A", "B", "C", "D"], documentLibraryMigratedAt: "2026-01-01T00:00:00Z" });
  });
});

describe("readiness and blockers", () => {
  it("counts filled reusable facts and saved answers", () => {
    expect(readinessCount({ backendYears: "5", over18: "Yes", pronouns: " ", languages: "English", verifiedApplicationAnswers: [{}, {}] })).toBe(4);
  });

  it("folds case and punctuation, and keeps the first 20", () => {
    const targets = [
      record("application_target", { title: "Acme", metadata: { unknownRequiredFields: ["Do you hold a CLEARANCE?", " "] } }),
      record("application_target", { title: "ACME", metadata: { unknownRequiredFields: ["do you hold a clearance"] } }),
      record("application_target", { title: "", metadata: { company: "Beta", unknownRequiredFields: ["Salary?"] } }),
      record("application_target", { title: "", metadata: { unknownRequiredFields: ["Salary?"] } }),
    ];
    expect(candidateInputBlockers(targets)).toEqual([
      { company: "Acme", question: "Do you hold a CLEARANCE?" },
      { company: "Beta", question: "Salary?" },
      { company: "Unknown company", question: "Salary?" },
    ]);
    const many = [record("application_target", { title: "Co", metadata: { unknownRequiredFields: Array.from({ length: 25 }, (_, i) => `Question ${i}`) } })];
    const found = candidateInputBlockers(many);
    expect(found).toHaveLength(20);
    expect(found[19]?.question).toBe("Question 19");
  });
});

describe("scores", () => {
  const full: JsonObject = {
    extension: "PDF",
    purpose: "Platform roles",
    targetRoles: ["Platform"],
    keywords: ["a", "b", "c", "d", "e"],
    achievements: ["1", "2", "3"],
    projects: ["x", "y"],
    summary: "s".repeat(80),
    priority: "primary",
  };
  const missing: Array<[string, JsonObject, string | null, number]> = [
    ["reference", {}, "Select the actual file", 20],
    ["extension", { extension: "txt" }, "Use a recruiter-friendly PDF or DOCX", 10],
    ["purpose", { purpose: " " }, "Describe when this version should be used", 10],
    ["roles", { targetRoles: [] }, "Add target role families", 10],
    ["keywords", { keywords: ["a", "b", "c", "d"] }, "Add at least five ATS keywords", 10],
    ["achievements", { achievements: ["1", "2"] }, "Add three quantified achievements", 15],
    ["projects", { projects: ["x"] }, "Attach two relevant projects or evidence sources", 10],
    ["summary", { summary: "s".repeat(79) }, "Add a concise 80+ character positioning summary", 10],
    ["priority", { priority: "" }, null, 5],
  ];

  it("scores a complete document exactly 100", () => {
    expect(scoreCareerDocument(record("document", { reference: "/cv.pdf", metadata: full }))).toEqual({ score: 100, improvements: [] });
  });

  it.each(missing)("without %s loses its points and names its improvement", (name, patch, improvement, points) => {
    const reference = name === "reference" ? "" : "/cv.pdf";
    const scored = scoreCareerDocument(record("document", { reference, metadata: { ...full, ...patch } }));
    expect(scored.score).toBe(100 - points);
    expect(scored.improvements).toEqual(improvement ? [improvement] : []);
  });

  it("scores a blueprint by long-enough fields, the summary needing 80 characters", () => {
    const long = "x".repeat(20);
    expect(scoreBlueprint({ targetRoles: long, skills: `  ${"y".repeat(19)}  `, summaryDirection: "z".repeat(79) })).toBe(10);
    expect(scoreBlueprint({ summaryDirection: "z".repeat(80) })).toBe(10);
  });

  it.each([
    [100, "strong"],
    [80, "strong"],
    [79, "fair"],
    [60, "fair"],
    [59, "weak"],
  ])("%i is %s", (score, band) => {
    expect(scoreBand(score)).toBe(band);
  });
});

describe("resolvedProfileForTarget", () => {
  const profile = record("candidate_profile", { metadata: { fullName: "Ada", resumePath: "/profile.pdf", coverLetterPath: "", fullStackExperienceSummary: "full stack" } });
  const file = (id: string, title: string) => record("document", { id, title, reference: `/docs/${id}.pdf`, metadata: { subtype: "file" } });
  const rules = (metadata: JsonObject) => record("document", { id: "rules", metadata: { subtype: "document_rules", ...metadata } });
  const target = (fields: Partial<WorkspaceRecord> = {}) => record("application_target", { id: "t1", title: "Acme", subtitle: "Senior Platform Engineer", ...fields });

  it("takes the first matching rule, ignoring the case of titles, and reads no further", () => {
    const documents = [
      file("d1", "Default CV"),
      file("d2", "Platform CV"),
      file("d3", "Backend CV"),
      rules({ defaultResumeId: "d1", rules: ["frontend | Backend CV", "backend, platform | platform cv | ", "platform | Backend CV"], fallback: "profile_default" }),
    ];
    const resolved = resolvedProfileForTarget(target(), [profile], documents);
    expect(resolved).toMatchObject({ resumePath: "/docs/d2.pdf", selectedResumeId: "d2", selectedResumeTitle: "Platform CV", applicationCompany: "Acme" });
    expect(resolved?.["coverLetterPath"]).toBe("");
    expect(resolved?.["selectedCoverLetterTitle"]).toBe("");
    expect(resolved?.["technicalSkillsSummary"]).toBe("full stack");
  });

  it("lets a frozen binding win for the resume path", () => {
    const documents = [file("d2", "Platform CV"), rules({ rules: ["platform | Platform CV"] })];
    const frozen = target({ metadata: { approvedDocumentPath: " C:\\docs\\frozen.pdf ", approvedDocumentSha256: "ab".repeat(32), documentRoute: "" } });
    const resolved = resolvedProfileForTarget(frozen, [profile], documents);
    expect(resolved).toMatchObject({ resumePath: "C:\\docs\\frozen.pdf", approvedResumeSha256: "ab".repeat(32), selectedResumeTitle: "frozen.pdf" });
  });

  it("asks for a human when the fallback says so and nothing chose a file", () => {
    const documents = [file("d2", "Platform CV"), rules({ rules: ["frontend | Platform CV"], fallback: "needs_human" })];
    expect(resolvedProfileForTarget(target(), [profile], documents)?.["documentSelectionNeedsHuman"]).toBe(true);
    expect(resolvedProfileForTarget(target({ subtitle: "Frontend" }), [profile], documents)?.["documentSelectionNeedsHuman"]).toBe(false);
    expect(resolvedProfileForTarget(target(), [profile], [rules({ defaultResumeId: "d2", fallback: "needs_human" }), file("d2", "x")])?.["documentSelectionNeedsHuman"]).toBe(false);
    expect(resolvedProfileForTarget(target(), [], documents)).toBeNull();
  });

  it("joins the blueprint's and preferences' skills without repeats", () => {
    const documents = [
      record("document", { id: "b", metadata: { subtype: "cv_blueprint", skills: ["Go", "Rust"] } }),
      record("document", { id: "p", metadata: { subtype: "targeting_preferences", skills: ["Rust", "SQL"] } }),
    ];
    expect(resolvedProfileForTarget(target(), [profile], documents)?.["technicalSkillsSummary"]).toBe("Go, Rust, SQL");
  });
});

describe("bootstrapProfileDocumentsPlan", () => {
  const profile = (metadata: JsonObject, fields: Partial<WorkspaceRecord> = {}) =>
    record("candidate_profile", { id: "p", metadata: { roleTargets: ["A", "B", "C", "D", "E", "F", "G", "H", "I"], ...metadata }, ...fields });

  it("titles documents after the last segment of either kind of path", () => {
    expect(documentTitleFromPath("C:\\Users\\ada\\Ada_Lovelace_CV.PDF", "x")).toBe("Ada Lovelace CV");
    expect(documentTitleFromPath("/home/ada/cover_letter.docx", "x")).toBe("cover letter");
    expect(documentTitleFromPath("/home/ada/", "Fallback")).toBe("Fallback");
  });

  it("imports the resume and cover letter once, then only stamps", () => {
    const plan = bootstrapProfileDocumentsPlan([profile({ resumePath: "C:\\cv\\Main_CV.pdf", coverLetterPath: "/c/letter.docx" })], [], NOW);
    if (plan.kind !== "import") throw new Error(plan.kind);
    expect(plan.documents.map((document) => [document.title, document.subtitle, document.tags])).toEqual([
      ["Main CV", "resume · primary", ["resume", "primary", "A", "B", "C", "D"]],
      ["letter", "cover_letter · specialist", ["cover_letter", "specialist", "A", "B", "C", "D"]],
    ]);
    expect(plan.documents[0]?.metadata).toMatchObject({ extension: "pdf", fileName: "Main_CV.pdf", selectedAt: "2026-01-02T00:00:00Z", targetRoles: ["A", "B", "C", "D", "E", "F", "G", "H"] });
    expect((plan.profile.metadata as JsonObject)["documentLibraryMigratedAt"]).toBe(NOW.toISOString());
    expect(bootstrapProfileDocumentsPlan([profile({ resumePath: "/cv.pdf" })], [record("document")], NOW).kind).toBe("stamp");
    expect(bootstrapProfileDocumentsPlan([profile({ resumePath: "/cv.pdf", documentLibraryMigratedAt: "x" })], [], NOW).kind).toBe("none");
    expect(bootstrapProfileDocumentsPlan([profile({})], [], NOW).kind).toBe("none");
    expect(bootstrapProfileDocumentsPlan([], [], NOW).kind).toBe("none");
  });

  it("falls back to the record's reference for the resume", () => {
    const plan = bootstrapProfileDocumentsPlan([profile({}, { reference: "/r/resume.pdf" })], [], NOW);
    expect(plan.kind === "import" && plan.documents.map((document) => document.reference)).toEqual(["/r/resume.pdf"]);
  });
});
