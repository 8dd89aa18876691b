// Desktop mode against the dispatch harness: the career sync, connectors,
// reports, assessments, fixed automations and the hub, with real records
// and activity in the harness's repository. Commands whose bodies have not
// landed answer from scripted stand-ins.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { desktopSuite, HARNESS } from "../desktop-suite";
import type { FakeCall } from "../fake-desktop";
import { FakeDebuggingEndpoint, PageServer, waitForShownToast, waitForWorkspace, type HarnessProcess } from "../support";

const server = new PageServer();
let page: Page;
let harness: HarnessProcess;
// The page with its application flows reachable, to hold a bounded batch open.
desktopSuite(server, (test) => ({ page, harness } = test), { flows: true });

interface Stored {
  id: string;
  kind: string;
  title: string;
  subtitle: string;
  status: string;
  dueAt: string | null;
  reference: string;
  tags: string[];
  notes: string;
  metadata: Record<string, unknown>;
  enabled: boolean;
}

type Seed = Partial<Omit<Stored, "id">> & { kind: string; title: string };

async function seed(...records: Seed[]): Promise<Stored[]> {
  const saved: Stored[] = [];
  for (const record of records) {
    const input = { id: null, subtitle: "", status: "", dueAt: null, reference: "", tags: [], notes: "", metadata: {}, enabled: true, ...record };
    saved.push((await harness.invoke("save_record", { input })) as Stored);
  }
  return saved;
}

function connector(type: string, title: string, status = "connected", fields: Partial<Seed> = {}): Seed {
  const reference = ["google", "linkedin", "browser"].includes(type) ? "http://127.0.0.1:9222" : "";
  const method = { google: "oauth-browser", linkedin: "oauth-browser", codex: "cli", claude: "cli", openai: "api", gemini: "api" }[type] ?? "browser";
  return { kind: "connector", title, status, reference, metadata: { connectorType: type, method }, ...fields };
}

async function stored(kind: string): Promise<Stored[]> {
  return (await harness.invoke("list_records", { kind })) as Stored[];
}

async function activity(): Promise<Array<{ action: string; summary: string; entityKind: string }>> {
  return (await harness.invoke("list_activity", { limit: 200 })) as Array<{ action: string; summary: string; entityKind: string }>;
}

async function calls(): Promise<FakeCall[]> {
  return page.evaluate(() => (window as unknown as { __fake: { calls: FakeCall[] } }).__fake.calls);
}

/** With the page's clock paused its status line stays until the test moves the clock, so only the boot is waited for. */
async function open(clockPaused = false): Promise<void> {
  await page.goto(server.origin + "/");
  if (clockPaused) await page.waitForSelector("#boot", { state: "detached" });
  else await waitForWorkspace(page);
}

async function view(product: string, key: string): Promise<void> {
  await page.click(`.product-tab[data-product="${product}"]`);
  await page.click(`.nav-item[data-view="${key}"]`);
}

/**
 * Opens the page on a clock set to this morning before the schedule's time,
 * so the scheduler finds nothing due; `paused`, it moves only when the test
 * moves it.
 */
async function beforeScheduleTime(paused = false): Promise<void> {
  const morning = new Date();
  morning.setHours(6, 0, 0, 0);
  if (paused) await pausedAt(morning);
  else await page.clock.install({ time: morning });
}

/**
 * Installs the page's clock before the page loads, stopped at `at`. A pause
 * only moves the clock forward from its own reading, and the clock runs
 * between the two calls (and again when a new document replays them) for as
 * long as the machine takes: so it starts an hour early, never a moment late.
 */
async function pausedAt(at: Date): Promise<void> {
  await page.clock.install({ time: at.getTime() - 3600_000 });
  await page.clock.pauseAt(at);
}

async function toast(text: string): Promise<void> {
  await waitForShownToast(page, text);
}

const REFUSED = "connect ECONNREFUSED 127.0.0.1:9222";
const BROWSER_DOWN = "Tovrin's managed browser was not running. It will now start automatically on the next sync; if sign-in is requested, complete it and choose Run now again.";
const SYNC_ANSWER = { scanned: 4, applicationsImported: 2, interviewsImported: 1, updated: 0, unchanged: 1, heldForReview: 0, detail: "2 applications and 1 interview imported" };

