// Desktop mode: the page with the desktop's command function. Every command
// reaches the dispatch harness (TOVRIN_DISPATCH_HARNESS: the real dispatcher
// and repository behind POST /invoke on a temporary data folder); the
// commands whose bodies have not landed answer from its scripted stand-ins.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { desktopSuite, HARNESS } from "../desktop-suite";
import type { FakeCall } from "../fake-desktop";
import { PageServer, shownToasts, waitForShownToast, waitForToastsGone, waitForWorkspace, type HarnessProcess } from "../support";

const READS = [
  "list_interviews",
  "list_notifications",
  ...[
    "application",
    "candidate_profile",
    "application_batch",
    "application_campaign_run",
    "application_target",
    "application_attempt",
    "application_receipt",
    "application_outbox",
    "assessment",
    "document",
    "connector",
    "automation",
    "goal",
  ].map((kind) => `list_records:${kind}`),
  "list_activity",
  "get_settings",
];

const server = new PageServer();
let page: Page;
let harness: HarnessProcess;
desktopSuite(server, (test) => ({ page, harness } = test));

/** Stores records in the desktop's repository before the page opens. */
async function seed(records: Array<Record<string, unknown>>): Promise<void> {
  for (const record of records) {
    const { kind, title, subtitle, status, dueAt, reference, tags, notes, metadata, enabled } = record;
    await harness.invoke("save_record", { input: { id: null, kind, title, subtitle, status, dueAt, reference, tags, notes, metadata, enabled } });
  }
}

async function calls(): Promise<FakeCall[]> {
  return page.evaluate(() => (window as unknown as { __fake: { calls: FakeCall[] } }).__fake.calls);
}

function readKey(call: FakeCall): string {
  return call.name === "list_records" ? `list_records:${String(call.args["kind"])}` : call.name;
}

async function open(before?: () => void): Promise<void> {
  if (before) await page.addInitScript(before);
  await page.goto(server.origin + "/");
}

async function booted(): Promise<void> {
  await waitForWorkspace(page);
}

