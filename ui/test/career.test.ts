import { afterEach, describe, expect, it, vi } from "vitest";
import { storedInterview, storedRecord } from "./fixtures";
import {
  careerSyncSchedule,
  friendlySyncDetail,
  lastRunState,
  nextSyncTime,
  scheduledSyncDue,
  scheduleOptions,
  SCHEDULER_FIRST_CHECK_MS,
  SCHEDULER_INTERVAL_MS,
  startRepeating,
  syncDateRange,
  syncOptionsProblem,
  syncScheduleInput,
} from "../src/logic/career-sync";
import { nextBestActions } from "../src/logic/career";
import { automationConnectorState, automationRecord, automationWorkflow, filterAutomations, fixedAutomation, fixedAutomationDefinitions } from "../src/logic/automations";
import { focusedAssessmentPrefill, mockInterviewPrefill, thirtyDayPlan } from "../src/logic/hub";
import { assessmentFacts, assessmentRecordInput, assessmentPracticeProviders, providerMark } from "../src/logic/readiness";
import { barWidth, careerReportData, defaultReportFilters, ratioText, reportInsights, roleCategory, unfilteredReport } from "../src/logic/reports";
import type { Interview, JsonObject, WorkspaceRecord } from "../src/types";

function record(id: string, kind: string, fields: Partial<WorkspaceRecord> = {}): WorkspaceRecord {
  return storedRecord(kind, id, { title: id, subtitle: "", status: "", reference: "", createdAt: "2026-01-01T00:00:00.000Z", updatedAt: "2026-01-01T00:00:00.000Z", ...fields });
}

function connector(type: string, status = "connected", enabled = true): WorkspaceRecord {
  return record(`${type}-1`, "connector", { status, enabled, metadata: { connectorType: type } });
}

function interview(id: string, fields: Partial<Interview>): Interview {
  return storedInterview({ id, title: id, ...fields });
}

// Local times: the schedule is a wall-clock time wherever the page runs.
const at = (hours: number, minutes = 0, day = 5) => new Date(2026, 0, day, hours, minutes, 0, 0);

function schedule(metadata: JsonObject, enabled = true): WorkspaceRecord {
  return record("sync", "automation", { enabled, metadata: { automationType: "connectorSync", ...metadata } });
}

describe("sync schedule times", () => {
  it("runs next today at the schedule's time, or tomorrow once that has passed", () => {
    expect(nextSyncTime("08:00", at(7, 59))).toEqual(at(8, 0));
    expect(nextSyncTime("08:00", at(8, 0))).toEqual(at(8, 0, 6));
    expect(nextSyncTime("21:45", at(9))).toEqual(at(21, 45));
    // Unreadable parts fall back to 8 and 0.
    expect(nextSyncTime("xx:yy", at(6))).toEqual(at(8, 0));
    expect(nextSyncTime("", at(9))).toEqual(at(8, 0, 6));
  });

  it.each([
    ["before the time", {}, true, at(7, 59), false],
    ["at the time", {}, true, at(8, 0), true],
    ["switched off", {}, false, at(9), false],
    ["ran yesterday", { lastRunAt: at(9, 0, 4).toISOString() }, true, at(9), true],
    ["ran today by hand before the time", { lastRunAt: at(6).toISOString() }, true, at(9), false],
    ["an unreadable last run", { lastRunAt: "soon" }, true, at(9), true],
  ] as const)("due test: %s", (_name, metadata, enabled, now, due) => {
    expect(scheduledSyncDue(schedule({ scheduleTime: "08:00", ...metadata }, enabled), now)).toBe(due);
  });

  it("counts unreadable hours as midnight and a missing time as 08:00 in the due test", () => {
    expect(scheduledSyncDue(schedule({ scheduleTime: "soon" }), at(0, 1))).toBe(true);
    expect(scheduledSyncDue(schedule({}), at(7, 59))).toBe(false);
    expect(scheduledSyncDue(null, at(9))).toBe(false);
  });
});