describe.skipIf(!HARNESS)("career sync", () => {
  it("goes on past a refused source: Google marked error, LinkedIn connected, the run completed with errors", async () => {
    const [google, linkedin] = await seed(connector("google", "Work Gmail"), connector("linkedin", "LinkedIn"), connector("codex", "Codex"));
    await harness.refuse("sync_connector", REFUSED);
    await harness.script("sync_connector", SYNC_ANSWER);
    await open();
    await view("interview", "connectors");
    await page.click("text=Choose data & sync");
    await page.waitForSelector("#sync-dialog[open]");
    expect(await page.locator("#sync-ai option").allTextContents()).toEqual(["Codex · connected"]);
    await page.click("#sync-dialog >> text=Run sync");
    // The run answered ok (one source succeeded), so the dialog closes.
    await page.waitForSelector("#sync-dialog", { state: "hidden" });
    const detail = `google: failed — ${BROWSER_DOWN} · linkedin: ${SYNC_ANSWER.detail}`;
    await waitForShownToast(page, "linkedin: 2 applications", { match: "part", tone: "warning" });

    const syncs = (await calls()).filter((call) => call.name === "sync_connector");
    expect(syncs.map((call) => call.args)).toEqual([
      { connectorId: google?.id, connectorType: "google", cdpUrl: "http://127.0.0.1:9222", days: 30, ai: "codex" },
      { connectorId: linkedin?.id, connectorType: "linkedin", cdpUrl: "http://127.0.0.1:9222", days: 30, ai: "codex" },
    ]);
    const connectors = await stored("connector");
    const byTitle = (title: string) => connectors.find((record) => record.title === title);
    expect(byTitle("Work Gmail")).toMatchObject({ status: "error", metadata: { lastSyncState: "failed", lastSyncDetail: BROWSER_DOWN, syncDays: 30, syncAi: "codex" } });
    expect(byTitle("LinkedIn")).toMatchObject({ status: "connected", metadata: { lastSyncState: "completed", lastSyncDetail: SYNC_ANSWER.detail } });
    expect(byTitle("Codex")?.status).toBe("connected");
    const [schedule] = await stored("automation");
    expect(schedule?.metadata).toMatchObject({
      automationType: "connectorSync",
      lastRunState: "completed_with_errors",
      runCompletedSources: 1,
      runFailedSources: 1,
      runTotalSources: 2,
      lastRunDetail: detail,
      sources: ["google", "linkedin"],
      days: 30,
    });
    const actions = (await activity()).filter((entry) => entry.entityKind === "automation").map((entry) => [entry.action, entry.summary]);
    expect(actions).toEqual(
      expect.arrayContaining([
        ["started", "Career sync started for 2 sources"],
        ["failed", `Google Mail & Calendar: ${BROWSER_DOWN}`],
        ["source_completed", `LinkedIn: ${SYNC_ANSWER.detail}`],
        ["failed", detail],
      ]),
    );
    // The last run shows under the guide, made friendly.
    await page.waitForSelector(`.last-sync >> text=${JSON.stringify(detail)}`);
  });

  it("without connectors skips every source: completed, not ok, and no warning (nothing failed)", async () => {
    await open();
    await page.click('.product-tab[data-product="career"]');
    await page.click("#career-sync-panel >> text=Run now");
    await waitForShownToast(page, "google: not connected · linkedin: not connected", { match: "part", tone: "success" });
    expect((await calls()).some((call) => call.name === "sync_connector")).toBe(false);
    const [schedule] = await stored("automation");
    expect(schedule?.metadata).toMatchObject({ lastRunState: "completed", runCompletedSources: 0, lastRunDetail: "google: not connected · linkedin: not connected" });
    const summaries = (await activity()).map((entry) => entry.summary);
    expect(summaries).toEqual(expect.arrayContaining(["Google Mail & Calendar skipped because its connector is not connected", "LinkedIn skipped because its connector is not connected"]));
    await page.waitForSelector("#career-sync-panel >> text=google: not connected · linkedin: not connected");
  });

  it("refuses a schedule with no source and saves nothing", async () => {
    await open();
    await page.click('.product-tab[data-product="career"]');
    await page.uncheck('#career-sync-panel input[value="google"]');
    await page.uncheck('#career-sync-panel input[value="linkedin"]');
    await page.click("#career-sync-panel >> text=Save schedule");
    await waitForShownToast(page, "Could not save sync schedule: Select Google, LinkedIn, or both", { match: "part", tone: "error" });
    expect((await calls()).some((call) => call.name === "save_record")).toBe(false);
    expect(await page.isEnabled("#career-sync-panel >> text=Save schedule")).toBe(true);
  });

  it("runs the schedule a second after the first load on the page clock, and refreshes notifications every 15 s", async () => {
    const opened = new Date();
    opened.setHours(9, 30, 0, 0);
    await seed(connector("linkedin", "LinkedIn"), {
      kind: "automation",
      title: "Daily career data sync",
      status: "active",
      metadata: { automationType: "connectorSync", sources: ["linkedin"], days: 7, ai: "claude", scheduleTime: "08:00", enabled: true },
    });
    await harness.script("sync_connector", SYNC_ANSWER);
    // The page's time moves only when the test moves it.
    await pausedAt(opened);
    await open(true);
    const count = async (name: string) => (await calls()).filter((call) => call.name === name).length;
    expect(await count("sync_connector")).toBe(0);
    await page.clock.runFor(1_100);
    await expect.poll(() => count("sync_connector")).toBe(1);
    expect((await calls()).find((call) => call.name === "sync_connector")?.args).toMatchObject({ connectorType: "linkedin", days: 7, ai: "claude" });
    await expect.poll(async () => (await stored("automation"))[0]?.metadata["lastRunState"]).toBe("completed");
    // Not again today, however long the page stays open. Reloads of the
    // workspace read notifications too (and may still be settling after the
    // run); the refresh is the one read without the rest of a reload.
    const refreshes = async () => (await count("list_notifications")) - (await count("list_interviews"));
    // No refresh has come due yet: once no reload is half done, none is counted.
    await expect.poll(refreshes).toBe(0);
    await page.clock.runFor(15_000);
    await expect.poll(refreshes).toBe(1);
    await page.clock.runFor(2 * 15 * 60_000);
    expect(await count("sync_connector")).toBe(1);
  });

  it("skips the notification refresh while a bounded batch runs", async () => {
    await beforeScheduleTime(true);
    await open(true);
    const count = async () => (await calls()).filter((call) => call.name === "list_notifications").length;
    type Flows = { selectedApplicationTargets: Set<string>; runSelectedApplicationBatch(): Promise<void>; applicationFlowState: { applicationBatchRunning: boolean } };
    // The batch's own reload waits on a held read, so the batch stays running.
    await page.evaluate(() => {
      const w = window as unknown as { __fake: { hold(name: string): void }; __flows: Flows };
      w.__fake.hold("list_interviews");
      w.__flows.selectedApplicationTargets.add("target-1");
      void w.__flows.runSelectedApplicationBatch();
    });
    await page.waitForFunction(() => (window as unknown as { __flows: Flows }).__flows.applicationFlowState.applicationBatchRunning);
    const during = await count();
    await page.clock.runFor(15_000);
    expect(await count()).toBe(during);
    await page.evaluate(() => (window as unknown as { __fake: { release(name: string): void } }).__fake.release("list_interviews"));
    await page.waitForFunction(() => !(window as unknown as { __flows: Flows }).__flows.applicationFlowState.applicationBatchRunning);
    const after = await count();
    await page.clock.runFor(15_000);
    await expect.poll(count).toBe(after + 1);
  });

  it("offers no organizer and keeps Run sync disabled with only an OpenAI engine", async () => {
    await seed(connector("google", "Gmail"), connector("openai", "OpenAI"));
    await open();
    await view("interview", "connectors");
    await page.click("text=Choose data & sync");
    await page.waitForSelector("#sync-dialog[open]");
    expect(await page.locator("#sync-ai option").count()).toBe(0);
    expect(await page.isDisabled("#sync-dialog >> text=Run sync")).toBe(true);
    expect(await page.locator("#sync-dialog label.check").allTextContents()).toEqual(["Google Mail & Calendar", "LinkedIn applications — not connected"]);
    expect(await page.textContent("#sync-dialog .sync-range")).toMatch(/^Scanning .+ – .+ · maximum 30 days$/);
  });
});

