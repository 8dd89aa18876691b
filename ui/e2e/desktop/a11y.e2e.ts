// Desktop mode: an accessibility audit of every view with axe-core, over a
// workspace with records of every kind, in the light and the dark palette.
// axe-core's own source (from node_modules, pinned by the lock file) is put
// into the page under test; no serious or critical violation may remain.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { PRODUCTS, type ProductKey, type ViewKey } from "../../src/logic/navigation";
import { buildProfileMetadata, profileFormValues, profileRecordInput } from "../../src/logic/profile";
import { desktopSuite, HARNESS } from "../desktop-suite";
import { PageServer, type HarnessProcess } from "../support";

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const server = new PageServer();
let page: Page;
let harness: HarnessProcess;
desktopSuite(server, (test) => ({ page, harness } = test));

function profile(): Record<string, unknown> {
  const values = { ...profileFormValues(null, null), fullName: "Ada Lovelace", primaryEmail: "ada@example.com", phone: "+44 20 1234", roleTargets: "Platform engineer", resumePath: "/home/ada/Ada_CV.pdf" };
  const built = buildProfileMetadata(values, [], new Date());
  if ("error" in built) throw new Error(built.error);
  return { ...profileRecordInput(null, built.metadata) };
}

function record(kind: string, title: string, fields: Record<string, unknown> = {}): Record<string, unknown> {
  return { id: null, kind, title, subtitle: "", status: "", dueAt: null, reference: "", tags: [], notes: "", metadata: {}, enabled: true, ...fields };
}

/** A small workspace with something to draw in every view. */
async function seedWorkspace(): Promise<void> {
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
    record("connector", "Google Mail & Calendar", { subtitle: "ada@example.com", status: "connected", reference: "http://127.0.0.1:9222", metadata: { connectorType: "google", method: "oauth-browser" } }),
    record("connector", "Codex CLI", { status: "connected", metadata: { connectorType: "codex", method: "cli" } }),
    record("goal", "Ship the portfolio", { status: "planned", dueAt: "2027-01-15T09:00:00Z", tags: ["focus"] }),
    record("assessment", "Acme coding test", { subtitle: "Backend", status: "scheduled", reference: "https://app.codility.com/test/abc", metadata: { providerLabel: "Codility" } }),
    record("automation", "Daily career data sync", { status: "active", metadata: { automationType: "connectorSync", sources: ["google"], days: 7, ai: "codex", scheduleTime: "08:00", enabled: true } }),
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

interface Finding {
  rule: string;
  impact: string;
  targets: string[];
}

/** The serious and critical violations axe-core finds in the page as it is drawn now. */
async function audit(): Promise<Finding[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ content: AXE_SOURCE });
  return page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(context: Document, options: object): Promise<{ violations: Array<{ id: string; impact: string | null; nodes: Array<{ target: unknown[] }> }> }> } }).axe;
    const result = await axe.run(document, { resultTypes: ["violations"] });
    return result.violations
      .filter((violation) => violation.impact === "serious" || violation.impact === "critical")
      .map((violation) => ({ rule: violation.id, impact: violation.impact ?? "", targets: violation.nodes.map((node) => node.target.map(String).join(" ")) }));
  });
}

// Every sidebar item of every product, and the settings (opened from the profile menu).
const VIEWS: Array<[ProductKey, ViewKey]> = [...PRODUCTS.flatMap((product) => product.items.map((item): [ProductKey, ViewKey] => [product.key, item.view])), ["career", "settings"]];

describe.skipIf(!HARNESS)("accessibility", () => {
  it.each(VIEWS)("%s › %s has no serious or critical axe-core violation, light or dark", async (product, view) => {
    await seedWorkspace();
    await page.addInitScript(() => localStorage.setItem("tovrin-theme", "light"));
    await page.goto(server.origin + "/");
    await page.waitForSelector("#boot", { state: "detached", timeout: 60_000 });
    await page.click(`.product-tab[data-product="${product}"]`);
    if (view === "settings") {
      await page.click("#profile-button");
      await page.click('#profile-menu [data-open-view="settings"]');
      await page.waitForSelector("#settings-form");
    } else {
      await page.click(`#sidebar-nav [data-view="${view}"]`);
      await page.waitForSelector(`#sidebar-nav [data-view="${view}"].active`);
    }
    const found: Record<string, Finding[]> = {};
    found["light"] = await audit();
    await page.click("#theme-button");
    await page.click('[data-theme-choice="dark"]');
    await page.waitForSelector('html[data-theme="dark"]');
    found["dark"] = await audit();
    expect(found).toEqual({ light: [], dark: [] });
  });
});
