// Desktop mode: the Pipeline with its hand-off tabs and the Research batches
// view against the dispatch harness (real records, claim and commit;
// stand-ins answer the browser-control commands until their bodies land).
import { describe, expect, it } from "vitest";
import { calls, harness, HARNESS, open, page, RECEIPT, records, save, seedBrowser, seedProfile, seedTarget, setupApplySession, showView, stored, waitForToast } from "./apply-session";
import { waitForShownToast } from "../support";

setupApplySession();

const MIGRATED = { documentLibraryMigratedAt: "2026-01-01T00:00:00Z" };

async function harnessCalls(name: string): Promise<Array<{ name: string; args: Record<string, unknown> }>> {
  return (await harness.calls()).filter((call) => call.name === name);
}

describe.skipIf(!HARNESS)("hand-off tabs", () => {
  it("clears a vanished tab's hand-off, keeps its reasons, and asks the browser at most every 30 seconds", async () => {
    await seedProfile({}, MIGRATED);
    await seedBrowser();
    const target = await seedTarget({
      status: "needs_human",
      metadata: { handoffActive: true, handoff: { targetId: "x", tabUrl: "https://ats.example/f", state: "waiting_for_user" }, humanReasons: ["CAPTCHA on the form"] },
    });
    await harness.script("list_application_handoffs", { tabs: [] }, true);
    await open();
    await showView("apply");
    await page.waitForFunction(async () => true);
    await expect.poll(async () => (await stored(target.id)).metadata["handoffActive"]).toBe(false);
    const after = await stored(target.id);
    expect(after).toMatchObject({ status: "needs_human", metadata: { handoff: null, handoffCapacityReached: false, humanReasons: ["CAPTCHA on the form"] } });
    await showView("campaigns");
    await showView("apply");
    expect(await harnessCalls("list_application_handoffs")).toHaveLength(1);
  });

  it("recovers a receipt from a confirmation tab under its own approval, and leaves a confirmations tab alone", async () => {
    await seedProfile({}, MIGRATED);
    await seedBrowser();
    const confirmed = await seedTarget({ status: "needs_human", reference: "https://jobs.acme.example/a", metadata: { handoffActive: true } });
    const other = await seedTarget({ status: "needs_human", reference: "https://jobs.acme.example/b", metadata: { handoffActive: true } });
    await harness.script("list_application_handoffs", {
      tabs: [
        { targetId: confirmed.id, tabUrl: "https://boards.acme.example/jobs/1/confirmation?ref=x" },
        { targetId: other.id, tabUrl: "https://boards.acme.example/jobs/2/confirmations" },
      ],
    });
    await harness.script("resume_application_handoff", { state: "receipt_verified", receipt: RECEIPT(confirmed.id), humanReasons: [] });
    await open();
    await showView("apply");
    await waitForToast("1 employer confirmation receipt recovered");
    expect((await stored(confirmed.id)).status).toBe("receipt_verified");
    expect((await stored(other.id)).status).toBe("needs_human");
    const [attempt] = await records("application_attempt");
    expect(attempt?.metadata).toMatchObject({ approvalMode: "confirmation_reconciliation", targetId: confirmed.id });
    expect(await harnessCalls("resume_application_handoff")).toHaveLength(1);
  });

  it("closes tabs by what the browser still lists, not by the close answer", async () => {
    await seedProfile({}, MIGRATED);
    await seedBrowser();
    const a = await seedTarget({ status: "needs_human", reference: "https://jobs.acme.example/a", metadata: { handoffActive: true } });
    const b = await seedTarget({ status: "needs_human", reference: "https://jobs.acme.example/b", metadata: { handoffActive: true } });
    await harness.script("close_application_handoffs", { closed: 2, targetIds: [a.id] });
    // Opening the Applications product passes the Pipeline, whose
    // reconciliation still finds both tabs; after the close none is listed.
    const tab = (id: string) => ({ targetId: id, tabUrl: "https://ats.example/form" });
    await harness.script("list_application_handoffs", { tabs: [tab(a.id), tab(b.id)] });
    await harness.script("list_application_handoffs", { tabs: [] }, true);
    await open();
    await showView("campaigns");
    await expect.poll(async () => (await harnessCalls("list_application_handoffs")).length).toBe(1);
    await page.click("text=Close action tabs (2)");
    await page.waitForSelector("#confirm-dialog[open]");
    expect(await page.textContent("#confirm-message")).toBe("Close 2 open application action tabs? Saved targets stay in Tovrin and can be inspected again later.");
    await page.click("#confirm-accept");
    await waitForToast("2 action tabs closed; targets remain saved");
    expect((await stored(a.id)).metadata["handoffActive"]).toBe(false);
    expect((await stored(b.id)).metadata["handoffActive"]).toBe(false);
    const [close] = await harnessCalls("close_application_handoffs");
    expect((close?.args["targetIds"] as string[]).sort()).toEqual([a.id, b.id].sort());
  });

  it("resumes a security-code stop through the plain resume when the profile asks every time, and takes a typed code by Enter", async () => {
    await seedProfile({ verificationCodePolicy: "needs_human" }, MIGRATED);
    await seedBrowser();
    const target = await seedTarget({ status: "needs_human", metadata: { handoffActive: true, humanReasons: ["The form asks for the security code sent by email"] } });
    await harness.script("list_application_handoffs", { tabs: [{ targetId: target.id, tabUrl: "https://ats.example/form" }] }, true);
    const handoff = { targetId: target.id, tabUrl: "https://ats.example/form", state: "waiting_for_user" };
    await harness.script("resume_application_handoff", { state: "needs_human", receipt: null, humanReasons: ["Still waiting for the security code"], handoff });
    await harness.script("resume_application_with_code", { state: "needs_human", receipt: null, humanReasons: ["Security code refused"], handoff });
    await open();
    await showView("apply");
    const card = page.locator(`[data-target-card][data-record-id="${target.id}"]`);
    await card.locator("text=Continue after done").click();
    await waitForToast("The application tab still needs attention");
    expect(await harnessCalls("resume_application_handoff")).toHaveLength(1);
    expect(await harnessCalls("resume_application_with_email_code")).toHaveLength(0);

    const field = page.locator(`[aria-label="Security code for Acme"]`).first();
    await field.fill("abc-12");
    await field.press("Enter");
    await waitForToast("Enter the 6-10 character application security code");
    expect(await field.inputValue()).toBe("");
    await field.fill("ABC123");
    await field.press("Enter");
    await expect.poll(async () => (await harnessCalls("resume_application_with_code")).length).toBe(1);
    expect(await field.getAttribute("type")).toBe("password");
    expect(await field.getAttribute("autocomplete")).toBe("one-time-code");
    const [withCode] = await harnessCalls("resume_application_with_code");
    expect(withCode?.args["securityCode"]).toBe("ABC123");
    const shown = await page.evaluate(() => document.body.innerText);
    expect(shown).not.toContain("ABC123");
  });
});

