// The candidate profile and the document studio: the form's fields in the
// order they are stored, the checks before a save, readiness, blockers, the
// two scores, the profile a target is applied with, and what the first load
// after an older profile must write. No DOM here.
import { isObject, metadataOf, type JsonObject, type JsonValue, type WorkspaceRecord, type WorkspaceRecordInput } from "../types";
import { characters, textOf, textsOf } from "./metadata";
import { recordInput } from "./records";

/** List fields: line breaks and commas separate items; each is trimmed, empty ones dropped. */
export function splitProfileValues(text: string): string[] {
  return text
    .split(/\r\n|[\n\r,]/)
    .map((item) => item.trim())
    .filter((item) => item !== "");
}

/** Lines fields: only line breaks separate items. */
function splitProfileLines(text: string): string[] {
  return text
    .split(/\r\n|[\n\r]/)
    .map((item) => item.trim())
    .filter((item) => item !== "");
}

type FieldInput = "text" | "email" | "url" | "date" | "choice" | "area" | "number" | "file";
/** How a field's text is stored: trimmed text, lower-cased text, a list, lines, or a whole number. */
type FieldStore = "text" | "lower" | "list" | "lines" | "integer";
export type ProfileSection = "identity" | "eligibility" | "facts" | "documents" | "operating";

export interface ProfileField {
  key: string;
  label: string;
  section: ProfileSection;
  input: FieldInput;
  store: FieldStore;
  /** Joins a stored list for showing. */
  joiner?: string;
  max?: number;
  required?: boolean;
  placeholder?: string;
  /** Value and label of each choice, the default first. */
  choices?: ReadonlyArray<readonly [string, string]>;
  /** One of the reusable facts counted by readiness. */
  fact?: boolean;
}

const YES_NO: ReadonlyArray<readonly [string, string]> = [
  ["", "Not verified"],
  ["Yes", "Yes"],
  ["No", "No"],
];
const DISCLOSURE = (no: string, yes: string): ReadonlyArray<readonly [string, string]> => [
  ["", "Not verified"],
  ["No", no],
  ["Yes", yes],
  ["Decline to self-identify", "Decline to self-identify"],
];

const text = (key: string, label: string, section: ProfileSection, max: number, extra: Partial<ProfileField> = {}): ProfileField => ({
  key,
  label,
  section,
  input: "text",
  store: "text",
  max,
  ...extra,
});
const area = (key: string, label: string, section: ProfileSection, store: FieldStore, joiner?: string): ProfileField =>
  joiner === undefined ? { key, label, section, input: "area", store } : { key, label, section, input: "area", store, joiner };
const choice = (key: string, label: string, section: ProfileSection, choices: ReadonlyArray<readonly [string, string]>, fact = false): ProfileField => ({
  key,
  label,
  section,
  input: "choice",
  store: "text",
  choices,
  fact,
});