describe.skipIf(!HARNESS)("boot", () => {
  it("reads the workspace with the 17 calls at once and removes the boot layer", async () => {
    await open();
    await booted();
    const made = await calls();
    const reads = made.map(readKey).filter((key) => READS.includes(key));
    expect(reads.sort()).toEqual([...READS].sort());
    expect(made.find((call) => call.name === "list_activity")?.args).toEqual({ limit: 200 });
    expect(made.map((call) => call.name)).toEqual(expect.arrayContaining(["get_platform_capabilities", "runtime_status"]));
    await expect(page.textContent("#surface-title")).resolves.toBe("Automation computer");
    await expect(page.textContent("#surface-state")).resolves.toMatch(/^\S+ · execution ready$/);
    expect(await page.isEnabled("#runtime-chip")).toBe(true);
    expect(await page.getAttribute("#app", "data-mode")).toBe("desktop");
  });

  it("shows one failing read's message and recovers with Retry", async () => {
    await open(() => (window as unknown as { __fake: { fail(k: string, m: string): void } }).__fake.fail("list_records:goal", "database is locked"));
    await page.waitForSelector("#boot-retry:not([hidden])");
    expect(await page.textContent("#boot-detail")).toBe("Tovrin could not open the encrypted workspace: database is locked");
    expect(await page.textContent("#operation-title")).toBe("Workspace unavailable");
    expect(await page.getAttribute("#operation-status", "data-mode")).toBe("error");
    expect(await page.textContent("#runtime-message")).toBe("Encrypted workspace unavailable: database is locked");
    await page.evaluate(() => (window as unknown as { __fake: { heal(k: string): void } }).__fake.heal("list_records:goal"));
    await page.click("#boot-retry");
    await booted();
  });

  it("says at once when no keyring answers, reads and saves nothing, and loads once one does", async () => {
    await open(() =>
      (window as unknown as { __fake: { fail(k: string, m: string): void } }).__fake.fail(
        "check_secret_service",
        "No keyring answers on this computer. Start your desktop session's keyring (GNOME Keyring or KWallet), then choose Retry loading.",
      ),
    );
    await page.waitForSelector("#boot-retry:not([hidden])");
    expect(await page.textContent("#boot-detail")).toBe(
      "Tovrin could not open the encrypted workspace: No keyring answers on this computer. Start your desktop session's keyring (GNOME Keyring or KWallet), then choose Retry loading.",
    );
    const asked = (await calls()).map((call) => call.name);
    expect(asked).toContain("check_secret_service");
    for (const name of ["list_records", "get_settings", "save_settings", "save_record"]) expect(asked).not.toContain(name);
    await page.evaluate(() => (window as unknown as { __fake: { heal(k: string): void } }).__fake.heal("check_secret_service"));
    await page.click("#boot-retry");
    await booted();
  });

  it("fails after 15 seconds and still finishes when the first load succeeds later", async () => {
    await page.clock.install();
    await open(() => (window as unknown as { __fake: { hold(n: string): void } }).__fake.hold("get_settings"));
    await page.waitForSelector("#boot");
    await page.clock.runFor(15_100);
    await page.waitForSelector("#boot-retry:not([hidden])");
    expect(await page.textContent("#boot-detail")).toBe("Tovrin could not open the encrypted workspace: startup exceeded 15 seconds; retry without restarting the app");
    await page.evaluate(() => (window as unknown as { __fake: { release(n: string): void } }).__fake.release("get_settings"));
    await booted();
  });

  // A candidate profile passes the repository only when complete.
  it("fills the settings from a verified candidate profile on the first load", async () => {
    const profile = { ...record("p1", "candidate_profile", "Profile"), status: "verified", metadata: COMPLETE_PROFILE };
    await seed([profile]);
    await open();
    await booted();
    const save = (await calls()).find((call) => call.name === "save_settings");
    expect(save?.args).toEqual({ input: { profileName: "Ada Lovelace", primaryEmail: "ada@example.com", emailAliases: [], telemetryEnabled: false } });
  });
});

const COMPLETE_PROFILE = {
  fullName: "Ada Lovelace",
  primaryEmail: "ada@example.com",
  phone: "+44 20 0000 0000",
  currentEmployer: "",
  currentLocation: "",
  totalYears: "",
  currentCompensation: "",
  expectedCompensation: "",
  noticePeriod: "",
  earliestJoining: "",
  foreignOnsitePolicy: "",
  acceptableTimeOverlap: "",
  resumePath: "/home/ada/resume.pdf",
  coverLetterPath: "",
  portfolioUrl: "",
  linkedinUrl: "",
  githubUrl: "",
  roleTargets: ["SRE"],
};

function record(id: string, kind: string, title: string) {
  const at = "2026-01-01T00:00:00Z";
  return { id, kind, title, subtitle: "", status: "saved", dueAt: null, reference: "", tags: [], notes: "", metadata: {}, enabled: true, createdAt: at, updatedAt: at, archivedAt: null };
}

const INJECTION = `<img src=x onerror="window.__pwned=1">`;