describe.skipIf(!HARNESS)("notifications", () => {
  it("opens a target's hand-off tab from its notification", async () => {
    await seedProfile({}, MIGRATED);
    await seedBrowser();
    const target = await seedTarget({ status: "needs_human", metadata: { handoffActive: true, humanReasons: ["CAPTCHA"] } });
    await harness.script("list_application_handoffs", { tabs: [{ targetId: target.id, tabUrl: "https://ats.example/form" }] }, true);
    await harness.script("focus_application_handoff", { found: true });
    await open();
    await page.click("#notification-button");
    await page.click(`[data-notification-id]:has-text("Acme")`);
    await waitForToast("Opened the exact application tab that needs your input");
    const [focus] = await harnessCalls("focus_application_handoff");
    expect(focus?.args).toEqual({ targetId: target.id, cdpUrl: "http://127.0.0.1:9222" });
  });
});

describe.skipIf(!HARNESS)("pipeline list", () => {
  it("pages targets by 25, back to the first page on a filter change, and selects with Space", async () => {
    for (let i = 0; i < 30; i += 1) await seedTarget({ title: `Company ${String(i).padStart(2, "0")}`, reference: `https://jobs.example.com/${i}`, status: "discovered" });
    await open();
    await showView("apply");
    await page.waitForSelector('nav[aria-label="Application pages"]:not([hidden])');
    expect(await page.textContent('nav[aria-label="Application pages"] span')).toBe("Showing 1–25 of 30");
    await page.focus('nav[aria-label="Application pages"] >> text=Next');
    await page.keyboard.press("Enter");
    expect(await page.textContent('nav[aria-label="Application pages"] span')).toBe("Showing 26–30 of 30");
    await page.fill('[aria-label="Filter applications"]', "company 0");
    expect(await page.isHidden('nav[aria-label="Application pages"]')).toBe(true);
    expect(await page.locator("[data-target-card]").count()).toBe(10);
    const box = page.locator("[data-select-target]").first();
    await box.focus();
    await page.keyboard.press("Space");
    expect(await page.textContent(".selection-bar [data-selection-count]")).toBe("1 selected");
    expect(await page.textContent(".selection-bar [data-start-selected]")).toBe("Start 1 selected");
  });
});