describe("the scheduler on a fixed clock", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  // The time of each check that found the sync due, for a page opened at `opened`.
  function dueChecks(opened: Date, stored: WorkspaceRecord, hours: number): Date[] {
    vi.useFakeTimers();
    vi.setSystemTime(opened);
    const due: Date[] = [];
    startRepeating(SCHEDULER_FIRST_CHECK_MS, SCHEDULER_INTERVAL_MS, () => {
      const now = new Date();
      if (scheduledSyncDue(stored, now)) {
        due.push(now);
        // The run records itself as today's.
        (stored.metadata as JsonObject)["lastRunAt"] = now.toISOString();
      }
    });
    vi.advanceTimersByTime(hours * 3600_000);
    return due;
  }

  it("opened at 09:30 runs one second after the first load, once", () => {
    expect(dueChecks(at(9, 30), schedule({ scheduleTime: "08:00" }), 4)).toEqual([new Date(at(9, 30).getTime() + 1000)]);
  });

  it("opened at 07:00 runs at the first 15-minute check after 08:00", () => {
    expect(dueChecks(at(7, 0), schedule({ scheduleTime: "08:00" }), 4)).toEqual([new Date(at(8, 0).getTime() + 1000)]);
  });

  it("never runs on a day with a manual run", () => {
    expect(dueChecks(at(7, 0), schedule({ scheduleTime: "08:00", lastRunAt: at(7, 30).toISOString() }), 4)).toEqual([]);
  });
});

describe("sync options and the schedule record", () => {
  it("refuses options that cannot be saved", () => {
    const options = { sources: ["google" as const], days: 7, ai: "codex", scheduleTime: "08:00", enabled: true };
    expect(syncOptionsProblem(options)).toBeNull();
    expect(syncOptionsProblem({ ...options, sources: [] })).toBe("Select Google, LinkedIn, or both");
    for (const days of [0, 31, 2.5]) expect(syncOptionsProblem({ ...options, days })).toBe("Lookback must be between 1 and 30 days");
  });

  it("reads defaults from a missing or empty schedule", () => {
    expect(scheduleOptions(null)).toEqual({ sources: ["google", "linkedin"], days: 7, ai: "codex", scheduleTime: "08:00", enabled: false });
    expect(scheduleOptions(schedule({ sources: ["linkedin"], days: 14, ai: "claude", scheduleTime: "06:15" }))).toEqual({
      sources: ["linkedin"],
      days: 14,
      ai: "claude",
      scheduleTime: "06:15",
      enabled: true,
    });
  });

  it("writes the schedule over the stored metadata, and the fixed automation keeps the sync's keys", () => {
    const stored = schedule({ fixedDefinition: true, paths: [], lastRunAt: "2026-01-04T08:00:00.000Z", favorite: true });
    const input = syncScheduleInput(stored, { sources: ["google", "linkedin"], days: 30, ai: "claude", scheduleTime: "07:30", enabled: false }, { lastRunState: "running" }, at(9));
    expect(input).toMatchObject({
      id: "sync",
      kind: "automation",
      title: "Daily career data sync",
      subtitle: "Google + LinkedIn · 30 days · claude",
      status: "paused",
      dueAt: at(7, 30, 6).toISOString(),
      reference: "Local desktop scheduler",
      tags: ["career-sync", "read-only", "ai-normalized"],
      enabled: false,
    });
    expect(input.metadata).toEqual({
      automationType: "connectorSync",
      fixedDefinition: true,
      paths: [],
      lastRunAt: "2026-01-04T08:00:00.000Z",
      favorite: true,
      sources: ["google", "linkedin"],
      days: 30,
      ai: "claude",
      scheduleTime: "07:30",
      enabled: false,
      lastRunState: "running",
    });
    // The other writer: switching the fixed automation on keeps every sync key.
    const saved = record("sync", "automation", { ...input, id: "sync", metadata: input.metadata });
    const switched = automationRecord(fixedAutomation("connectorSync")!, saved, true);
    expect(switched.metadata).toMatchObject({ ...(input.metadata as JsonObject), automationType: "connectorSync", fixedDefinition: true, scheduleLabel: "Daily" });
    expect(switched).toMatchObject({ id: "sync", title: "Career data sync", subtitle: "Applications · Daily", status: "active", dueAt: input.dueAt });
    expect(careerSyncSchedule([record("other", "automation"), saved])?.id).toBe("sync");
  });

  it("scans at least one day, ending today", () => {
    expect(syncDateRange(30, at(15))).toEqual({ start: new Date(2025, 11, 7), end: new Date(2026, 0, 5) });
    expect(syncDateRange(1, at(15)).start).toEqual(new Date(2026, 0, 5));
    expect(syncDateRange(0, at(15)).start).toEqual(new Date(2026, 0, 5));
  });
});