/** Every field of the profile form, in the order its metadata is stored. */
export const PROFILE_FIELDS: readonly ProfileField[] = [
  text("fullName", "Full name", "identity", 120, { required: true }),
  { key: "primaryEmail", label: "Primary application email", section: "identity", input: "email", store: "lower", required: true },
  area("emailAliases", "Verified email aliases (maximum two)", "identity", "list", ", "),
  text("phone", "Phone", "identity", 40, { required: true }),
  text("currentEmployer", "Current employer", "identity", 160),
  text("currentLocation", "Current location", "identity", 160),
  text("totalYears", "Overall experience", "identity", 40, { placeholder: "7+ years" }),
  text("currentCompensation", "Current compensation", "identity", 80),
  text("currentFixedCompensation", "Current fixed compensation", "facts", 80, { fact: true }),
  text("variableCompensation", "Current variable / bonus compensation", "facts", 80, { fact: true }),
  text("expectedCompensation", "Expected / minimum compensation", "identity", 80),
  text("expectedFixedCompensation", "Expected fixed compensation", "facts", 80, { fact: true }),
  text("professionalExperienceRange", "Professional experience range", "facts", 80, { fact: true }),
  text("directlyRelevantYears", "Directly relevant experience", "facts", 40, { fact: true }),
  text("backendYears", "Backend engineering experience", "facts", 40, { fact: true }),
  text("platformCloudYears", "Platform / cloud experience", "facts", 40, { fact: true }),
  text("sreDevopsYears", "SRE / DevOps experience", "facts", 40, { fact: true }),
  choice(
    "kubernetesProficiency",
    "Kubernetes proficiency",
    "facts",
    [
      ["", "Not verified"],
      ["1", "Beginner"],
      ["2", "Basic"],
      ["3", "Proficient"],
      ["4", "Advanced"],
      ["5", "Expert"],
    ],
    true,
  ),
  text("noticePeriod", "Notice period", "identity", 80),
  { key: "earliestJoining", label: "Earliest joining date", section: "identity", input: "date", store: "text" },
  area("workAuthorizations", "Work authorizations", "eligibility", "list", "\n"),
  choice("foreignOnsitePolicy", "Foreign onsite policy", "eligibility", [
    ["sponsorship_required", "Sponsorship required"],
    ["authorized", "Already authorized"],
    ["remote_only", "Remote only"],
  ]),
  area("workModes", "Work modes", "eligibility", "list", ", "),
  area("preferredLocations", "Preferred locations", "eligibility", "list", ", "),
  { key: "roleTargets", label: "Target roles", section: "eligibility", input: "area", store: "list", joiner: "\n", required: true },
  area("seniorityTargets", "Seniority targets", "eligibility", "list", ", "),
  area("employmentTypes", "Employment types", "eligibility", "list", ", "),
  text("acceptableTimeOverlap", "Acceptable time overlap", "eligibility", 120),
  { key: "resumePath", label: "Approved resume / CV", section: "documents", input: "file", store: "text", max: 1000, required: true },
  { key: "coverLetterPath", label: "Cover-letter template", section: "documents", input: "file", store: "text", max: 1000 },
  text("nationality", "Nationality", "facts", 80, { fact: true }),
  choice("willingToRelocate", "Willing to relocate", "facts", YES_NO, true),
  choice("willingToWorkOnsite", "Willing to work onsite", "facts", YES_NO, true),
  choice("usWorkAuthorization", "United States work authorization", "facts", YES_NO, true),
  choice("usSponsorshipRequired", "Requires US visa sponsorship", "facts", YES_NO, true),
  choice("over18", "At least 18 years old", "facts", YES_NO, true),
  choice(
    "veteranStatus",
    "Veteran / ex-serviceman status",
    "facts",
    [
      ["", "Not verified"],
      ["No", "No"],
      ["Yes", "Yes"],
    ],
    true,
  ),
  choice("disabilityStatus", "Disability disclosure", "facts", DISCLOSURE("No disability", "Has a disability"), true),
  choice("healthConditionStatus", "Health-condition disclosure", "facts", DISCLOSURE("No disclosed health condition", "Has a health condition"), true),
  text("genderIdentity", "Gender identity", "facts", 120, { fact: true }),
  text("pronouns", "Pronouns", "facts", 80, { fact: true }),
  text("ageRange", "Age range", "facts", 80, { fact: true }),
  text("raceEthnicity", "Race / ethnicity", "facts", 160, { fact: true }),
  area("languages", "Languages and proficiency", "facts", "lines", "\n"),
  text("indiaWorkAuthorizationBasisExpiry", "India work-authorization basis and expiry", "facts", 240, { fact: true }),
  area("fullStackExperienceSummary", "Full-stack experience summary", "facts", "text"),
  area("clientFacingConsultingSummary", "Client-facing / consulting experience summary", "facts", "text"),
  choice(
    "ofacRestrictedCountryStatus",
    "OFAC restricted-country citizenship / permanent residency",
    "facts",
    [
      ["", "Not verified — stop for me"],
      ["No", "No"],
      ["Yes", "Yes"],
    ],
    true,
  ),
  choice("demographicFallbackPolicy", "Required demographic questions when no verified answer exists", "facts", [
    ["decline", "Choose “Decline / prefer not to self-identify” when offered"],
    ["needs_human", "Stop for me"],
  ]),
  { key: "portfolioUrl", label: "Portfolio URL", section: "documents", input: "url", store: "text" },
  { key: "linkedinUrl", label: "LinkedIn URL", section: "documents", input: "url", store: "text" },
  { key: "githubUrl", label: "GitHub URL", section: "documents", input: "url", store: "text" },
  area("hiddenEmployers", "Employers hidden from recruiter searches", "documents", "list", "\n"),
  area("evidenceSources", "Evidence sources and reference folders", "documents", "list", "\n"),
  choice("verificationCodePolicy", "Email verification-code handling", "operating", [
    ["needs_human", "Ask me every time"],
    ["primary_gmail_approved", "May read application verification codes from my connected primary Gmail"],
    ["disabled", "Never retrieve codes"],
  ]),
  { key: "maxReviewedBatchSize", label: "Maximum reviewed batch size", section: "operating", input: "number", store: "integer" },
  choice("applicationAccountPolicy", "Application-account creation", "operating", [
    ["approved_for_application", "Allowed when required for an approved application"],
    ["needs_human", "Ask before creating each account"],
    ["disabled", "Do not create accounts"],
  ]),
  choice("externalCommunicationPolicy", "External communication policy", "operating", [
    ["draft_only", "Draft only"],
    ["approved_templates", "Use approved templates for reviewed targets"],
    ["needs_human", "Ask for every message"],
  ]),
  area("specialApplicationInstructions", "Special application instructions", "operating", "text"),
];