describe.skipIf(!HARNESS)("records through the dialog", () => {
  it("saves, edits, favourites and archives a goal, reloading after each change", async () => {
    await open();
    await booted();
    await page.click('.product-tab[data-product="view"]');
    await page.click('.nav-item[data-view="goals"]');
    await page.click("text=+ Add goal");
    expect(await page.textContent("#record-heading")).toBe("Add goal");
    await page.fill("#record-title", "Ship the portfolio");
    await page.fill("#record-tags", "  career ,, focus , ");
    await page.fill("#record-notes", "Three case studies");
    await page.click("#record-submit");
    await waitForShownToast(page, "Ship the portfolio saved", { match: "part" });
    const saved = (await calls()).filter((call) => call.name === "save_record");
    expect(saved).toHaveLength(1);
    const id = (saved[0]?.answer as { id: string }).id;
    expect(id).toMatch(/./);
    expect(saved[0]?.args["input"]).toMatchObject({
      id: null,
      kind: "goal",
      title: "Ship the portfolio",
      status: "planned",
      tags: ["career", "focus"],
      notes: "Three case studies",
      enabled: true,
      dueAt: null,
    });
    const row = page.locator(".record-row", { hasText: "Ship the portfolio" });
    await expect(row.locator(".record-detail").textContent()).resolves.toBe("career · focus");

    // A reload of the whole workspace follows the save.
    const afterSave = (await calls()).map((call) => call.name);
    expect(afterSave.lastIndexOf("get_settings")).toBeGreaterThan(afterSave.indexOf("save_record"));

    await waitForToastsGone(page);
    await row.getByRole("button", { name: "Edit", exact: true }).click();
    expect(await page.textContent("#record-heading")).toBe("Edit goal");
    expect(await page.inputValue("#record-tags")).toBe("career, focus");
    await page.fill("#record-title", "Ship the portfolio v2");
    await page.selectOption("#record-status", "active");
    await page.click("#record-submit");
    await waitForShownToast(page, "Ship the portfolio v2 saved", { match: "part" });
    const edited = (await calls()).filter((call) => call.name === "save_record")[1];
    expect(edited?.args["input"]).toMatchObject({ id, title: "Ship the portfolio v2", status: "active" });

    const editedRow = page.locator(".record-row", { hasText: "Ship the portfolio v2" });
    await waitForToastsGone(page);
    await editedRow.locator('button[title="Save to favourites"]').click();
    await waitForShownToast(page, "Ship the portfolio v2 saved to favourites", { match: "part" });
    expect(await editedRow.locator("button.star").getAttribute("aria-pressed")).toBe("true");
    const favourite = (await calls()).filter((call) => call.name === "save_record")[2];
    expect(favourite?.args["input"]).toMatchObject({ id, metadata: { favorite: true } });

    await waitForToastsGone(page);
    await editedRow.getByRole("button", { name: "Archive", exact: true }).click();
    expect(await page.textContent("#confirm-message")).toBe("Archive “Ship the portfolio v2”? This keeps the audit receipt but removes the item from active views.");
    await page.click("#confirm-accept");
    await waitForShownToast(page, "Ship the portfolio v2 archived", { match: "part" });
    expect((await calls()).filter((call) => call.name === "archive_record").map((call) => call.args)).toEqual([{ id }]);
    await page.waitForSelector("text=No goals & plans yet");
    // The desktop's database holds the archived record and its trail.
    expect(await harness.invoke("list_records", { kind: "goal" })).toEqual([]);
    const trail = (await harness.invoke("list_activity", { limit: 10 })) as Array<{ action: string; entityId: string }>;
    expect(trail.filter((entry) => entry.entityId === id).map((entry) => entry.action)).toEqual(["archived", "saved", "saved", "saved"]);
  });

  it("keeps the dialog open with the desktop's message when a save is refused", async () => {
    await open();
    await booted();
    await page.click('.product-tab[data-product="view"]');
    await page.click('.nav-item[data-view="goals"]');
    await page.click("text=+ Add goal");
    // An empty title never leaves the form; a blank one reaches the desktop.
    await page.click("#record-submit");
    expect(await page.evaluate(() => (document.getElementById("record-title") as HTMLInputElement).validity.valueMissing)).toBe(true);
    expect((await calls()).some((call) => call.name === "save_record")).toBe(false);
    await page.fill("#record-title", "   ");
    await page.click("#record-submit");
    await page.waitForSelector("#record-error:not([hidden])");
    await expect(page.textContent("#record-error")).resolves.toBe("title must contain 1–160 characters");
    expect(await page.isVisible("#record-dialog")).toBe(true);
    expect(await page.isEnabled("#record-submit")).toBe(true);
  });

  it("shows injected markup as text in rows, search, activity and toasts", async () => {
    await open();
    await booted();
    await page.click('.product-tab[data-product="view"]');
    await page.click('.nav-item[data-view="goals"]');
    await page.click("text=+ Add goal");
    await page.fill("#record-title", INJECTION);
    await page.fill("#record-subtitle", `<script>window.__pwned=2</script>`);
    await page.fill("#record-tags", `<b>bold</b>, <svg onload=window.__pwned=3>`);
    await page.fill("#record-notes", INJECTION);
    await page.click("#record-submit");
    await page.waitForSelector(".record-row");
    expect(await page.textContent(".record-row .record-title")).toBe(INJECTION);
    expect(await page.textContent(".record-row .record-detail")).toBe(`<script>window.__pwned=2</script> · <b>bold</b> · <svg onload=window.__pwned=3>`);
    await waitForShownToast(page, `${INJECTION} saved`);
    expect((await shownToasts(page)).filter((toast) => toast.elements > 0)).toEqual([]);

    await page.keyboard.press("Control+k");
    await page.fill("#search-query", "img");
    await page.waitForSelector(".search-result");
    expect(await page.textContent(".search-result strong")).toBe(INJECTION);
    await page.keyboard.press("Escape");

    await page.click('.nav-item[data-view="activity"]');
    await page.waitForSelector(".activity-row");
    expect(await page.textContent(".activity-row .record-title")).toBe(`Saved goal: ${INJECTION}`);

    expect(await page.locator("img, svg, b, #main script").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  });
});

describe.skipIf(!HARNESS)("review, favourites and secrets", () => {
  it("confirms a pending record from its row and from the dialog, and lists favourites", async () => {
    await seed([
      { ...record("g1", "goal", "Pending from sync"), status: "planned", metadata: { reviewState: "pending", source: "sync" } },
      { ...record("g2", "goal", "Pending edit"), status: "planned", metadata: { reviewState: "pending" } },
    ]);
    await open();
    await booted();
    await page.click('.product-tab[data-product="view"]');
    await page.click('.nav-item[data-view="goals"]');
    const row = page.locator(".record-row", { hasText: "Pending from sync" });
    await row.getByRole("button", { name: "Confirm", exact: true }).click();
    await waitForShownToast(page, "Pending from sync confirmed", { match: "part" });
    const confirmed = (await calls()).filter((call) => call.name === "save_record").at(-1)?.args["input"] as { metadata: Record<string, unknown> };
    expect(confirmed.metadata).toMatchObject({ reviewState: "confirmed", source: "sync" });
    expect(Number.isNaN(Date.parse(String(confirmed.metadata["reviewedAt"])))).toBe(false);
    await expect(row.getByRole("button", { name: "Confirm", exact: true }).count()).resolves.toBe(0);

    // Saving through the dialog confirms a pending review as well.
    await page.locator(".record-row", { hasText: "Pending edit" }).getByRole("button", { name: "Edit", exact: true }).click();
    await page.click("#record-submit");
    await waitForShownToast(page, "Pending edit saved", { match: "part" });
    const saved = (await calls()).filter((call) => call.name === "save_record").at(-1)?.args["input"] as { metadata: Record<string, unknown> };
    expect(saved.metadata["reviewState"]).toBe("confirmed");

    await page.locator(".record-row", { hasText: "Pending edit" }).locator('button[title="Save to favourites"]').click();
    await waitForShownToast(page, "Pending edit saved to favourites", { match: "part" });
    await page.click('.product-tab[data-product="career"]');
    await page.click('.nav-item[data-view="favourites"]');
    await page.waitForSelector("text=Saved favourites");
    expect(await page.locator("#module-panel .record-title").allTextContents()).toEqual(["Pending edit"]);
    expect(await page.textContent("#module-panel .toolbar-counts")).toBe("1 savedacross Tovrin");
  });

  // The secure-store commands have no body yet: their stand-in takes the secret.
  it("stores a connector's secret after saving the connector, never in the record", async () => {
    await harness.script("set_connector_secret", null);
    await open();
    await booted();
    await page.click('.product-tab[data-product="apply"]');
    await page.click('.nav-item[data-view="connectors"]');
    await page.locator('.connector-card[data-connector-type="openai"]').getByRole("button", { name: "Connect", exact: true }).click();
    expect(await page.isVisible("#connector-fields")).toBe(true);
    expect(await page.inputValue("#connector-type")).toBe("openai");
    expect(await page.inputValue("#record-title")).toBe("OpenAI / OpenRouter compatible");
    await page.fill("#record-title", "Model provider");
    await page.fill("#connector-secret", "sk-test-secret");
    await page.click("#record-submit");
    await waitForShownToast(page, "Model provider saved", { match: "part" });
    const made = await calls();
    const save = made.find((call) => call.name === "save_record");
    expect(JSON.stringify(save?.args)).not.toContain("sk-test-secret");
    expect(save?.args["input"]).toMatchObject({ kind: "connector", status: "configured", metadata: { connectorType: "openai", method: "api", model: "gpt-4.1-mini" } });
    const secret = made.find((call) => call.name === "set_connector_secret");
    expect(secret?.args).toEqual({ id: (save?.answer as { id: string }).id, secret: "sk-test-secret" });
    expect(made.findIndex((call) => call.name === "set_connector_secret")).toBeGreaterThan(made.findIndex((call) => call.name === "save_record"));
  });
});

describe.skipIf(!HARNESS)("search and navigation", () => {
  it("opens with Ctrl+K, scores titles, and opens the result's view", async () => {
    const records = [record("a1", "application", "Acme"), record("a2", "application", "Acme Robotics"), { ...record("g1", "goal", "Negotiate"), notes: "call acme first", status: "planned" }];
    await seed(records);
    await page.goto(server.origin + "/");
    await booted();
    await page.keyboard.press("Control+k");
    await page.waitForSelector("#search-dialog[open]");
    await page.waitForFunction(() => document.activeElement?.id === "search-query");
    await page.keyboard.type("acme");
    await expect(page.textContent("#search-summary")).resolves.toBe("3 results for “acme”");
    expect(await page.locator(".search-result strong").allTextContents()).toEqual(["Acme", "Acme Robotics", "Negotiate"]);
    await page.click(".search-result >> text=Negotiate");
    expect(await page.isVisible("#search-dialog")).toBe(false);
    await page.waitForSelector('.nav-item.active[data-view="goals"]');
    expect(await page.getAttribute('.product-tab[data-product="view"]', "aria-selected")).toBe("true");
  });

  it("shows one menu at a time and hides menus on an outside click or Escape", async () => {
    await open();
    await booted();
    await page.click("#workspace-menu-button");
    expect(await page.isVisible("#workspace-menu")).toBe(true);
    await page.click("#profile-button");
    expect(await page.isVisible("#profile-menu")).toBe(true);
    expect(await page.isHidden("#workspace-menu")).toBe(true);
    await page.click("#surface-banner");
    expect(await page.isHidden("#profile-menu")).toBe(true);
    await page.click("#theme-button");
    expect(await page.isVisible("#theme-menu")).toBe(true);
    await page.keyboard.press("Escape");
    expect(await page.isHidden("#theme-menu")).toBe(true);
    // A workspace-menu entry opens its view and closes the menu.
    await page.click("#workspace-menu-button");
    await page.click("#workspace-menu >> text=Favourites");
    await page.waitForSelector("text=Saved favourites");
    expect(await page.isHidden("#workspace-menu")).toBe(true);
    expect(await page.getAttribute('.product-tab[data-product="view"]', "aria-selected")).toBe("true");
  });

  it("keeps the theme under tovrin-theme across reloads", async () => {
    await open();
    await booted();
    await page.click("#theme-button");
    await page.click('[data-theme-choice="warm"]');
    expect(await page.getAttribute("html", "data-theme")).toBe("warm");
    expect(await page.evaluate(() => localStorage.getItem("tovrin-theme"))).toBe("warm");
    await page.reload();
    expect(await page.getAttribute("html", "data-theme")).toBe("warm");
    expect(await page.textContent("#theme-button")).toBe("◉");
    expect(await page.isHidden("#theme-menu")).toBe(true);
  });
});

// Ten thousand goals: the list draws the rows in view, and search,
// favourites, keyboard order and the injection rules hold across all of them.
describe.skipIf(!HARNESS)("a list of 10,000 records", () => {
  const COUNT = 10_000;
  const HOSTILE = `Zz ${INJECTION}`;
  const titleOf = (i: number) => `Goal ${String(i).padStart(5, "0")}`;

  async function openGoals(): Promise<void> {
    const goal = (title: string, fields: Record<string, unknown> = {}) => ({
      id: null,
      kind: "goal",
      title,
      subtitle: "",
      status: "planned",
      dueAt: null,
      reference: "",
      tags: ["bulk"],
      notes: "",
      metadata: {},
      enabled: true,
      ...fields,
    });
    const goals = Array.from({ length: COUNT - 1 }, (_, i) => goal(titleOf(i), i === 7_777 ? { metadata: { favorite: true } } : {}));
    // Last in title order, so far below the first screen.
    goals.push(goal(HOSTILE, { subtitle: `<script>window.__pwned=2</script>`, tags: [`<svg onload=window.__pwned=3>`] }));
    await harness.seed(goals);
    await open();
    await booted();
    await page.click('.product-tab[data-product="view"]');
    await page.click('.nav-item[data-view="goals"]');
    await page.waitForSelector("#module-panel .record-row");
    await page.selectOption('#module-panel select[aria-label="Sort"]', "title");
    await page.waitForSelector(`#module-panel .record-row >> text=${titleOf(0)}`);
  }

  const shownTitles = () => page.locator("#module-panel .record-title").allTextContents();

  it("draws only the rows in view and finds any record by search and favourites", async () => {
    await openGoals();
    expect(await page.textContent("#module-panel .toolbar-counts")).toBe(`${COUNT} total${COUNT} active`);
    expect((await shownTitles()).length).toBeLessThan(200);

    const search = page.locator('#module-panel input[type="search"]');
    await search.fill("goal 09876");
    await page.waitForFunction(() => document.querySelectorAll("#module-panel .record-row").length === 1);
    expect(await shownTitles()).toEqual([titleOf(9_876)]);
    await search.fill("");
    await page.click("#module-panel .favourites-toggle");
    await page.waitForFunction(() => document.querySelectorAll("#module-panel .record-row").length === 1);
    expect(await shownTitles()).toEqual([titleOf(7_777)]);
    expect(await page.locator("#module-panel .record-row button.star").getAttribute("aria-pressed")).toBe("true");
  });

  it("keeps Tab order through rows drawn as focus moves, and shows a hostile title far down as text", async () => {
    await openGoals();
    // Each goal row has three stops: star, Edit, Archive.
    await page.focus("#module-panel .record-row button.star");
    for (let i = 0; i < 3 * 60; i += 1) await page.keyboard.press("Tab");
    const focusedTitle = () => page.evaluate(() => document.activeElement?.closest(".record-row")?.querySelector(".record-title")?.textContent ?? null);
    expect(await focusedTitle()).toBe(titleOf(60));
    expect(await page.evaluate(() => (document.activeElement as HTMLElement | null)?.title)).toBe("Save to favourites");
    for (let i = 0; i < 3 * 2; i += 1) await page.keyboard.press("Shift+Tab");
    expect(await focusedTitle()).toBe(titleOf(58));

    await page.waitForFunction((hostile) => {
      const main = document.getElementById("main") as HTMLElement;
      main.scrollTop = main.scrollHeight;
      return Array.from(document.querySelectorAll("#module-panel .record-title")).some((title) => title.textContent === hostile);
    }, HOSTILE);
    const row = page.locator(".record-row", { hasText: HOSTILE });
    expect(await row.locator(".record-detail").textContent()).toBe(`<script>window.__pwned=2</script> · <svg onload=window.__pwned=3>`);
    await row.getByRole("button", { name: "Edit", exact: true }).click();
    expect(await page.inputValue("#record-title")).toBe(HOSTILE);
    await page.click("#record-submit");
    await waitForShownToast(page, `${HOSTILE} saved`);
    expect(await page.locator("img, svg, b, #main script").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  });
});

describe.skipIf(!HARNESS)("settings take effect at once", () => {
  const MANAGED = {
    kind: "connector",
    title: "Tovrin managed workspace",
    subtitle: "ada@example.com",
    status: "connected",
    dueAt: null,
    reference: "https://managed.example.com",
    tags: [],
    notes: "",
    metadata: { connectorType: "tovrin-cloud", method: "managed" },
    enabled: true,
  };
  const RECEIPT = { id: "ab12cd34-0000-4000-8000-000000000000", status: "open", createdAt: "2026-12-14T10:00:00Z" };

  async function deliverTicket(text: string): Promise<void> {
    await page.click("#help-button");
    await page.fill("#support-message", text);
    await page.click("#support-submit");
    await page.waitForSelector('#support-result >> text="Ticket AB12CD34 delivered. Status: open."');
    await page.click("#help-close");
  }

  const analytics = async () => (await calls()).filter((call) => call.name === "record_managed_analytics_event").map((call) => call.args["eventName"]);

  it("stops diagnostics as soon as they are switched off, and shows the saved name in the top bar", async () => {
    await harness.invoke("save_settings", { input: { profileName: "", primaryEmail: "", emailAliases: [], telemetryEnabled: true } });
    await seed([MANAGED]);
    await harness.script("submit_managed_support_ticket", RECEIPT, true);
    await harness.script("record_managed_analytics_event", { accepted: true }, true);
    await open();
    await booted();
    // With diagnostics on, this path records its event: the check below is not empty by accident.
    await deliverTicket("The first ticket, with diagnostics on.");
    expect(await analytics()).toEqual(["support_ticket_delivered"]);

    await page.click("#profile-button");
    await page.click("#profile-menu >> text=Privacy & diagnostics");
    await page.fill("#settings-name", "Ada Lovelace");
    await page.uncheck("#settings-telemetry");
    await page.click("#settings-submit");
    await waitForShownToast(page, "Settings saved");
    expect(await page.textContent("#profile-name")).toBe("Ada Lovelace");
    expect(await page.textContent("#profile-initials")).toBe("AL");
    expect(await page.isChecked("#settings-telemetry")).toBe(false);

    await deliverTicket("The second ticket, with diagnostics off.");
    expect(await analytics()).toEqual(["support_ticket_delivered"]);
    // The next start reads the same row from the desktop.
    await page.reload();
    await booted();
    expect(await page.textContent("#profile-name")).toBe("Ada Lovelace");
    await deliverTicket("The third ticket, after a reload.");
    expect(await analytics()).toEqual([]);
  });

  it.each([
    ["refused delivery", true, "is kept locally, but it could not be delivered: managed service unavailable"],
    ["no managed connector", false, "saved locally. Connect and verify Tovrin managed workspace to deliver it."],
  ])("empties the ticket field once the ticket is stored locally (%s)", async (_, connected, shown) => {
    if (connected) {
      await seed([MANAGED]);
      await harness.refuse("submit_managed_support_ticket", "managed service unavailable");
    }
    await open();
    await booted();
    await page.click("#help-button");
    await page.fill("#support-message", "The sync stopped after the second source.");
    await page.click("#support-submit");
    await page.waitForFunction((text) => document.querySelector("#support-result")?.textContent?.includes(text) === true, shown);
    expect(await page.inputValue("#support-message")).toBe("");
    // A second press has nothing to send: the form's own check stops it.
    await page.click("#support-submit");
    const tickets = (await calls()).filter((call) => call.name === "save_record" && (call.args["input"] as { kind: string }).kind === "support_ticket");
    expect(tickets).toHaveLength(1);
  });
});

describe.skipIf(!HARNESS)("small mends", () => {
  it("shows the page's own message for a missing start time and saves nothing", async () => {
    await open();
    await booted();
    await page.click('.product-tab[data-product="interview"]');
    await page.click("[data-add-interview] >> nth=0");
    await page.fill("#interview-title", "Platform loop");
    await page.fill("#interview-starts", "");
    await page.click("#interview-submit");
    await page.waitForSelector('#interview-error >> text="Choose a valid start time."');
    expect((await calls()).some((call) => call.name === "save_interview")).toBe(false);
  });

  it("shows a start whose capture failed as one outcome, with no sound server said in plain words", async () => {
    const raw = "FFmpeg source-separated capture: pa_context_connect() failed: Connection refused";
    await harness.script("start_runtime", { running: true, components: ["Local transcription", "Reasoner"], failures: [raw] });
    await open();
    await booted();
    await page.click('.product-tab[data-product="interview"]');
    await page.click('#sidebar-nav [data-view="runtime"]');
    await page.click("#runtime-start");
    const told = `Runtime issue: No sound server (PulseAudio or PipeWire) is running, so Tovrin cannot capture audio. Start your session's sound server, then start the runtime again. (${raw})`;
    await waitForShownToast(page, told, { tone: "error" });
    expect(await page.textContent("#runtime-message")).toBe(told);
    expect((await shownToasts(page)).map((toast) => toast.text)).not.toContain("Device runtime started");
  });

  it("closes the notification drawer before an interview's dialog opens", async () => {
    const startsAt = new Date(Date.now() + 2 * 86_400_000).toISOString();
    const saved = (await harness.invoke("save_interview", {
      input: {
        id: null,
        title: "Platform loop",
        company: "Acme",
        role: "SRE",
        stage: "technical",
        startsAt,
        timezone: "UTC",
        durationMinutes: 45,
        meetingUrl: "",
        status: "scheduled",
        notes: "",
        assistancePermitted: false,
      },
    })) as { id: string };
    await open();
    await booted();
    await page.click("#notification-button");
    await page.click(`[data-notification-id="interview-${saved.id}"]`);
    await page.waitForSelector("#interview-dialog[open]");
    expect(await page.isHidden("#notification-drawer")).toBe(true);
    expect(await page.inputValue("#interview-title")).toBe("Platform loop");
  });

  it("opens Settings from both profile menu entries over the current product, as a place of their own", async () => {
    await open();
    await booted();
    for (const [product, entry, first] of [
      ["apply", "Profile & identity", "apply"],
      ["interview", "Privacy & diagnostics", "overview"],
    ] as const) {
      await page.click(`.product-tab[data-product="${product}"]`);
      await page.click("#profile-button");
      await page.click(`#profile-menu >> text=${JSON.stringify(entry)}`);
      await page.waitForSelector("#settings-form");
      // No product looks current beside them; the profile button is where the user is.
      expect(await page.locator('.product-tab[aria-selected="true"]').count(), entry).toBe(0);
      expect(await page.getAttribute("#profile-button", "aria-current"), entry).toBe("page");
      // The sidebar stays the product's, one click from where the user was.
      expect(await page.locator(`#sidebar-nav [data-view="${first}"]`).count(), entry).toBe(1);
    }
  });
});