describe.skipIf(!HARNESS)("connectors", () => {
  it("rechecks, signs a disconnected record in after saving it configured, and disconnects after clearing its secret", async () => {
    // The desktop's own checks, against a debugging endpoint with a signed-in Gmail tab.
    const browser = new FakeDebuggingEndpoint();
    await browser.start();
    try {
      browser.pages = [{ type: "page", url: "https://mail.google.com/mail/u/0/#inbox" }];
      const [google, linkedin, openai] = await seed(
        connector("google", "Gmail", "configured", { reference: browser.origin }),
        connector("linkedin", "LinkedIn", "disconnected", { enabled: false, reference: browser.origin }),
        connector("openai", "OpenAI", "connected", { reference: "https://api.example.test/v1" }),
      );
      await harness.invoke("set_connector_secret", { id: openai?.id, secret: "sk-stored" });
      await open();
      await view("apply", "connectors");

      await page.locator('.connector-card[data-connector-type="google"]').getByRole("button", { name: "Recheck" }).click();
      const healthy = "Chrome/140.0.0.0 is reachable and a signed-in google page was verified";
      await toast(healthy);
      expect((await calls()).find((call) => call.name === "test_connector")?.args).toEqual({
        id: google?.id,
        connectorType: "google",
        method: "oauth-browser",
        reference: browser.origin,
      });
      const checked = (await stored("connector")).find((record) => record.id === google?.id);
      expect(checked).toMatchObject({ status: "connected", enabled: true, metadata: { lastTestDetail: healthy } });
      expect(Number.isNaN(Date.parse(String(checked?.metadata["lastTestAt"])))).toBe(false);
      await page.waitForSelector(`.connector-card[data-connector-type="google"] .connector-detail.healthy >> text=${JSON.stringify(healthy)}`);

      await page.locator('.connector-card[data-connector-type="linkedin"]').getByRole("button", { name: "Connect", exact: true }).click();
      await toast("Opened the linkedin sign-in page in Tovrin's isolated browser. Sign in there, then choose Recheck.");
      expect(browser.requests).toContain("PUT /json/new?https://www.linkedin.com/login?fromSignIn=true");
      // Background reads (the runtime's status, notifications) may fall between
      // any two calls: the order is checked among the calls of the step.
      const among = async (...names: string[]) => (await calls()).map((call) => call.name).filter((name) => names.includes(name));
      expect((await among("save_record", "open_connector_login")).slice(-2)).toEqual(["save_record", "open_connector_login"]);
      const configured = (await stored("connector")).find((record) => record.id === linkedin?.id);
      expect(configured).toMatchObject({ status: "configured", enabled: true, metadata: { lastTestDetail: "Sign-in opened; live verification pending" } });

      await page.locator(`.account-row[data-record-id="${openai?.id}"]`).getByRole("button", { name: "Disconnect" }).click();
      await toast("OpenAI disconnected");
      const cleared = await among("clear_connector_secret", "save_record");
      expect(cleared[cleared.indexOf("clear_connector_secret") + 1]).toBe("save_record");
      expect((await calls()).find((call) => call.name === "clear_connector_secret")?.args).toEqual({ id: openai?.id });
      expect((await stored("connector")).find((record) => record.id === openai?.id)).toMatchObject({
        status: "disconnected",
        enabled: false,
        metadata: { lastTestDetail: "Disconnected locally" },
      });
      // The secure store no longer holds its key.
      await expect(harness.invoke("test_connector", { id: openai?.id, connectorType: "openai", method: "api", reference: "https://api.example.test/v1" })).resolves.toEqual({
        healthy: false,
        detail: "No API credential is stored in the secure store",
      });
    } finally {
      await browser.stop();
    }
  });

  it("leaves the record as it was when a check or a disconnect fails", async () => {
    const [google] = await seed(connector("google", "Gmail", "configured"));
    await harness.failNext("test_connector", 1, "No controllable Chrome page");
    await harness.failNext("clear_connector_secret", 1, "Secret Service is locked");
    await open();
    await view("career", "favourites");
    await page.click("#workspace-menu-button");
    await page.click("#workspace-menu >> text=Connected accounts");
    const card = page.locator('.connector-card[data-connector-type="google"]');
    await card.getByRole("button", { name: "Recheck" }).click();
    await toast("Connector check failed: No controllable Chrome page");
    expect(await card.locator(".connector-detail").textContent()).toBe("No controllable Chrome page");
    expect(await card.getByRole("button", { name: "Recheck" }).isEnabled()).toBe(true);
    await card.getByRole("button", { name: "Disconnect" }).click();
    await toast("Could not disconnect Gmail: Secret Service is locked");
    expect((await stored("connector"))[0]).toMatchObject({ id: google?.id, status: "configured", enabled: true });
  });
});