const DEFAULT_BATCH_SIZE = 10;
const UNKNOWN_FACTS_POLICY = "needs_human_never_guess";

/** One verified answer as its form row holds it. */
export interface AnswerRow {
  questionKey: string;
  answer: string;
  scope: string;
  company: string;
  notes: string;
}

/**
 * The text each field shows: the current profile's metadata, with the
 * fall-backs of an older or missing profile; lists joined for editing.
 */
export function profileFormValues(profile: WorkspaceRecord | null, settings: { profileName?: string; primaryEmail?: string } | null): Record<string, string> {
  const metadata = metadataOf(profile);
  const values: Record<string, string> = {};
  for (const field of PROFILE_FIELDS) {
    const stored = metadata[field.key];
    if (field.store === "list" || field.store === "lines") values[field.key] = textsOf(metadata, field.key).join(field.joiner ?? "\n");
    else if (field.store === "integer") values[field.key] = typeof stored === "number" && Number.isFinite(stored) ? String(stored) : "";
    else values[field.key] = typeof stored === "string" ? stored : "";
    if (values[field.key] === "" && field.choices && field.choices[0]) values[field.key] = field.choices[0][0];
  }
  if (values["fullName"] === "") values["fullName"] = profile?.title || settings?.profileName || "";
  if (values["primaryEmail"] === "") values["primaryEmail"] = settings?.primaryEmail ?? "";
  if (values["resumePath"] === "") values["resumePath"] = profile?.reference ?? "";
  if (values["maxReviewedBatchSize"] === "") values["maxReviewedBatchSize"] = String(DEFAULT_BATCH_SIZE);
  return values;
}

/** The saved verified answers of a profile, as rows. */
export function profileAnswerRows(profile: WorkspaceRecord | null): AnswerRow[] {
  const answers = metadataOf(profile)["verifiedApplicationAnswers"];
  if (!Array.isArray(answers)) return [];
  return answers.filter(isObject).map((answer) => ({
    questionKey: textOf(answer, "questionKey"),
    answer: textOf(answer, "answer"),
    scope: textOf(answer, "scope") === "company" ? "company" : "global",
    company: textOf(answer, "company"),
    notes: textOf(answer, "notes"),
  }));
}

export const PROFILE_MESSAGES = {
  aliases: "Use no more than two verified email aliases.",
  answers: "Each verified answer needs exact question text, an answer and—when company-scoped—the company name.",
  roles: "Add at least one target role.",
  batchSize: "Maximum reviewed batch size must be between 1 and 50.",
} as const;

/**
 * The metadata a save writes, in the stored key order, or the form's message.
 * `now` stamps every answer: a save confirms each one anew.
 */