describe.skipIf(!HARNESS)("research batches", () => {
  it("imports exact roles once each and shows them for review", async () => {
    await seedProfile({}, MIGRATED);
    await open();
    await showView("campaigns");
    await page.fill(
      '#exact-roles-form [name="roles"]',
      [
        "Acme | Platform Engineer | https://jobs.lever.co/acme/0a1b-2c3d | Remote",
        "Beta | SRE | https://boards.greenhouse.io/beta/jobs/4012345 | Pune",
        "ACME | Platform engineer | https://jobs.lever.co/acme/0a1b-2c3d/apply | Remote",
      ].join("\n"),
    );
    await page.click("text=Import exact roles");
    await waitForToast("Imported 2 exact authoritative roles");
    const targets = await records("application_target");
    expect(targets.map((target) => target.title).sort()).toEqual(["Acme", "Beta"]);
    expect(targets.find((target) => target.title === "Acme")?.metadata).toMatchObject({ provider: "lever", externalJobId: "0a1b-2c3d", source: "exact-import:lever", reviewState: "pending" });
    expect(await page.locator("#target-review [data-target-card]").count()).toBe(2);
    expect(await page.textContent("#target-review .badge")).toBe("0/2 current reviews");
  });

  it("saves discovered jobs the desktop accepts, with their own descriptions, and none it suppresses", async () => {
    await seedProfile({}, MIGRATED);
    await seedTarget({ title: "Acme", reference: "https://boards.greenhouse.io/acme/jobs/1", metadata: { externalJobId: "1" } });
    await harness.script("discover_application_jobs", {
      provider: "greenhouse",
      jobs: [
        { company: "Acme", role: "Known role", authoritativeUrl: "https://boards.greenhouse.io/acme/jobs/1", externalJobId: "1", location: "Remote", description: "old" },
        { company: "Acme", role: "Data Engineer", authoritativeUrl: "https://boards.greenhouse.io/acme/jobs/2", externalJobId: "", location: "", description: "first blank-id job" },
        {
          company: "Acme",
          role: "ML Engineer",
          authoritativeUrl: "https://boards.greenhouse.io/acme/jobs/3",
          externalJobId: "",
          location: "Pune",
          description: "second blank-id job",
          source: "board",
        },
      ],
    });
    await open();
    await showView("campaigns");
    await page.fill('#discovery-form [name="company"]', "Acme");
    await page.fill('#discovery-form [name="account"]', "acme");
    await page.click("text=Discover current jobs");
    await waitForToast("Imported 2 authoritative greenhouse jobs");
    expect(await page.textContent("#discovery-form .result-box")).toContain("1 duplicate suppressed · review required before qualification");
    const found = (await records("application_target")).filter((target) => (target.tags ?? []).includes("live-discovery"));
    expect(found.map((target) => [target.subtitle, target.notes, target.metadata["source"]]).sort()).toEqual([
      ["Data Engineer", "first blank-id job", "greenhouse:acme"],
      ["ML Engineer", "second blank-id job", "board"],
    ]);
  });

  it("creates a research batch only when its lanes meet the ceiling", async () => {
    await seedProfile({}, MIGRATED);
    await open();
    await showView("campaigns");
    await page.fill('#research-batch-form [name="name"]', "Winter batch");
    await page.fill('#research-batch-form [name="lane.directAts"]', "11");
    await page.click("text=Create research batch");
    await page.waitForFunction(() => document.querySelector("#research-batch-form .error-line")?.textContent === "Lane allocation is 29; it must equal the 30 target ceiling.");
    expect(await records("application_batch")).toEqual([]);
    await page.fill('#research-batch-form [name="lane.directAts"]', "12");
    await page.click("text=Create research batch");
    await waitForToast("Research batch created without external submission");
    const [batch] = await records("application_batch");
    expect(batch).toMatchObject({ title: "Winter batch", subtitle: "30 targets · research first", status: "draft", metadata: { targetCeiling: 30, allocation: { directAts: 12, linkedinJobs: 6 } } });
  });

  it("runs both pipeline pilots and shows their reports", async () => {
    await open();
    await showView("campaigns");
    await page.click("text=Run safe fixture pilot");
    await waitForToast("All five application channels passed controlled fixture tests");
    expect(await page.textContent('[data-result="pilot"] strong')).toBe("Controlled fixture pilot passed");
    await page.click("text=Run 10 × 10 launch QA");
    await waitForToast("Ten 10-role batches passed controlled launch QA");
    expect(await page.textContent('[data-result="pilot"] strong')).toBe("Repeated 10 × 10 launch QA passed");
  });

  it("sends the document bindings as an object to the frozen import", async () => {
    await seedProfile({}, MIGRATED);
    await open();
    await showView("campaigns");
    await page.fill('#frozen-import-form [name="manifestPath"]', "/nonexistent/manifest.json");
    await page.fill('#frozen-import-form [name="inventoryPath"]', "/nonexistent/inventory.jsonl");
    await page.fill('#frozen-import-form [name="bindings"]', "resume | /docs/cv.pdf\n\ncover | /docs/letter.pdf");
    await page.click("text=Verify & import campaign");
    await page.waitForFunction(() => document.querySelector("#frozen-import-form .result-box strong")?.textContent === "Frozen campaign was not imported");
    const [call] = await harnessCalls("import_frozen_application_inventory_from_files");
    expect(call?.args["input"]).toEqual({
      manifestPath: "/nonexistent/manifest.json",
      inventoryPath: "/nonexistent/inventory.jsonl",
      documentBindings: { resume: "/docs/cv.pdf", cover: "/docs/letter.pdf" },
    });
  });

  async function frozenBatch(count: number): Promise<{ batch: { id: string }; ids: string[] }> {
    const ids: string[] = [];
    for (let i = 0; i < count; i += 1) ids.push((await seedTarget({ title: `Frozen ${i}`, reference: `https://jobs.frozen.example/${i}`, status: "qualified" })).id);
    const batch = await save({
      id: null,
      kind: "application_batch",
      title: "Frozen batch",
      subtitle: "",
      status: "prepared",
      dueAt: null,
      reference: "",
      tags: ["frozen-inventory"],
      notes: "",
      metadata: { targetIds: ids, inventorySha256: "ab".repeat(32), buildId: "build-1" },
      enabled: true,
    });
    return { batch, ids };
  }

  it.each([
    [2, ["Start remaining (2)"]],
    [5, ["Canary 3", "Start remaining (5)"]],
    [10, ["Canary 3", "Canary 10", "Start remaining (10)"]],
  ])("offers the run buttons for %i remaining targets", async (count, labels) => {
    await frozenBatch(count);
    await open();
    await showView("campaigns");
    expect(await page.$$eval("#frozen-campaign-runs .campaign-card button", (buttons) => buttons.map((b) => b.textContent))).toEqual(labels);
  });

  it("resumes a run left running after a reload at its cursor with its approval, and pauses on an uncertain target", async () => {
    await seedProfile({}, MIGRATED);
    await seedBrowser();
    const { batch, ids } = await frozenBatch(3);
    const runId = "5f0c1d2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f";
    const approvalId = "0a0b0c0d-1e1f-4a2b-8c3d-4e5f60718293";
    // Target 2 is left awaiting a result: the run must pause there.
    await save({ ...(await stored(ids[2] as string)), id: ids[2], status: "awaiting_execution", metadata: { qualificationPolicyVersion: 5, executionStartedAt: new Date().toISOString() } });
    await save({
      id: runId,
      kind: "application_campaign_run",
      title: "Frozen campaign · today",
      subtitle: "1/3 processed",
      status: "running",
      dueAt: null,
      reference: batch.id,
      tags: ["frozen-campaign", "receipt-gated", "restart-safe"],
      notes: "",
      metadata: {
        batchId: batch.id,
        targetIds: ids,
        cursor: 1,
        settledTargetIds: [ids[0]],
        errorDetails: [],
        counters: { submitted: 1 },
        approvalId,
        approvalMode: "frozen_manifest",
        autoResume: true,
      },
      enabled: true,
    });
    await harness.script("execute_application_form", {
      state: "receipt_verified",
      receipt: { ...RECEIPT(ids[1] as string), proofUrl: "https://jobs.frozen.example/1/confirmation" },
      humanReasons: [],
    });
    await open();
    await expect.poll(async () => (await records("application_campaign_run"))[0]?.status).toBe("paused_receipt_reconciliation");
    const [run] = await records("application_campaign_run");
    expect(run?.metadata).toMatchObject({
      cursor: 2,
      counters: { submitted: 2, human: 0, excluded: 0, duplicate: 0, failed: 0 },
      pauseReason: `Target ${ids[2]} has an uncertain post-submit state; verify a receipt before retrying`,
    });
    const [claim] = await harnessCalls("claim_application_submission");
    expect(claim?.args["input"]).toMatchObject({ id: ids[1], metadata: { approvalId, approvalMode: "frozen_manifest" } });
    expect((await stored(ids[1] as string)).status).toBe("receipt_verified");
    expect((await stored(ids[2] as string)).status).toBe("awaiting_execution");
    expect((await calls()).filter((call) => call.name === "claim_application_submission")).toHaveLength(1);
  });

  it("neither offers nor runs a frozen target that already went out", async () => {
    await seedProfile({}, MIGRATED);
    await seedBrowser();
    const { batch, ids } = await frozenBatch(2);
    const sent = ids[0] as string;
    // Submitted after the freeze, under an old policy: running it would qualify it again.
    await save({ ...(await stored(sent)), id: sent, status: "submitted", metadata: { qualificationPolicyVersion: 4 } });
    await open();
    await showView("campaigns");
    expect(await page.$$eval("#frozen-campaign-runs .campaign-card button", (buttons) => buttons.map((b) => b.textContent))).toEqual(["Start remaining (1)"]);

    // A run frozen before the submission still lists it.
    await save({
      id: "6a0c1d2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f",
      kind: "application_campaign_run",
      title: "Frozen campaign · today",
      subtitle: "0/2 processed",
      status: "running",
      dueAt: null,
      reference: batch.id,
      tags: ["frozen-campaign", "receipt-gated", "restart-safe"],
      notes: "",
      metadata: {
        batchId: batch.id,
        targetIds: ids,
        cursor: 0,
        settledTargetIds: [],
        errorDetails: [],
        counters: {},
        approvalId: "1a0b0c0d-1e1f-4a2b-8c3d-4e5f60718293",
        approvalMode: "frozen_manifest",
        autoResume: true,
      },
      enabled: true,
    });
    await harness.script("execute_application_form", {
      state: "receipt_verified",
      receipt: { ...RECEIPT(ids[1] as string), proofUrl: "https://jobs.frozen.example/1/confirmation" },
      humanReasons: [],
    });
    const before = (await harness.calls()).length;
    await open();
    await expect.poll(async () => (await records("application_campaign_run"))[0]?.status).toBe("completed");
    const [run] = await records("application_campaign_run");
    expect(run?.metadata).toMatchObject({ cursor: 2, settledTargetIds: [sent, ids[1]], counters: { submitted: 1, duplicate: 1, excluded: 0, failed: 0 } });
    // The run record lists every frozen id; any other call naming it acts on the target.
    const touched = (await harness.calls()).slice(before).filter((call) => {
      const input = call.args["input"] as { kind?: string } | undefined;
      return input?.kind !== "application_campaign_run" && JSON.stringify(call.args).includes(sent);
    });
    expect(touched.map((call) => call.name)).toEqual([]);
    expect(await stored(sent)).toMatchObject({ status: "submitted", metadata: { qualificationPolicyVersion: 4 } });
  });

  it("completes a run whose last target hits the hand-off capacity", async () => {
    await seedProfile({}, MIGRATED);
    await seedBrowser();
    const { ids } = await frozenBatch(1);
    await harness.script("execute_application_form", {
      state: "needs_human",
      receipt: null,
      humanReasons: ["Ten application handoff tabs are already waiting; complete or close one before continuing"],
      handoffCapacityReached: true,
    });
    await open();
    await showView("campaigns");
    await page.click("text=Start remaining (1)");
    await page.waitForSelector("#confirm-dialog[open]");
    expect(await page.textContent("#confirm-accept")).toBe("Start 1-role campaign");
    await page.click("#confirm-accept");
    await expect.poll(async () => (await records("application_campaign_run"))[0]?.status).toBe("completed");
    const [run] = await records("application_campaign_run");
    expect(run?.metadata).toMatchObject({ cursor: 1, settledTargetIds: [ids[0]], counters: { human: 1 }, approvalMode: "frozen_manifest", runMode: "remaining" });
    expect(run?.subtitle).toBe("1/1 processed");
  });

  it("keeps the discovered targets saved before a failed save", async () => {
    await seedProfile({}, MIGRATED);
    await harness.script("discover_application_jobs", {
      provider: "lever",
      jobs: [
        { company: "Acme", role: "One", authoritativeUrl: "https://jobs.lever.co/acme/one-1", externalJobId: "one-1" },
        // No company: the desktop refuses to store a target without a title.
        { company: "", role: "Two", authoritativeUrl: "https://jobs.lever.co/acme/two-2", externalJobId: "two-2" },
      ],
    });
    await open();
    await showView("campaigns");
    await page.selectOption('#discovery-form [name="provider"]', "lever");
    await page.fill('#discovery-form [name="company"]', "Acme");
    await page.fill('#discovery-form [name="account"]', "acme");
    await page.click("text=Discover current jobs");
    await waitForShownToast(page, "ATS discovery failed: ", { match: "start" });
    const found = (await records("application_target")).filter((target) => (target.tags ?? []).includes("live-discovery"));
    expect(found.map((target) => target.subtitle)).toEqual(["One"]);
    expect(await page.textContent('[data-result="discovery"] strong')).toBe("Discovery could not complete");
  });
});