describe.skipIf(!HARNESS)("assessments", () => {
  it("saves what the desktop normalised, refuses without writing, and shows No deadline", async () => {
    await open();
    await page.click('.product-tab[data-product="assess"]');
    await page.fill("#assessment-title", "Acme");
    await page.fill("#assessment-role", "Backend");
    await page.fill("#assessment-url", "http://app.codility.com/test/abc");
    await page.selectOption("#assessment-mode", "employer");
    await page.click("text=Save assessment");
    await waitForShownToast(page, "Could not save assessment:", { match: "part", tone: "error" });
    expect((await calls()).some((call) => call.name === "save_record")).toBe(false);
    expect(await page.inputValue("#assessment-title")).toBe("Acme");
    expect(await page.getAttribute(".assessment-setup .form-line", "class")).toContain("error-line");

    await page.fill("#assessment-url", "https://app.codility.com/test/abc?token=secret");
    await page.selectOption("#assessment-policy", "explicitly_permitted");
    await page.click("text=Save assessment");
    await waitForShownToast(page, "assessment saved", { match: "part", tone: "success" });
    const validated = (await calls()).filter((call) => call.name === "validate_assessment_setup").at(-1);
    expect(validated?.args).toEqual({
      setup: {
        title: "Acme",
        role: "Backend",
        url: "https://app.codility.com/test/abc?token=secret",
        mode: "employer",
        assistancePolicy: "explicitly_permitted",
        proctoring: "none",
        durationMinutes: 45,
      },
    });
    const answer = validated?.answer as Record<string, unknown>;
    await toast(`${String(answer["providerLabel"])} assessment saved`);
    const [saved] = await stored("assessment");
    expect(saved).toMatchObject({
      title: answer["title"],
      subtitle: answer["role"],
      status: "scheduled",
      dueAt: null,
      reference: answer["sanitizedUrl"],
      tags: [answer["provider"], answer["mode"], "metadata-only"],
      metadata: {
        provider: answer["provider"],
        providerLabel: answer["providerLabel"],
        assistanceAllowed: answer["assistanceAllowed"],
        executionMode: answer["executionMode"],
        privacyMode: answer["privacyMode"],
      },
    });
    const card = page.locator(`.assessment-card[data-record-id="${saved?.id}"]`);
    await card.waitFor();
    expect(await card.locator(".facts li").last().textContent()).toBe("No deadline");
    expect(await page.textContent(".assessment-workspace h3")).toBe("Assessment workspace (1)");
  });

  it("opens a practice page and an assessment through the platform, and runs the pilot", async () => {
    await seed({ kind: "assessment", title: "Acme", status: "scheduled", reference: "https://app.codility.com/test/abc", metadata: { providerLabel: "Codility" } });
    await open();
    await page.click('.product-tab[data-product="assess"]');
    await page.locator('.practice-card[data-provider="hackerrank"]').getByRole("button", { name: "Open official practice" }).click();
    await expect.poll(() => harness.opened()).toEqual(["https://www.hackerrank.com/domains/algorithms"]);
    await page.click(".assessment-card >> text=Open assessment");
    await toast("Opened Codility");
    expect(await harness.opened()).toEqual(["https://www.hackerrank.com/domains/algorithms", "https://app.codility.com/test/abc"]);
    // Only with permission recorded is the practice workspace offered.
    expect(await page.locator(".assessment-card >> text=Open practice workspace").count()).toBe(0);
    await page.click("text=Run five-check readiness pilot");
    await page.waitForSelector(".pilot-result >> text=consecutive practice workflows passed");
    expect(await page.textContent(".pilot-result p")).toMatch(/^\d+ privacy checks passed · fixture-only · no third-party submission performed$/);
  });
});

