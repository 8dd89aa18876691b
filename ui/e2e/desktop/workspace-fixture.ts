// A small workspace with something to draw in every view, for the suites
// that look at the page as a user sees it.
import { buildProfileMetadata, profileFormValues, profileRecordInput } from "../../src/logic/profile";
import type { HarnessProcess } from "../support";

function profile(): Record<string, unknown> {
  const values = {
    ...profileFormValues(null, null),
    fullName: "Ada Lovelace",
    primaryEmail: "ada@example.com",
    phone: "+44 20 1234",
    roleTargets: "Platform engineer",
    resumePath: "/home/ada/Ada_CV.pdf",
  };
  const built = buildProfileMetadata(values, [], new Date());
  if ("error" in built) throw new Error(built.error);
  return { ...profileRecordInput(null, built.metadata) };
}

function record(kind: string, title: string, fields: Record<string, unknown> = {}): Record<string, unknown> {
  return { id: null, kind, title, subtitle: "", status: "", dueAt: null, reference: "", tags: [], notes: "", metadata: {}, enabled: true, ...fields };
}

/** Stores the workspace in the harness's repository. */
export async function seedWorkspace(harness: HarnessProcess): Promise<void> {
  await harness.seed([
    profile(),
    record("application", "Acme", { subtitle: "Platform Engineer", status: "submitted", tags: ["backend"] }),
    record("application", "Globex", { subtitle: "Site reliability", status: "interviewing", metadata: { syncSource: "linkedin", favorite: true } }),
    record("application", "Initech", { subtitle: "ML Engineer", status: "saved", metadata: { reviewState: "pending" } }),
    record("application_target", "Umbrella", { subtitle: "Backend Engineer", status: "discovered", reference: "https://jobs.umbrella.example/1", tags: ["research"] }),
    record("application_target", "Hooli", {
      subtitle: "SRE",
      status: "qualified",
      reference: "https://jobs.hooli.example/2",
      tags: ["research"],
      metadata: { qualificationPolicyVersion: 5, qualificationScore: 82, qualificationReasons: ["role match", "location match"], location: "Remote" },
    }),
    record("application_target", "Vandelay", { subtitle: "Platform Engineer", status: "submitted", reference: "https://jobs.vandelay.example/3", tags: ["research"] }),
    record("connector", "Google Mail & Calendar", {
      subtitle: "ada@example.com",
      status: "connected",
      reference: "http://127.0.0.1:9222",
      metadata: { connectorType: "google", method: "oauth-browser" },
    }),
    record("connector", "Codex CLI", { status: "connected", metadata: { connectorType: "codex", method: "cli" } }),
    record("goal", "Ship the portfolio", { status: "planned", dueAt: "2027-01-15T09:00:00Z", tags: ["focus"] }),
    record("assessment", "Acme coding test", { subtitle: "Backend", status: "scheduled", reference: "https://app.codility.com/test/abc", metadata: { providerLabel: "Codility" } }),
    // Run today already: otherwise, past its hour, the scheduler starts a sync
    // a second after the page loads and its closing reload redraws the view
    // under the case, at a moment that depends on the time of day.
    record("automation", "Daily career data sync", {
      status: "active",
      metadata: { automationType: "connectorSync", sources: ["google"], days: 7, ai: "codex", scheduleTime: "08:00", enabled: true, lastRunAt: new Date().toISOString() },
    }),
  ]);
  await harness.invoke("save_interview", {
    input: {
      id: null,
      title: "Platform loop",
      company: "Acme",
      role: "SRE",
      stage: "technical",
      startsAt: "2027-03-10T09:30:00Z",
      timezone: "UTC",
      durationMinutes: 45,
      meetingUrl: "https://meet.example.com/abc",
      status: "scheduled",
      notes: "System design",
      assistancePermitted: true,
    },
  });
}