describe("run outcome", () => {
  it.each([
    [0, 0, "completed"],
    [0, 2, "completed"],
    [1, 1, "completed_with_errors"],
    [2, 0, "failed"],
  ] as const)("%i failed and %i succeeded: %s", (failed, succeeded, state) => {
    expect(lastRunState(failed, succeeded)).toBe(state);
  });
});

describe("friendly sync detail", () => {
  const browserDown = "Tovrin's managed browser was not running. It will now start automatically on the next sync; if sign-in is requested, complete it and choose Run now again.";
  it.each([
    ["connect ECONNREFUSED 127.0.0.1:9222", browserDown],
    ["Connection refused by peer", browserDown],
    ["Failed to connect to 127.0.0.1 port 9222 after 0 ms", browserDown],
    ["failed to connect to the mail host", "failed to connect to the mail host"],
    ["Google session is not signed in", "Google is not signed in. Open Gmail or Calendar in the connected Chrome profile, then Test the Google connector again."],
    ["career sync: linkedin SESSION is not signed in", "LinkedIn is not signed in. Open LinkedIn in the connected Chrome profile, then Test the connector again."],
    ["No controllable Chrome page was found", "The connected Chrome session is unavailable. Start Chrome with the configured debugging endpoint, then Test again."],
    ["  scan   stopped\n\tearly ", "scan stopped early"],
    ["   ", "Sync failed before any records were changed."],
    ["terminate called after throwing an instance of 'std::runtime_error'\n  what():  boom", "Sync failed before any records were changed."],
  ])("%j", (text, shown) => {
    expect(friendlySyncDetail(text)).toBe(shown);
  });

  it("cuts at the crash report, then to 420 characters", () => {
    expect(friendlySyncDetail("scan failed: page gone terminate called after throwing an instance of 'x' what(): y")).toBe("scan failed: page gone");
    const long = "é".repeat(500);
    expect(friendlySyncDetail(long)).toBe("é".repeat(420));
    expect(friendlySyncDetail(`${"a".repeat(430)} terminate called without an active exception`)).toHaveLength(420);
  });
});