export function buildProfileMetadata(values: Readonly<Record<string, string>>, rows: readonly AnswerRow[], now: Date): { metadata: JsonObject } | { error: string } {
  if (splitProfileValues(values["emailAliases"] ?? "").length > 2) return { error: PROFILE_MESSAGES.aliases };
  const answers: JsonObject[] = [];
  for (const row of rows) {
    const question = row.questionKey.trim();
    const answer = row.answer.trim();
    const company = row.scope === "company" ? row.company.trim() : "";
    const notes = row.notes.trim();
    if (question === "" && answer === "" && row.company.trim() === "" && notes === "") continue;
    if (question === "" || answer === "" || (row.scope === "company" && company === "")) return { error: PROFILE_MESSAGES.answers };
    answers.push({
      questionKey: question,
      answer,
      scope: row.scope === "company" ? "company" : "global",
      company,
      notes,
      verified: true,
      verifiedAt: now.toISOString(),
    });
  }
  const metadata: JsonObject = {};
  for (const field of PROFILE_FIELDS) {
    const raw = values[field.key] ?? "";
    switch (field.store) {
      case "list":
        metadata[field.key] = splitProfileValues(raw);
        break;
      case "lines":
        metadata[field.key] = splitProfileLines(raw);
        break;
      case "lower":
        metadata[field.key] = raw.trim().toLowerCase();
        break;
      case "integer":
        metadata[field.key] = raw.trim() === "" ? Number.NaN : Number(raw.trim());
        break;
      default:
        metadata[field.key] = raw.trim();
    }
    if (field.key === "specialApplicationInstructions") {
      metadata["verifiedApplicationAnswers"] = answers;
      metadata["unknownPersonalLegalPolicy"] = UNKNOWN_FACTS_POLICY;
    }
  }
  if ((metadata["roleTargets"] as string[]).length === 0) return { error: PROFILE_MESSAGES.roles };
  const size = metadata["maxReviewedBatchSize"] as number;
  if (!Number.isInteger(size) || size < 1 || size > 50) return { error: PROFILE_MESSAGES.batchSize };
  return { metadata };
}

/** The profile record a save writes; the one key other code stamps on it is carried over. */
export function profileRecordInput(existing: WorkspaceRecord | null, metadata: JsonObject): WorkspaceRecordInput {
  const stored = metadataOf(existing);
  const kept: JsonObject = { ...metadata };
  // Without the stamp the next load would take the profile for an older
  // one and, with the library empty, bring back documents the user archived.
  const stamp = stored["documentLibraryMigratedAt"];
  if (stamp !== undefined) kept["documentLibraryMigratedAt"] = stamp;
  const roles = textsOf(metadata, "roleTargets");
  return {
    id: existing?.id ?? null,
    kind: "candidate_profile",
    title: textOf(metadata, "fullName"),
    subtitle: roles.slice(0, 3).join(" · "),
    status: "verified",
    dueAt: null,
    reference: textOf(metadata, "resumePath"),
    tags: ["verified-profile"],
    notes: "Application facts and evidence sources",
    metadata: kept,
    enabled: true,
  };
}

/** The current profile: the first as listed (the most recently updated). */
export function currentProfile(profiles: readonly WorkspaceRecord[]): WorkspaceRecord | null {
  return profiles[0] ?? null;
}

/** The reusable facts with a value, plus the saved verified answers. */
export function readinessCount(metadata: JsonObject): number {
  const facts = PROFILE_FIELDS.filter((field) => field.fact && textOf(metadata, field.key).trim() !== "").length;
  const answers = metadata["verifiedApplicationAnswers"];
  return facts + (Array.isArray(answers) ? answers.length : 0);
}

interface Blocker {
  company: string;
  question: string;
}

const MAX_BLOCKERS = 20;

function blockerNormal(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "_")
    .replace(/^_+|_+$/g, "");
}

/** The questions that stop targets today, one per company and question. */
export function candidateInputBlockers(targets: readonly WorkspaceRecord[]): Blocker[] {
  const seen = new Set<string>();
  const blockers: Blocker[] = [];
  for (const target of targets) {
    const metadata = metadataOf(target);
    const company = target.title || textOf(metadata, "company") || "Unknown company";
    for (const entry of textsOf(metadata, "unknownRequiredFields")) {
      const question = entry.trim();
      if (question === "") continue;
      const key = `${blockerNormal(company)}\u0000${blockerNormal(question)}`;
      if (seen.has(key)) continue;
      seen.add(key);
      blockers.push({ company, question });
      if (blockers.length === MAX_BLOCKERS) return blockers;
    }
  }
  return blockers;
}

type ScoreBand = "strong" | "fair" | "weak";

export function scoreBand(score: number): ScoreBand {
  return score >= 80 ? "strong" : score >= 60 ? "fair" : "weak";
}

interface DocumentScore {
  score: number;
  improvements: string[];
}

/** The subtype of a document record; "file" when absent. */
export function documentSubtype(record: WorkspaceRecord): string {
  return textOf(metadataOf(record), "subtype") || "file";
}