describe.skipIf(!HARNESS)("practice workspace", () => {
  it("opens the assessment, then the live room for an interview made from it, with assistance permitted", async () => {
    await seed({
      kind: "assessment",
      title: "Acme practice",
      subtitle: "Backend",
      status: "scheduled",
      reference: "https://www.hackerrank.com/test/sample",
      metadata: { providerLabel: "HackerRank", assistanceAllowed: true },
    });
    await open();
    await page.click('.product-tab[data-product="assess"]');
    await page.click(".assessment-card >> text=Open practice workspace");
    await toast("Practice workspace ready. Start the session when you are ready.");
    expect(await harness.opened()).toEqual(["https://www.hackerrank.com/test/sample"]);
    expect(await page.textContent("#live-title")).toBe("Acme practice");
    expect(await page.textContent("#live-meta")).toMatch(/^HackerRank · Backend · /);
    expect(await page.isVisible('[data-panel="live"]')).toBe(true);
    // The session's permission switches are offered, as the assessment permits assistance.
    expect(await page.locator("#permission-toggles input").evaluateAll((boxes) => boxes.map((box) => (box as HTMLInputElement).disabled))).not.toContain(true);
    // Nothing is stored for the room's interview.
    expect((await calls()).some((call) => call.name === "save_interview")).toBe(false);
  });
});