describe("reports", () => {
  it.each([
    ["Forward Deployed Engineer", "Forward deployed"],
    ["Senior FDE", "Forward deployed"],
    ["ML Engineer", "Applied AI / ML"],
    ["Data Scientist", "Applied AI / ML"],
    // Plain substrings: "ai" inside a longer word counts.
    ["Email Platform Maintainer", "Applied AI / ML"],
    ["Site Reliability", "Platform / SRE"],
    ["Staff Engineer", "Technical leadership"],
    ["Full Stack Developer", "Full stack"],
    ["full-stack developer", "Full stack"],
    ["Fullstack developer", "Full stack"],
    ["Frontend developer", "Full stack"],
    ["Backend developer", "Backend engineering"],
    ["", "Backend engineering"],
  ])("%j is %s", (role, category) => {
    expect(roleCategory(role)).toBe(category);
  });

  it("shows a ratio as a rounded percentage, and — without a denominator; bars never below 8%", () => {
    expect(ratioText(1, 3)).toBe("33%");
    expect(ratioText(2, 3)).toBe("67%");
    expect(ratioText(0, 0)).toBe("—");
    expect(barWidth(1, 100)).toBe(8);
    expect(barWidth(3, 4)).toBe(75);
  });

  const applications = [
    record("a1", "application", { subtitle: "Backend developer", status: "submitted", createdAt: at(10, 0, 4).toISOString() }),
    record("a2", "application", { subtitle: "ML Engineer", status: "interviewing", createdAt: at(10, 0, 3).toISOString(), metadata: { syncSource: "linkedin" } }),
    record("a3", "application", { subtitle: "", title: "Platform team", status: "rejected", createdAt: at(23, 59, 5).toISOString() }),
    record("a4", "application", { subtitle: "Staff engineer", status: "offer", createdAt: new Date(2025, 10, 1).toISOString() }),
    record("a5", "application", { subtitle: "Backend", status: "saved", createdAt: "not a date" }),
  ];

  it("keeps records of the local days between the dates, and filters by category, status and source", () => {
    const filters = defaultReportFilters(at(9));
    expect(filters).toMatchObject({ from: "2025-12-06", to: "2026-01-05" });
    const all = careerReportData(filters, applications, []);
    // A record of late this evening is today's, whatever the time zone.
    expect(all.applications.map((item) => item.id)).toEqual(["a1", "a2", "a3"]);
    expect(all).toMatchObject({ progressed: 1, decided: 2, offers: 0, rejected: 1 });
    expect(all.categoryCounts).toEqual([
      ["Backend engineering", 1],
      ["Platform / SRE", 1],
      ["Applied AI / ML", 1],
    ]);
    const narrowed = (change: Partial<typeof filters>) => careerReportData({ ...filters, ...change }, applications, []).applications.map((item) => item.id);
    expect(narrowed({ categories: ["Platform / SRE"] })).toEqual(["a3"]);
    expect(narrowed({ statuses: ["submitted", "rejected"] })).toEqual(["a1", "a3"]);
    expect(narrowed({ sources: ["manual"] })).toEqual(["a1", "a3"]);
    expect(narrowed({ from: "", to: "" })).toEqual(["a1", "a2", "a3", "a4"]);
  });

  const tighten = "Tighten role fit before adding volume";
  const rejections = "Review rejection clusters";
  const drills = "Convert interview learning into drills";
  const coverage = "Expand applied-AI and FDE coverage";
  const now = at(9);
  const app = (status: string, subtitle = "Backend") => record(`${status}-${subtitle}`, "application", { status, subtitle });
  const titles = (apps: WorkspaceRecord[], interviews: Interview[] = []) => reportInsights(unfilteredReport(apps, interviews), now).map((item) => item.title);

  it.each([
    ["low progression and rejections", [app("submitted"), app("rejected"), app("rejected")], [], [tighten, rejections, coverage]],
    [
      "completed interviews without offers, AI coverage met",
      [app("interviewing", "ML"), app("interviewing", "AI lead"), app("interviewing", "FDE")],
      [interview("done", { status: "completed" })],
      [drills],
    ],
    ["nothing at all", [], [], [coverage]],
  ])("%s", (_name, apps, interviews, expected) => {
    expect(titles(apps, interviews)).toEqual(expected);
  });

  it("counts upcoming interviews, falls back when nothing applies, and stops at five", () => {
    const covered = [app("interviewing", "ML"), app("offer", "Applied AI"), app("interviewing", "Forward deployed")];
    expect(reportInsights(unfilteredReport(covered, []), now)).toEqual([
      {
        title: "Build the next qualified batch",
        detail: "Keep a balanced mix of backend, platform, applied-AI and forward-deployed roles, then monitor progression by source.",
        target: "apply",
      },
    ]);
    const upcoming = [interview("next", { startsAt: at(12).toISOString() }), interview("later", { startsAt: at(12, 0, 6).toISOString() })];
    expect(titles(covered, upcoming)).toEqual(["Prepare for 2 upcoming interviews"]);
    const everything = titles([app("rejected"), app("rejected"), app("submitted")], [interview("done", { status: "completed" }), interview("soon", { startsAt: at(12).toISOString() })]);
    expect(everything).toEqual([tighten, rejections, drills, coverage, "Prepare for 1 upcoming interview"]);
  });
});