/** How ready a file document is for applications. */
export function scoreCareerDocument(record: WorkspaceRecord): DocumentScore {
  const metadata = metadataOf(record);
  const checks: Array<[number, boolean, string | null]> = [
    [20, (record.reference ?? "").trim() !== "", "Select the actual file"],
    [10, ["pdf", "doc", "docx"].includes(textOf(metadata, "extension").toLowerCase()), "Use a recruiter-friendly PDF or DOCX"],
    [10, textOf(metadata, "purpose").trim() !== "", "Describe when this version should be used"],
    [10, textsOf(metadata, "targetRoles").length >= 1, "Add target role families"],
    [10, textsOf(metadata, "keywords").length >= 5, "Add at least five ATS keywords"],
    [15, textsOf(metadata, "achievements").length >= 3, "Add three quantified achievements"],
    [10, textsOf(metadata, "projects").length >= 2, "Attach two relevant projects or evidence sources"],
    [10, characters(textOf(metadata, "summary").trim()) >= 80, "Add a concise 80+ character positioning summary"],
    [5, textOf(metadata, "priority").trim() !== "", null],
  ];
  let score = 0;
  const improvements: string[] = [];
  for (const [points, met, improvement] of checks) {
    if (met) score += points;
    else if (improvement) improvements.push(improvement);
  }
  return { score: Math.min(100, score), improvements };
}

/** The blueprint's text fields that count towards its strength, with the length each needs. */
const BLUEPRINT_SCORED: ReadonlyArray<readonly [string, number]> = [
  ["targetRoles", 20],
  ["contentPriority", 20],
  ["summaryDirection", 80],
  ["experiences", 20],
  ["projects", 20],
  ["skills", 20],
  ["metrics", 20],
  ["writingPreferences", 20],
  ["exclusions", 20],
  ["coverLetterPlaybook", 20],
];

/** Ten points for each scored field whose trimmed text is long enough. */
export function scoreBlueprint(texts: Readonly<Record<string, string>>): number {
  return BLUEPRINT_SCORED.filter(([key, length]) => characters((texts[key] ?? "").trim()) >= length).length * 10;
}

const DEFAULT_DOCUMENT_TITLE = "Candidate-profile default";

function firstOf(documents: readonly WorkspaceRecord[], subtype: string, current: boolean): WorkspaceRecord | null {
  return documents.find((record) => documentSubtype(record) === subtype && (!current || record.status === "current")) ?? null;
}

function lastSegment(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? "";
}

/** The profile one target is applied with: documents chosen by the rules, a frozen binding first. */
export function resolvedProfileForTarget(target: WorkspaceRecord, profiles: readonly WorkspaceRecord[], documents: readonly WorkspaceRecord[]): JsonObject | null {
  const profile = currentProfile(profiles);
  if (!profile) return null;
  const base = metadataOf(profile);
  const resolved: JsonObject = { ...base };
  const files = documents.filter((record) => documentSubtype(record) === "file");
  const rules = metadataOf(firstOf(documents, "document_rules", false));
  const blueprint = metadataOf(firstOf(documents, "cv_blueprint", true));
  const preferences = metadataOf(firstOf(documents, "targeting_preferences", true));

  const fileWithId = (id: string) => (id === "" ? undefined : files.find((file) => file.id === id));
  let resume = fileWithId(textOf(rules, "defaultResumeId"));
  let cover = fileWithId(textOf(rules, "defaultCoverId"));
  let ruleChose = false;
  const haystack = `${target.title} ${target.subtitle ?? ""} ${(target.tags ?? []).join(" ")}`.toLowerCase();
  const titled = (title: string) => (title === "" ? undefined : files.find((file) => file.title.toLowerCase() === title.toLowerCase()));
  for (const line of textsOf(rules, "rules")) {
    const [keywordText = "", resumeTitle = "", coverTitle = ""] = line.split("|").map((part) => part.trim());
    const keywords = keywordText
      .split(",")
      .map((keyword) => keyword.trim().toLowerCase())
      .filter((keyword) => keyword !== "");
    if (!keywords.some((keyword) => haystack.includes(keyword))) continue;
    const ruleResume = titled(resumeTitle);
    const ruleCover = titled(coverTitle);
    if (ruleResume) {
      resume = ruleResume;
      ruleChose = true;
    }
    if (ruleCover) cover = ruleCover;
    break;
  }

  const targetMetadata = metadataOf(target);
  const frozenPath = textOf(targetMetadata, "approvedDocumentPath").trim();
  const frozenDigest = textOf(targetMetadata, "approvedDocumentSha256").trim();
  const skills = Array.from(new Set([...textsOf(blueprint, "skills"), ...textsOf(preferences, "skills")]));
  const ownSkills = textOf(base, "technicalSkillsSummary");
  const resumePath = frozenPath || resume?.reference || textOf(base, "resumePath") || "";
  const coverPath = cover?.reference || textOf(base, "coverLetterPath") || "";

  resolved["applicationCompany"] = target.title || textOf(targetMetadata, "company") || "";
  resolved["technicalSkillsSummary"] = ownSkills || (skills.length > 0 ? skills.join(", ") : "") || textOf(base, "fullStackExperienceSummary") || "";
  resolved["resumePath"] = resumePath;
  resolved["approvedResumeSha256"] = frozenPath ? frozenDigest : "";
  resolved["coverLetterPath"] = coverPath;
  resolved["selectedResumeId"] = resume?.id ?? null;
  resolved["selectedResumeTitle"] = frozenPath ? textOf(targetMetadata, "documentRoute") || lastSegment(frozenPath) : resume?.title || (resumePath !== "" ? DEFAULT_DOCUMENT_TITLE : "");
  resolved["selectedCoverLetterId"] = cover?.id ?? null;
  resolved["selectedCoverLetterTitle"] = cover?.title || (coverPath !== "" ? DEFAULT_DOCUMENT_TITLE : "");
  resolved["documentSelectionNeedsHuman"] = textOf(rules, "fallback") === "needs_human" && !ruleChose && !resume;
  return resolved;
}

