// Desktop mode: a submission that started and has not settled is never
// started again from the page, while it runs here, after a reload and after
// a closed window; only the user, having checked with the employer, moves it
// on. Against the dispatch harness: the real dispatcher, repository, claim
// and commit; stand-ins answer the browser-control commands.
import { describe, expect, it } from "vitest";
import { flow, harness, HARNESS, open, page, RECEIPT, records, save, seedBrowser, seedProfile, seedTarget, setupApplySession, showView, stored, waitForToast } from "./apply-session";
import { waitForShownToast } from "../support";

setupApplySession();

const MIGRATED = { documentLibraryMigratedAt: "2026-01-01T00:00:00Z" };
const UNSETTLED_LINE = "A submission was started and did not finish; check with the employer, then mark it";
const REFUSED = "A target whose submission was started and did not finish can only be marked submitted, needs_human or temporarily_blocked";

async function steps(): Promise<string[]> {
  return (await harness.calls()).map((call) => call.name).filter((name) => /claim|execute_application|commit|qualify_application|inspect_application/.test(name));
}

const reviewCard = (id: string) => page.locator(`#target-review [data-record-id="${id}"]`);

describe.skipIf(!HARNESS)("a submission in flight", () => {
  it("locks its target while it runs: no checkbox, no step, and one claim, execution and commit", async () => {
    await seedProfile({}, MIGRATED);
    await seedBrowser();
    const target = await seedTarget();
    await harness.script("execute_application_form", { state: "receipt_verified", receipt: RECEIPT(target.id), humanReasons: [] });
    await open();
    await page.evaluate(() => (window as unknown as { __fake: { hold(n: string): void } }).__fake.hold("execute_application_form"));
    await showView("campaigns");
    const card = reviewCard(target.id);
    await card.getByRole("button", { name: "Review & submit" }).click();
    await page.click("#confirm-accept");
    // The claim is stored; the execution waits in the page.
    await expect.poll(async () => (await stored(target.id)).status).toBe("awaiting_execution");

    const box = card.locator("[data-select-target]");
    await expect.poll(() => box.isDisabled()).toBe(true);
    expect(await box.isChecked()).toBe(false);
    for (const name of ["Qualify", "Reinspect", "Submitting…"]) expect(await card.getByRole("button", { name, exact: true }).isDisabled()).toBe(true);
    // Every other way in refuses too: the flows themselves, and a selection made by code.
    const refused = await page.evaluate(async (id) => {
      const flows = (window as unknown as { __flows: Record<string, unknown> & { workspace: { records: { application_target: Array<{ id: string }> } }; selectedApplicationTargets: Set<string> } })
        .__flows;
      const loaded = flows.workspace.records.application_target.find((record) => record.id === id);
      const submit = flows["submitPreparedApplicationTarget"] as (target: unknown, approval: unknown) => Promise<unknown>;
      const reason = await submit(loaded, { approvalId: "x", approvalMode: "bounded_batch" }).then(
        () => "",
        (error: unknown) => String((error as Error).message),
      );
      flows.selectedApplicationTargets.add(id);
      await (flows["runSelectedApplicationBatch"] as () => Promise<void>)();
      return reason;
    }, target.id);
    expect(refused).toBe("A submission of this target was started and has not finished; check with the employer, then mark it");

    await page.evaluate(() => (window as unknown as { __fake: { release(n: string): void } }).__fake.release("execute_application_form"));
    await waitForToast("Application submitted with an authoritative receipt");
    expect(await steps()).toEqual(["claim_application_submission", "execute_application_form", "commit_application_result"]);
    expect((await stored(target.id)).status).toBe("receipt_verified");
  });
});