describe("fixed automations", () => {
  const byType = (type: string) => fixedAutomation(type)!;

  it("lists seven types in order, and opens each workflow somewhere", () => {
    expect(fixedAutomationDefinitions.map((item) => item.type)).toEqual([
      "connectorSync",
      "applicationResearch",
      "applicationExecution",
      "applicationFollowUp",
      "interviewPreparation",
      "interviewLiveCompanion",
      "assessmentDeadline",
    ]);
    for (const item of fixedAutomationDefinitions) expect(automationWorkflow(item.type)).not.toBeNull();
    expect(automationWorkflow("custom")).toBeNull();
  });

  it.each([
    ["connectorSync", [connector("google")], false, false, "✓ Gmail/LinkedIn · ! AI organizer"],
    ["connectorSync", [connector("linkedin"), connector("gemini")], false, true, "✓ Gmail/LinkedIn · ✓ AI organizer"],
    ["interviewLiveCompanion", [connector("codex")], false, false, "✓ AI provider · ! desktop capture"],
    ["interviewLiveCompanion", [connector("codex")], true, true, "✓ AI provider · ✓ desktop capture"],
    ["interviewPreparation", [connector("google", "error")], true, false, "! Google Mail & Calendar"],
    ["interviewPreparation", [connector("google", "connected", false)], true, false, "! Google Mail & Calendar"],
    ["applicationResearch", [connector("browser")], false, true, "! LinkedIn · ! Google Mail & Calendar · ✓ Browser session"],
    ["assessmentDeadline", [connector("google")], false, true, "✓ Google Mail & Calendar"],
  ] as const)("%s with %j", (type, connectors, capture, ready, detail) => {
    expect(automationConnectorState(byType(type), connectors, capture)).toEqual({ ready, detail });
  });

  it("writes the record of a fixed automation with its boundary", () => {
    const input = automationRecord(byType("applicationResearch"), null, false);
    expect(input).toMatchObject({
      id: null,
      kind: "automation",
      title: "Five-path opportunity research",
      subtitle: "Applications · Manual batch",
      status: "paused",
      dueAt: null,
      reference: "Tovrin fixed automation catalogue",
      tags: ["fixed-automation", "applications", "applicationResearch"],
      notes:
        "Research LinkedIn jobs/posts, direct email leads, authoritative job platforms and funded companies, VC/angel portfolios, and staffing partners.\n\nBoundary: Research and deduplicate only; never submits.",
      enabled: false,
    });
    expect((input.metadata as JsonObject)["paths"]).toHaveLength(5);
  });

  it("filters by area and by text in titles, details and paths", () => {
    expect(filterAutomations("Readiness", "").map((item) => item.type)).toEqual(["assessmentDeadline"]);
    expect(filterAutomations("All", "  STAFFING ").map((item) => item.type)).toEqual(["applicationResearch"]);
    expect(filterAutomations("Interviews", "staffing")).toEqual([]);
  });
});

describe("dashboard", () => {
  it("falls back for each next action", () => {
    expect(nextBestActions([], [], [record("d", "document", { status: "draft" })])).toEqual(["Add your next application", "Schedule an interview", "Mark a current CV"]);
    expect(nextBestActions([], [interview("Panel", {})], [record("CV 2026", "document", { status: "current" })])).toEqual(["Add your next application", "Panel", "CV 2026"]);
  });
});