/** The four selected-document keys of a resolved profile, as the flow records them. */
export function selectedDocuments(resolved: JsonObject): JsonObject {
  const pick = (key: string): JsonValue => resolved[key] ?? null;
  return {
    selectedResumeId: pick("selectedResumeId"),
    selectedResumeTitle: pick("selectedResumeTitle"),
    selectedCoverLetterId: pick("selectedCoverLetterId"),
    selectedCoverLetterTitle: pick("selectedCoverLetterTitle"),
  };
}

export const DOCUMENT_TYPES: ReadonlyArray<readonly [string, string]> = [
  ["resume", "Resume"],
  ["cv", "Detailed CV"],
  ["cover_letter", "Cover letter"],
  ["portfolio", "Portfolio / evidence"],
  ["publication", "Research / publication"],
];

export const DOCUMENT_PRIORITIES: ReadonlyArray<readonly [string, string]> = [
  ["primary", "Primary"],
  ["specialist", "Specialist variant"],
  ["backup", "Backup"],
];

/** A document type or priority for people: "_" as a space. */
export function spaced(text: string): string {
  return text.replace(/_/g, " ");
}

/** The file name of a path written with "/" or "\" separators. */
export function fileNameOf(path: string): string {
  return lastSegment(path.trim());
}

/** A title from a file name: without its extension and with "_" as spaces; the fallback when nothing is left. */
export function documentTitleFromPath(path: string, fallback: string): string {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  const stem = (dot > 0 ? name.slice(0, dot) : name).replace(/_/g, " ").trim();
  return stem || fallback;
}

function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
}

const IMPORTED_NOTE = "Imported from the verified candidate profile";

interface Candidate {
  path: string;
  type: string;
  fallback: string;
  priority: string;
}

type BootstrapPlan =
  | { kind: "none" }
  /** Only the stamp: the library already holds documents. */
  | { kind: "stamp"; profile: WorkspaceRecordInput }
  /** New file documents for the profile's paths, then the stamp. */
  | { kind: "import"; documents: WorkspaceRecordInput[]; profile: WorkspaceRecordInput };

/** The profile with the library stamp set; everything else as stored. */
function stampedProfile(profile: WorkspaceRecord, now: Date): WorkspaceRecordInput {
  return recordInput(profile, { metadata: { ...metadataOf(profile), documentLibraryMigratedAt: now.toISOString() } });
}