describe.skipIf(!HARNESS)("fixed automations", () => {
  it("refuses to switch on without its connectors, marking what is ready and what is missing", async () => {
    await seed(connector("google", "Gmail"));
    await open();
    await view("apply", "automations");
    const toggle = page.getByRole("switch", { name: "Enable Career data sync" });
    await toggle.click();
    await waitForShownToast(page, "Connect the required services first: ✓ Gmail/LinkedIn · ! AI organizer", { match: "part", tone: "error" });
    expect(await toggle.isChecked()).toBe(false);
    expect((await calls()).some((call) => call.name === "save_record")).toBe(false);
  });

  it("shares the sync's record: each writer keeps the other's keys", async () => {
    await seed(connector("google", "Gmail"), connector("claude", "Claude"));
    await beforeScheduleTime();
    await open();
    await page.click('.product-tab[data-product="career"]');
    await page.selectOption('#career-sync-panel select[aria-label="Sync lookback"]', "14");
    await page.click("#career-sync-panel >> text=Save schedule");
    await toast("Daily career sync schedule saved");
    await view("view", "automations");
    await page.getByRole("switch", { name: "Enable Career data sync" }).click();
    await toast("Career data sync enabled");
    let records = await stored("automation");
    expect(records).toHaveLength(1);
    expect(records[0]).toMatchObject({
      title: "Career data sync",
      enabled: true,
      status: "active",
      metadata: { days: 14, sources: ["google", "linkedin"], fixedDefinition: true, scheduleLabel: "Daily" },
    });
    await page.click('.product-tab[data-product="career"]');
    expect(await page.textContent("#career-sync-panel .badge")).toBe("Scheduled");
    await page.click("#career-sync-panel >> text=Save schedule");
    // The first save showed the same toast, so the toast alone does not say
    // that this one has landed.
    await expect.poll(async () => (await stored("automation"))[0]?.title).toBe("Daily career data sync");
    records = await stored("automation");
    expect(records).toHaveLength(1);
    expect(records[0]).toMatchObject({ title: "Daily career data sync", enabled: true, metadata: { days: 14, fixedDefinition: true, scheduleLabel: "Daily", automationType: "connectorSync" } });
  });
});