describe("assessments", () => {
  const normalized = {
    title: "Acme",
    role: "Backend",
    provider: "codility",
    providerLabel: "Codility",
    sanitizedUrl: "https://app.codility.com/test/x",
    mode: "employer",
    assistancePolicy: "not_permitted",
    proctoring: "browser_secure",
    durationMinutes: 90,
    assistanceAllowed: false,
    executionMode: "tracking_only",
    privacyMode: "metadata_only",
  };

  it("saves the answer's fields, and no deadline as null", () => {
    const input = assessmentRecordInput(normalized, "");
    expect(input).toMatchObject({
      id: null,
      kind: "assessment",
      title: "Acme",
      subtitle: "Backend",
      status: "scheduled",
      dueAt: null,
      reference: "https://app.codility.com/test/x",
      tags: ["codility", "employer", "metadata-only"],
      notes: "Assessment content is intentionally not stored.",
      enabled: true,
    });
    const { title: _title, role: _role, sanitizedUrl: _url, ...metadata } = normalized;
    expect(input.metadata).toEqual(metadata);
    expect(assessmentRecordInput(normalized, "2026-01-09T14:30").dueAt).toBe(new Date(2026, 0, 9, 14, 30).toISOString());
    const saved = record("x", "assessment", { metadata: input.metadata });
    expect(assessmentFacts(saved, () => "due")).toEqual(["employer", "browser secure", "90 min", "No deadline"]);
    expect(assessmentFacts(record("y", "assessment", { dueAt: "2026-01-09T00:00:00Z" }), () => "Fri 9 Jan")).toEqual(["— min", "Fri 9 Jan"]);
  });

  it("lists the five practice providers on HTTPS", () => {
    expect(assessmentPracticeProviders.map((item) => providerMark(item.label))).toEqual(["HA", "HA", "CO", "CO", "CO"]);
    for (const item of assessmentPracticeProviders) expect(new URL(item.url).protocol).toBe("https:");
  });
});

describe("hub", () => {
  const now = new Date("2026-01-05T09:00:00.000Z");
  const day = 24 * 3600_000;

  it("makes the 30-day plan: a goal and four weekly checkpoints", () => {
    const [goal, ...weeks] = thirtyDayPlan("Applied AI & RAG", "intermediate", now);
    expect(goal).toEqual({
      id: null,
      kind: "goal",
      title: "Master Applied AI & RAG in 30 days",
      subtitle: "intermediate · weekly practice and review",
      status: "active",
      dueAt: new Date(now.getTime() + 30 * day).toISOString(),
      reference: "Zuze Ruv skill path",
      tags: ["30-day-plan", "applied-ai-&-rag"],
      notes: "Four weekly checkpoints: concepts, applied exercise, timed assessment, and mock interview.",
      metadata: { planType: "skillMastery", skill: "Applied AI & RAG", level: "intermediate", durationDays: 30 },
      enabled: true,
    });
    expect(weeks.map((item) => [item.title, item.subtitle, item.dueAt, item.tags])).toEqual(
      ["Concept check", "Applied exercise", "Timed assessment", "Mock interview"].map((format, index) => [
        `Applied AI & RAG · Week ${index + 1}`,
        `${format} · intermediate`,
        new Date(now.getTime() + (index + 1) * 7 * day).toISOString(),
        ["skill-path", `week-${index + 1}`],
      ]),
    );
    expect(weeks[3]?.metadata).toEqual({ planType: "skillCheckpoint", skill: "Applied AI & RAG", level: "intermediate", week: 4 });
  });

  it("prefills the mock interview and the focused assessment", () => {
    expect(mockInterviewPrefill("System design", "advanced", now, "Europe/Berlin")).toEqual({
      id: null,
      title: "System design mock interview",
      company: "Zuze Ruv practice",
      role: "System design",
      stage: "technical",
      startsAt: new Date(now.getTime() + day).toISOString(),
      timezone: "Europe/Berlin",
      durationMinutes: 60,
      meetingUrl: "",
      status: "scheduled",
      notes: "advanced AI-assisted practice session.",
      assistancePermitted: true,
    });
    expect(mockInterviewPrefill("System design", "foundation", now, "UTC").durationMinutes).toBe(45);
    expect(focusedAssessmentPrefill("Platform & SRE", "foundation")).toEqual({
      title: "Platform & SRE assessment",
      subtitle: "foundation focused drill",
      status: "scheduled",
      enabled: true,
      metadata: { planType: "practiceDrill", skill: "Platform & SRE", level: "foundation" },
    });
  });
});