/** What a load must write so that an older profile's documents are in the library, once. */
export function bootstrapProfileDocumentsPlan(profiles: readonly WorkspaceRecord[], documents: readonly WorkspaceRecord[], now: Date): BootstrapPlan {
  const profile = profiles[0];
  if (!profile) return { kind: "none" };
  const metadata = metadataOf(profile);
  if (metadata["documentLibraryMigratedAt"] !== undefined) return { kind: "none" };
  if (documents.length > 0) return { kind: "stamp", profile: stampedProfile(profile, now) };
  const candidates: Candidate[] = [
    { path: textOf(metadata, "resumePath") || (profile.reference ?? ""), type: "resume", fallback: "Approved resume / CV", priority: "primary" },
    { path: textOf(metadata, "coverLetterPath"), type: "cover_letter", fallback: "Approved cover-letter template", priority: "specialist" },
  ].filter((candidate) => candidate.path.trim() !== "");
  if (candidates.length === 0) return { kind: "none" };
  const roles = textsOf(metadata, "roleTargets").slice(0, 8);
  const selectedAt = profile.updatedAt || now.toISOString();
  const created = candidates.map((candidate): WorkspaceRecordInput => {
    const fileName = fileNameOf(candidate.path);
    return {
      id: null,
      kind: "document",
      title: documentTitleFromPath(candidate.path, candidate.fallback),
      subtitle: `${candidate.type} · ${candidate.priority}`,
      status: "current",
      dueAt: null,
      reference: candidate.path,
      tags: [candidate.type, candidate.priority, ...roles.slice(0, 4)],
      notes: IMPORTED_NOTE,
      metadata: {
        subtype: "file",
        documentType: candidate.type,
        priority: candidate.priority,
        extension: extensionOf(fileName),
        fileName,
        purpose: IMPORTED_NOTE,
        summary: "Approved application material already selected in the verified candidate profile.",
        targetRoles: roles,
        keywords: [],
        achievements: [],
        projects: [],
        selectedAt,
        migratedFromProfile: true,
      },
      enabled: true,
    };
  });
  return { kind: "import", documents: created, profile: stampedProfile(profile, now) };
}

/** "s" unless the count is one. */
export function plural(count: number): string {
  return count === 1 ? "" : "s";
}

export interface PickedDocument {
  path: string;
  name: string;
  extension: string;
  sizeBytes: number;
}

interface LibraryForm {
  title: string;
  documentType: string;
  priority: string;
  roles: string;
  summary: string;
  keywords: string;
  achievements: string;
  projects: string;
}

/** A new file document from the library form and the picked file. */
export function fileDocumentInput(form: LibraryForm, picked: PickedDocument, now: Date): WorkspaceRecordInput {
  const roles = splitProfileValues(form.roles);
  const summary = form.summary.trim();
  return {
    id: null,
    kind: "document",
    title: form.title.trim(),
    subtitle: `${form.documentType} · ${form.priority}`,
    status: "current",
    dueAt: null,
    reference: picked.path,
    tags: [form.documentType, form.priority, ...roles.slice(0, 4)],
    notes: summary,
    metadata: {
      subtype: "file",
      documentType: form.documentType,
      priority: form.priority,
      purpose: summary,
      summary,
      targetRoles: roles,
      keywords: splitProfileValues(form.keywords),
      achievements: splitProfileLines(form.achievements),
      projects: splitProfileLines(form.projects),
      extension: picked.extension,
      sizeBytes: picked.sizeBytes,
      fileName: picked.name,
      selectedAt: now.toISOString(),
    },
    enabled: true,
  };
}

/** The studio's blueprint fields: lists split on commas and lines, the rest on lines. */
const BLUEPRINT_LISTS: readonly string[] = ["skills"];
const BLUEPRINT_LINES: readonly string[] = ["targetRoles", "contentPriority", "experiences", "projects", "metrics", "writingPreferences", "exclusions", "coverLetterPlaybook"];

/** A CV blueprint record from the maker's texts; `id` updates a loaded one. */
export function blueprintInput(id: string | null, texts: Readonly<Record<string, string>>, now: Date): WorkspaceRecordInput {
  const value = (key: string) => (texts[key] ?? "").trim();
  const roles = splitProfileLines(texts["targetRoles"] ?? "");
  const metadata: JsonObject = { subtype: "cv_blueprint", length: value("length") };
  for (const key of ["targetRoles", "contentPriority", "summaryDirection", "experiences", "projects", "skills", "metrics", "writingPreferences", "exclusions", "coverLetterPlaybook"]) {
    metadata[key] = BLUEPRINT_LISTS.includes(key) ? splitProfileValues(texts[key] ?? "") : BLUEPRINT_LINES.includes(key) ? splitProfileLines(texts[key] ?? "") : value(key);
  }
  metadata["updatedAt"] = now.toISOString();
  return {
    id,
    kind: "document",
    title: value("name"),
    subtitle: `${value("length")} · ${roles.length > 0 ? roles.slice(0, 2).join(" · ") : "role strategy"}`,
    status: "current",
    dueAt: null,
    reference: "Local CV blueprint",
    tags: ["cv-blueprint", ...roles.slice(0, 4)],
    notes: value("summaryDirection"),
    metadata,
    enabled: true,
  };
}