describe.skipIf(!HARNESS)("hub and reports", () => {
  it("creates a 30-day plan of one goal and four assessments, and prefills a focused assessment", async () => {
    await open();
    await page.click('.product-tab[data-product="view"]');
    await page.selectOption(".practice-lab select >> nth=0", "Platform & SRE");
    await page.selectOption(".practice-lab select >> nth=1", "advanced");
    await page.click("text=Create 30-day plan");
    await toast("30-day Platform & SRE path created");
    const goals = await stored("goal");
    expect(goals.map((record) => record.title)).toEqual(["Master Platform & SRE in 30 days"]);
    const weeks = await stored("assessment");
    expect(weeks.map((record) => record.title).sort()).toEqual([1, 2, 3, 4].map((week) => `Platform & SRE · Week ${week}`));
    expect(weeks.every((record) => record.reference === "Zuze Ruv generated checkpoint")).toBe(true);

    await page.click("text=Add focused assessment");
    await page.waitForSelector("#record-dialog[open]");
    expect(await page.inputValue("#record-title")).toBe("Platform & SRE assessment");
    expect(await page.inputValue("#record-subtitle")).toBe("advanced focused drill");
    expect(await page.getAttribute('.product-tab[data-product="assess"]', "aria-selected")).toBe("true");
    await page.click("#record-submit");
    await toast("Platform & SRE assessment saved");
    expect((await stored("assessment")).find((record) => record.title === "Platform & SRE assessment")?.metadata).toEqual({
      planType: "practiceDrill",
      skill: "Platform & SRE",
      level: "advanced",
    });
  });

  it("prefills a mock interview in the interview dialog", async () => {
    await open();
    await page.click('.product-tab[data-product="view"]');
    await page.selectOption(".practice-lab select >> nth=0", "System design");
    await page.selectOption(".practice-lab select >> nth=1", "advanced");
    await page.click("text=Set up AI mock interview");
    await page.waitForSelector("#interview-dialog[open]");
    expect(await page.getAttribute('.product-tab[data-product="interview"]', "aria-selected")).toBe("true");
    const values = await page.evaluate(() => ["title", "company", "role", "stage", "duration", "url", "status"].map((key) => (document.getElementById(`interview-${key}`) as HTMLInputElement).value));
    expect(values).toEqual(["System design mock interview", "Zuze Ruv practice", "System design", "technical", "60", "", "scheduled"]);
    expect(await page.inputValue("#interview-notes")).toBe("advanced AI-assisted practice session.");
    expect(await page.isChecked("#interview-permitted")).toBe(true);
    const starts = Date.parse(await page.inputValue("#interview-starts"));
    expect(Math.abs(starts - (Date.now() + 24 * 3600_000))).toBeLessThan(10 * 60_000);
  });

  it("reports over seeded applications and redraws on each filter", async () => {
    await seed(
      { kind: "application", title: "Acme", subtitle: "ML Engineer", status: "interviewing" },
      { kind: "application", title: "Globex", subtitle: "Backend developer", status: "rejected" },
      { kind: "application", title: "Initech", subtitle: "Site reliability", status: "submitted", metadata: { syncSource: "linkedin" } },
      { kind: "application", title: "Umbrella", subtitle: "Backend developer", status: "offer" },
    );
    await open();
    await view("career", "reports");
    const metrics = async () => page.locator(".report-output .metric-value").allTextContents();
    expect(await metrics()).toEqual(["4", "67%", "50%", "0"]);
    const bars = await page
      .locator(".bar-row")
      .evaluateAll((rows) => rows.map((row) => [row.querySelector(".bar-label")?.textContent, row.querySelector(".bar-count")?.textContent, (row.querySelector(".bar") as HTMLElement).style.width]));
    expect(bars).toEqual([
      ["Backend engineering", "2", "50%"],
      ["Platform / SRE", "1", "25%"],
      ["Applied AI / ML", "1", "25%"],
    ]);
    await page.check('.filter-group input[value="linkedin"]');
    expect(await metrics()).toEqual(["1", "—", "—", "0"]);
    await page.uncheck('.filter-group input[value="linkedin"]');
    await page.check('.filter-group input[value="rejected"]');
    expect(await metrics()).toEqual(["1", "0%", "—", "0"]);
    await page.fill(".filter-dates input >> nth=0", "2000-01-01");
    await page.fill(".filter-dates input >> nth=1", "2000-01-02");
    expect(await metrics()).toEqual(["0", "—", "—", "0"]);
    await page.waitForSelector("text=No matching applications in this period.");
  });
});

const MARKUP = '<img src=x onerror="window.__pwned=1">';