describe.skipIf(!HARNESS)("hostile texts", () => {
  const hostile = `<img src=x onerror="window.__pwned=1">`;

  it("stay text in cards, reasons, unknown fields, run errors, batch names and results", async () => {
    await seedProfile({}, MIGRATED);
    await seedBrowser();
    await seedTarget({
      title: hostile,
      subtitle: hostile,
      status: "needs_human",
      metadata: { location: hostile, provider: hostile, qualificationReasons: [hostile], unknownRequiredFields: [hostile], humanReasons: [hostile] },
    });
    const batch = await save({
      id: null,
      kind: "application_batch",
      title: hostile,
      subtitle: "",
      status: "draft",
      dueAt: null,
      reference: "",
      tags: ["frozen-inventory"],
      notes: "",
      metadata: { targetIds: ["gone"], inventorySha256: hostile },
      enabled: true,
    });
    await save({
      id: null,
      kind: "application_campaign_run",
      title: hostile,
      subtitle: "",
      status: "paused_runtime",
      dueAt: null,
      reference: batch.id,
      tags: [],
      notes: "",
      metadata: { batchId: batch.id, targetIds: ["gone"], errorDetails: [{ targetId: "gone", company: hostile, message: hostile }] },
      enabled: true,
    });
    await open();
    await showView("apply");
    await page.click(".tab >> text=/^Targets/");
    expect(await page.textContent("[data-target-card] .needs-input")).toBe(`Action required: ${hostile}`);
    await showView("campaigns");
    expect(await page.textContent("#target-review .needs-input")).toBe(`Needs input: ${hostile} · ${hostile}`);
    expect(await page.textContent("#frozen-campaign-runs .needs-input")).toBe(`${hostile}: ${hostile}`);
    await page.fill('#exact-roles-form [name="roles"]', `${hostile} | r | https://jobs.lever.co/a/abc-1 | x | y`);
    await page.click("text=Import exact roles");
    await waitForToast("Exact-role import failed: Line 1 must contain Company | Role | URL | Location");
    await page.fill('#frozen-import-form [name="manifestPath"]', "/m.json");
    await page.fill('#frozen-import-form [name="inventoryPath"]', "/i.jsonl");
    await page.fill('#frozen-import-form [name="bindings"]', hostile);
    await page.click("text=Verify & import campaign");
    await waitForToast("Frozen campaign import failed: Document binding line 1 must contain route | absolute path");
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await page.$$("#main img, #toasts img")).toHaveLength(0);
  });
});