/** The maker's texts of a saved blueprint: lists joined by line breaks. */
export function blueprintTexts(record: WorkspaceRecord): Record<string, string> {
  const metadata = metadataOf(record);
  const texts: Record<string, string> = { name: record.title, length: textOf(metadata, "length") };
  for (const key of ["targetRoles", "contentPriority", "summaryDirection", "experiences", "projects", "skills", "metrics", "writingPreferences", "exclusions", "coverLetterPlaybook"]) {
    const stored = metadata[key];
    texts[key] = Array.isArray(stored) ? textsOf(metadata, key).join("\n") : typeof stored === "string" ? stored : "";
  }
  return texts;
}

/** The single record of a subtype: a save reuses its id. */
export function singleDocumentId(documents: readonly WorkspaceRecord[], subtype: string): string | null {
  return firstOf(documents, subtype, false)?.id ?? null;
}

interface RulesForm {
  defaultResumeId: string;
  defaultCoverId: string;
  rules: readonly string[];
  fallback: string;
}

export function rulesInput(id: string | null, form: RulesForm): WorkspaceRecordInput {
  const rules = form.rules.map((line) => line.trim()).filter((line) => line !== "");
  return {
    id,
    kind: "document",
    title: "Application document matching rules",
    subtitle: `${rules.length} role-specific rule${plural(rules.length)}`,
    status: "current",
    dueAt: null,
    reference: "Local matching policy",
    tags: ["document-rules"],
    notes: "Approved document selection rules",
    metadata: { subtype: "document_rules", defaultResumeId: form.defaultResumeId, defaultCoverId: form.defaultCoverId, rules, fallback: form.fallback },
    enabled: true,
  };
}

/** The preferences fields in their stored order, each with how its text is stored. */
export const PREFERENCE_FIELDS: ReadonlyArray<readonly [string, "lines" | "list" | "text" | "score"]> = [
  ["roles", "lines"],
  ["skills", "list"],
  ["industries", "list"],
  ["avoidIndustries", "list"],
  ["companyStages", "lines"],
  ["fundingSignals", "lines"],
  ["locations", "list"],
  ["workModes", "list"],
  ["minimumCompensation", "text"],
  ["freshness", "text"],
  ["companySize", "text"],
  ["minimumFitScore", "score"],
  ["priorityCompanies", "lines"],
  ["excludedCompanies", "lines"],
  ["rankingNotes", "text"],
];
export const PREFERENCE_WEIGHTS: ReadonlyArray<readonly [string, string, number]> = [
  ["role", "Role alignment", 90],
  ["compensation", "Compensation", 70],
  ["momentum", "Company momentum", 75],
  ["location", "Location / work mode", 80],
];

function whole(text: string, fallback: number): number {
  const value = Number(text.trim());
  return text.trim() === "" || !Number.isFinite(value) ? fallback : Math.round(value);
}

export function preferencesInput(id: string | null, texts: Readonly<Record<string, string>>): WorkspaceRecordInput {
  const metadata: JsonObject = { subtype: "targeting_preferences" };
  for (const [key, store] of PREFERENCE_FIELDS) {
    const raw = texts[key] ?? "";
    metadata[key] = store === "lines" ? splitProfileLines(raw) : store === "list" ? splitProfileValues(raw) : store === "score" ? whole(raw, 0) : raw.trim();
  }
  metadata["weights"] = Object.fromEntries(PREFERENCE_WEIGHTS.map(([key, , initial]) => [key, whole(texts[`weight.${key}`] ?? "", initial)]));
  const roles = metadata["roles"] as string[];
  const freshness = metadata["freshness"] as string;
  return {
    id,
    kind: "document",
    title: "Job discovery & ranking preferences",
    subtitle: `${roles.length} role families · ${freshness} freshness`,
    status: "current",
    dueAt: null,
    reference: "Local targeting policy",
    tags: ["targeting-preferences", ...roles.slice(0, 3)],
    notes: metadata["rankingNotes"] as string,
    metadata,
    enabled: true,
  };
}