describe.skipIf(!HARNESS)("hostile text", () => {
  it("shows connector, sync and assessment fields as text everywhere", async () => {
    await seed(
      connector("google", `${MARKUP} Gmail`, "error", {
        subtitle: `${MARKUP} me`,
        metadata: { connectorType: "google", method: "oauth-browser", lastTestDetail: `${MARKUP} detail`, lastTestAt: "2026-01-05T08:00:00Z" },
      }),
      connector("codex", `${MARKUP} Codex`, "connected"),
      {
        kind: "automation",
        title: "Daily career data sync",
        status: "active",
        metadata: { automationType: "connectorSync", lastRunAt: "2026-01-05T08:00:00Z", lastRunDetail: `${MARKUP} sync detail`, scheduleTime: "08:00" },
      },
      {
        kind: "assessment",
        title: `${MARKUP} test`,
        subtitle: `${MARKUP} role`,
        status: "scheduled",
        reference: "https://example.com/a",
        metadata: { providerLabel: `${MARKUP} lab`, mode: MARKUP, proctoring: MARKUP },
      },
      { kind: "application", title: `${MARKUP} co`, subtitle: MARKUP, status: "submitted" },
    );
    await beforeScheduleTime();
    await open();
    await page.click('.product-tab[data-product="career"]');
    await page.waitForSelector(`#career-sync-panel >> text=${JSON.stringify(`${MARKUP} sync detail`)}`);
    for (const [product, key] of [
      ["apply", "connectors"],
      ["interview", "connectors"],
      ["assess", "assess"],
      ["apply", "automations"],
      ["career", "reports"],
      ["view", "view"],
    ] as const) {
      await view(product, key);
      await page.waitForSelector("#module-panel .module-heading");
    }
    await view("apply", "connectors");
    expect(await page.locator(".connector-card[data-connector-type='google'] strong").first().textContent()).toBe("Google Mail & Calendar");
    expect(await page.locator(".account-row strong").allTextContents()).toEqual(expect.arrayContaining([`${MARKUP} Gmail`, `${MARKUP} Codex`]));
    expect(await page.locator("#module-panel img").count()).toBe(0);
    await page.click('.product-tab[data-product="assess"]');
    expect(await page.textContent(".assessment-card .eyebrow")).toBe(`${MARKUP} lab`);
    expect(await page.locator("#module-panel img").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  });
});

describe.skipIf(!HARNESS)("keyboard", () => {
  it("reaches the metric buttons, switches, the sync dialog and the report filters from the keyboard", async () => {
    await seed(connector("google", "Gmail"), connector("codex", "Codex"));
    await harness.refuse("sync_connector", "Google session is not signed in");
    await open();
    await page.click('.product-tab[data-product="career"]');
    await page.focus('button.metric[data-metric="assess"]');
    await page.keyboard.press("Space");
    await page.waitForSelector('.product-tab.active[data-product="assess"]');

    await view("apply", "automations");
    const toggle = page.getByRole("switch", { name: "Enable Interview preparation reminders" });
    await toggle.focus();
    await page.keyboard.press("Space");
    await toast("Interview preparation reminders enabled");
    await page.getByRole("switch", { name: "Enable Interview preparation reminders" }).waitFor();
    expect(await page.getByRole("switch", { name: "Enable Interview preparation reminders" }).isChecked()).toBe(true);

    await view("interview", "connectors");
    await page.focus("text=Choose data & sync");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#sync-dialog[open]");
    await page.focus("#sync-days");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#sync-dialog", { state: "hidden" });
    await page.focus("text=Choose data & sync");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#sync-dialog[open]");
    await page.focus("#sync-dialog >> text=Run sync");
    await page.keyboard.press("Enter");
    // No source answered: the dialog stays open with the friendly reason.
    await page.waitForSelector("#sync-dialog .error-line >> text=Google is not signed in.");

    await page.keyboard.press("Escape");
    await view("career", "reports");
    await page.focus('.filter-group input[value="offer"]');
    await page.keyboard.press("Space");
    expect(await page.locator(".report-output .metric-value").first().textContent()).toBe("0");
  });
});

describe.skipIf(!HARNESS)("connector catalogue", () => {
  it("shows a record without a subtitle by its method key", async () => {
    const rows = [
      ["codex", "Codex CLI", "connected · cli"],
      ["google", "Google Mail & Calendar", "connected · oauth-browser"],
      ["openai", "OpenAI / OpenRouter compatible", "connected · api"],
    ] as const;
    await seed(...rows.map(([type, title]) => connector(type, title)));
    await open();
    await view("apply", "connectors");
    for (const [type, , line] of rows) await expect(page.locator(`.connector-card[data-connector-type="${type}"] .connector-state`).textContent(), type).resolves.toBe(line);
  });
});