describe.skipIf(!HARNESS)("a submission that did not settle", () => {
  // As a reload or a closed window leaves it: claimed, with no outcome stored.
  async function unsettled(): Promise<{ id: string }> {
    await seedProfile({}, MIGRATED);
    await seedBrowser();
    const target = await seedTarget({ status: "awaiting_execution", metadata: { executionStartedAt: new Date().toISOString(), approvalMode: "single" } });
    await open();
    return target;
  }

  it("offers only Open role and the two marks, in the review and in the Pipeline, and is never selected", async () => {
    const target = await unsettled();
    await showView("campaigns");
    const card = reviewCard(target.id);
    await card.waitFor();
    expect(await card.textContent()).toContain(UNSETTLED_LINE);
    const labels = await card.locator(".record-actions button").allTextContents();
    expect(labels).toEqual(["Mark submitted", "Mark needs a person", "Open role"]);
    expect(await card.locator("[data-select-target]").isDisabled()).toBe(true);
    // Neither a page selection nor Qualify next 10 takes it.
    await page.click("text=Select page");
    expect(await page.evaluate(() => [...(window as unknown as { __flows: { selectedApplicationTargets: Set<string> } }).__flows.selectedApplicationTargets])).toEqual([]);
    await page.click("text=Qualify next 10");
    await waitForShownToast(page, "Every eligible target already uses the current qualification policy");

    await showView("apply");
    const row = page.locator(`#module-panel [data-target-card][data-record-id="${target.id}"]`);
    await row.waitFor();
    expect(await row.textContent()).toContain(UNSETTLED_LINE);
    expect(await row.locator("[data-select-target]").isDisabled()).toBe(true);
    expect(await row.getByRole("button", { name: "Mark submitted" }).count()).toBe(1);
    expect(await steps()).toEqual([]);
  });

  it.each([
    ["Mark submitted", "submitted", []],
    ["Mark needs a person", "needs_human", ["Submission outcome was not confirmed; checked with the employer and marked as needing a person"]],
  ] as const)("%s moves it on as the user says, and nothing else can", async (label, status, reasons) => {
    const target = await unsettled();
    await showView("campaigns");
    await reviewCard(target.id).getByRole("button", { name: label }).click();
    await expect.poll(async () => (await stored(target.id)).status).toBe(status);
    const after = await stored(target.id);
    expect(after.metadata["humanReasons"] ?? []).toEqual(reasons);
    expect(after.tags).toContain(status);
    expect(await steps()).toEqual([]);
  });

  it("is refused any other status by the desktop, whoever asks", async () => {
    const target = await unsettled();
    const base = {
      id: target.id,
      kind: "application_target",
      title: "Acme",
      subtitle: "Platform Engineer",
      dueAt: null,
      reference: "https://jobs.acme.example/platform-1",
      tags: [],
      notes: "",
      metadata: {},
      enabled: true,
    };
    for (const status of ["qualified", "prepared", "discovered"]) {
      await expect(save({ ...base, status })).rejects.toThrow(REFUSED);
    }
    expect((await stored(target.id)).status).toBe("awaiting_execution");
    // The page's own flows meet the same wall when they run on a stale copy.
    await harness.script("qualify_application_target", { eligible: true, score: 90, reasons: ["Platform role"] });
    await page.evaluate(async (id) => {
      const flows = (window as unknown as { __flows: Record<string, unknown> & { workspace: { records: { application_target: Array<{ id: string; status: string }> } } } }).__flows;
      const loaded = flows.workspace.records.application_target.find((record) => record.id === id);
      await (flows["qualifyApplicationTarget"] as (target: unknown) => Promise<void>)({ ...loaded, status: "prepared" });
    }, target.id);
    await waitForToast(`Qualification failed: ${REFUSED}`);
    expect((await stored(target.id)).status).toBe("awaiting_execution");
    expect(await records("application_attempt")).toEqual([]);
  });
});

describe.skipIf(!HARNESS)("receipt reconciliation", () => {
  it("says a failure that repeats on every Pipeline visit once", async () => {
    await seedProfile({}, MIGRATED);
    await seedBrowser();
    await open();
    await page.evaluate(() => (window as unknown as { __fake: { fail(k: string, m: string): void } }).__fake.fail("list_application_handoffs", "No Chrome or Chromium is installed"));
    const message = "Application receipt reconciliation failed: No Chrome or Chromium is installed";
    const said = async () =>
      (await page.evaluate(() => (window as unknown as { __toastsShown: Array<{ text: string }> }).__toastsShown.map((toast) => toast.text))).filter((text) => text === message).length;
    for (let visit = 0; visit < 3; visit += 1) {
      // As if the 30 seconds between reconciliations had passed.
      await page.evaluate(() => {
        (window as unknown as { __flows: { handoffState: { handoffLastReconciledAt: number } } }).__flows.handoffState.handoffLastReconciledAt = 0;
      });
      await showView("campaigns");
      await showView("apply");
      await expect
        .poll(
          async () =>
            await page.evaluate(
              () => (window as unknown as { __fake: { calls: Array<{ name: string; error?: string }> } }).__fake.calls.filter((call) => call.name === "list_application_handoffs" && call.error).length,
            ),
        )
        .toBe(visit + 1);
    }
    await waitForShownToast(page, message, { tone: "error" });
    expect(await said()).toBe(1);
  });
});
