// Desktop mode: Review from the Pipeline into the Research batches' target
// review, the controls a submitted target keeps, and the list's and the
// discovery form's filters, against the dispatch harness. A file of its own
// beside pipeline.e2e.ts, so each stays within its time on a loaded machine.
import { describe, expect, it } from "vitest";
import { calls, flow, harness, HARNESS, open, page, seedBrowser, seedProfile, seedTarget, setupApplySession, showView, stored, toasts } from "./apply-session";

setupApplySession();

const MIGRATED = { documentLibraryMigratedAt: "2026-01-01T00:00:00Z" };

describe.skipIf(!HARNESS)("review from the pipeline", () => {
  const targetInput = (i: number) => ({
    id: null,
    kind: "application_target",
    title: `Company ${String(i).padStart(2, "0")}`,
    subtitle: "Platform Engineer",
    status: "discovered",
    dueAt: null,
    reference: `https://jobs.example.com/${i}`,
    tags: ["research"],
    notes: "",
    metadata: {},
    enabled: true,
  });

  // 45 targets: the Pipeline shows 25 a page, the review section 20, so the
  // 25th and the last are off the review section's first page.
  it("turns the review section to the page of the first, the 25th and the last target and scrolls each into view, highlighted", async () => {
    await harness.seed(Array.from({ length: 45 }, (_, i) => targetInput(i)));
    await open();
    for (const [which, pipelinePage, index] of [
      ["first", 1, 0],
      ["25th", 1, 24],
      ["last", 2, 19],
    ] as const) {
      await showView("apply");
      if (pipelinePage === 2) await page.click('nav[aria-label="Application pages"] >> text=Next');
      const card = page.locator("#module-panel [data-target-card]").nth(index);
      const id = (await card.getAttribute("data-record-id")) as string;
      await card.getByRole("button", { name: "Review", exact: true }).click();
      await page.waitForSelector(`#target-review [data-record-id="${id}"].review-focus`);
      await page.waitForFunction((wanted) => {
        const shown = document.querySelector(`#target-review [data-record-id="${wanted}"]`);
        if (!shown) return false;
        const box = shown.getBoundingClientRect();
        return box.top >= 0 && box.bottom <= window.innerHeight;
      }, id);
      expect(await page.locator("#target-review .review-focus").count(), which).toBe(1);
    }
  });
});

describe.skipIf(!HARNESS)("a submitted target", () => {
  it("offers no Qualify or Prepare in submitted or receipt_verified, and the flows refuse it with nothing saved", async () => {
    await seedProfile({}, MIGRATED);
    await seedBrowser();
    const rows = [
      ["submitted", ["Open role"]],
      ["receipt_verified", ["Open role"]],
      ["qualified", ["Requalify", "Prepare", "Open role"]],
    ] as const;
    const seeded = [];
    for (const [index, [status]] of rows.entries()) seeded.push(await seedTarget({ title: `Acme ${index}`, subtitle: "SRE", status, reference: `https://jobs.acme.example/${index}` }));
    await open();
    await showView("campaigns");
    for (const [index, [status, buttons]] of rows.entries()) {
      const actions = page.locator(`#target-review [data-record-id="${seeded[index]?.id}"] .record-actions > button`);
      await actions.first().waitFor();
      expect(await actions.allTextContents(), status).toEqual(buttons);
    }
    for (const target of seeded.slice(0, 2)) {
      for (const name of ["qualifyApplicationTarget", "prepareApplicationTarget"]) {
        // Both refusals say the same: each call must add one more.
        const refusal = `${target.title} is already submitted`;
        const shown = async () => (await toasts()).filter((text) => text === refusal).length;
        const before = await shown();
        await flow(name, target.id, false);
        await expect.poll(shown).toBe(before + 1);
      }
      expect(await stored(target.id)).toEqual(target);
    }
    const asked = (await calls()).map((call) => call.name);
    for (const name of ["qualify_application_target", "inspect_application_form", "save_record"]) expect(asked).not.toContain(name);
  });
});

describe.skipIf(!HARNESS)("pipeline and research controls", () => {
  it("labels the status filter as the badges do and keeps the stored value", async () => {
    await seedTarget({ status: "needs_human" });
    await open();
    await showView("apply");
    const options = await page.$$eval('[aria-label="Filter application status"] option', (nodes) => nodes.map((node) => [(node as HTMLOptionElement).value, node.textContent]));
    expect(options).toContainEqual(["needs_human", "needs human"]);
    expect(options).toContainEqual(["receipt_verified", "receipt verified"]);
    expect(options.filter(([, label]) => label?.includes("_"))).toEqual([]);
    await page.selectOption('[aria-label="Filter application status"]', "needs_human");
    await expect(page.locator("#module-panel [data-target-card] .badge").allTextContents()).resolves.toEqual(["needs human"]);
  });

  it("checks the board token against its pattern", async () => {
    await open();
    await showView("campaigns");
    const field = page.locator('input[name="account"]');
    for (const [token, mismatch] of [
      ["acme_board-1", false],
      ["acme board", true],
      ["acme/board", true],
    ] as const) {
      await field.fill(token);
      expect(await field.evaluate((input) => (input as HTMLInputElement).validity.patternMismatch), token).toBe(mismatch);
    }
  });
});
