// Desktop mode: what the user types is never lost without a question and
// never cut without a word. Dialog saves that answer late, closing a dialog
// with changes, limits counted as the desktop counts them, forms kept across
// views, and the boot layer that takes no input. Against the dispatch
// harness: the real dispatcher and repository.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { desktopSuite, HARNESS } from "../desktop-suite";
import type { FakeCall } from "../fake-desktop";
import { PageServer, shownToasts, waitForShownToast, waitForWorkspace, type HarnessProcess } from "../support";

const server = new PageServer();
let page: Page;
let harness: HarnessProcess;
desktopSuite(server, (test) => ({ page, harness } = test));

type Fake = { __fake: { calls: FakeCall[]; hold(n: string): void; release(n: string): void; fail(k: string, m: string): void; heal(k: string): void } };
const hold = (name: string) => page.evaluate((n) => (window as unknown as Fake).__fake.hold(n), name);
const release = (name: string) => page.evaluate((n) => (window as unknown as Fake).__fake.release(n), name);
const failing = (name: string, message: string) => page.evaluate(([n, m]) => (window as unknown as Fake).__fake.fail(n, m), [name, message] as const);
const heal = (name: string) => page.evaluate((n) => (window as unknown as Fake).__fake.heal(n), name);
const called = () => page.evaluate(() => (window as unknown as Fake).__fake.calls.map((call) => call.name));

async function open(): Promise<void> {
  await page.goto(server.origin + "/");
  await waitForWorkspace(page);
}

/** The two form dialogs: how each opens for a new item, its fields and its save. */
const DIALOGS = [
  {
    name: "record",
    command: "save_record",
    openNew: async () => {
      await page.click('.product-tab[data-product="view"]');
      await page.click('.nav-item[data-view="goals"]');
      await page.click("text=+ Add goal");
    },
    dialog: "#record-dialog",
    error: "#record-error",
    title: "#record-title",
    notes: "#record-notes",
    close: "#record-close",
    cancel: "#record-cancel",
    submit: "#record-submit",
    stored: async () => ((await harness.invoke("list_records", { kind: "goal" })) as Array<{ title: string }>).map((record) => record.title),
  },
  {
    name: "interview",
    command: "save_interview",
    openNew: async () => {
      await page.click('.product-tab[data-product="interview"]');
      await page.click("[data-add-interview] >> nth=0");
    },
    dialog: "#interview-dialog",
    error: "#interview-error",
    title: "#interview-title",
    notes: "#interview-notes",
    close: "#interview-close",
    cancel: "#interview-cancel",
    submit: "#interview-submit",
    stored: async () => ((await harness.invoke("list_interviews")) as Array<{ title: string }>).map((interview) => interview.title),
  },
] as const;

const isOpen = (selector: string) => page.evaluate((s) => (document.querySelector(s) as HTMLDialogElement).open, selector);

/** Escape with typed changes: the question comes, and Discard closes the dialog. */
async function discardWithEscape(): Promise<void> {
  await page.keyboard.press("Escape");
  await page.waitForSelector("#confirm-dialog[open]");
  expect(await page.textContent("#confirm-message")).toBe("Discard the changes typed in this dialog?");
  await page.click("#confirm-accept");
}

describe.skipIf(!HARNESS)("a save that answers after its dialog closed", () => {
  it.each(DIALOGS)("$name: leaves the next opening of the dialog alone", async (d) => {
    await open();
    await d.openNew();
    await page.fill(d.title, "First of two");
    await hold(d.command);
    await page.click(d.submit);
    await discardWithEscape();
    await page.waitForFunction((s) => !(document.querySelector(s) as HTMLDialogElement).open, d.dialog);
    await d.openNew();
    // The new opening is the user's, whatever the first save still does.
    expect(await page.isEnabled(d.submit)).toBe(true);
    await page.fill(d.title, "Second of two");
    await release(d.command);
    await waitForShownToast(page, "First of two saved");
    expect(await isOpen(d.dialog)).toBe(true);
    expect(await page.inputValue(d.title)).toBe("Second of two");
    await page.click(d.submit);
    await waitForShownToast(page, "Second of two saved");
    expect((await d.stored()).sort()).toEqual(["First of two", "Second of two"]);
  });

  it.each(DIALOGS)("$name: a late failure is a toast naming the item, and its own dialog comes back with what was typed, never the next new one", async (d) => {
    await open();
    await d.openNew();
    await page.fill(d.title, "Quarterly plan");
    await page.fill(d.notes, "Three pages of notes");
    await hold(d.command);
    await failing(d.command, "database is locked");
    await page.click(d.submit);
    await discardWithEscape();
    await release(d.command);
    await waitForShownToast(page, "Could not save Quarterly plan: database is locked", { tone: "error" });
    await page.waitForFunction((s) => (document.querySelector(s) as HTMLDialogElement).open, d.dialog);
    expect(await page.inputValue(d.title)).toBe("Quarterly plan");
    expect(await page.inputValue(d.notes)).toBe("Three pages of notes");
    expect(await page.textContent(d.error)).toBe("database is locked");
    await discardWithEscape();
    await page.waitForFunction((s) => !(document.querySelector(s) as HTMLDialogElement).open, d.dialog);
    // The next new one starts empty.
    await d.openNew();
    expect(await page.inputValue(d.title)).toBe("");
    expect(await page.inputValue(d.notes)).toBe("");
    await page.keyboard.press("Escape");
    await page.waitForFunction((s) => !(document.querySelector(s) as HTMLDialogElement).open, d.dialog);

    // Failed while another new one is open: it comes back once that one closes, and saves.
    await d.openNew();
    await page.fill(d.title, "Quarterly plan");
    await hold(d.command);
    await page.click(d.submit);
    await discardWithEscape();
    await d.openNew();
    await page.fill(d.title, "Something else");
    await release(d.command);
    await waitForShownToast(page, "Could not save Quarterly plan: database is locked", { tone: "error" });
    expect(await page.inputValue(d.title)).toBe("Something else");
    await discardWithEscape();
    await page.waitForFunction((s) => (document.querySelector(s) as HTMLDialogElement).open, d.dialog);
    expect(await page.inputValue(d.title)).toBe("Quarterly plan");
    await heal(d.command);
    await page.click(d.submit);
    await waitForShownToast(page, "Quarterly plan saved");
    expect(await d.stored()).toEqual(["Quarterly plan"]);
  });
});

describe.skipIf(!HARNESS)("closing a dialog with typed changes", () => {
  const WAYS = DIALOGS.flatMap((d) => [[d.name, "Escape", d] as const, [d.name, "×", d] as const, [d.name, "Cancel", d] as const]);

  it.each(WAYS)("%s, %s: asks first, keeps the text when declined, and closes at once when nothing was typed", async (_name, way, d) => {
    const close = async () => {
      if (way === "Escape") await page.keyboard.press("Escape");
      else await page.click(way === "×" ? d.close : d.cancel);
    };
    await open();
    await d.openNew();
    await close();
    await page.waitForFunction((s) => !(document.querySelector(s) as HTMLDialogElement).open, d.dialog);
    expect(await page.locator("#confirm-dialog[open]").count()).toBe(0);

    await d.openNew();
    await page.fill(d.notes, "A long record the user typed");
    await close();
    await page.waitForSelector("#confirm-dialog[open]");
    await page.click("#confirm-cancel");
    expect(await isOpen(d.dialog)).toBe(true);
    expect(await page.inputValue(d.notes)).toBe("A long record the user typed");
    await close();
    await page.click("#confirm-accept");
    await page.waitForFunction((s) => !(document.querySelector(s) as HTMLDialogElement).open, d.dialog);
    expect((await called()).filter((name) => name === d.command)).toEqual([]);
  });
});

describe.skipIf(!HARNESS)("limits said where the user types", () => {
  async function paste(selector: string, text: string): Promise<void> {
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.origin });
    await page.evaluate((value) => navigator.clipboard.writeText(value), text);
    await page.focus(selector);
    await page.keyboard.press("Control+V");
  }
  const bytes = (text: string) => Buffer.byteLength(text, "utf8");

  // A description of 19,494 characters with "–", "’" and "é": well over 20,000 bytes.
  const description = ("Café – l’équipe ".repeat(1218) + "Café – l’éq").slice(0, 19_494);

  it.each([
    ["record notes", DIALOGS[0], "#record-notes", description, 20_000],
    ["interview notes", DIALOGS[1], "#interview-notes", "é".repeat(6000), 10_000],
    ["record title", DIALOGS[0], "#record-title", "Ünïcödé title ".repeat(20), 160],
  ] as const)("%s: a paste over the limit is cut between characters, said with how much, and then saved", async (_what, d, field, text, limit) => {
    expect(bytes(text)).toBeGreaterThan(limit);
    await open();
    await d.openNew();
    if (field !== d.title) await page.fill(d.title, "Limits");
    await paste(field, text);
    const kept = await page.inputValue(field);
    expect(bytes(kept)).toBeLessThanOrEqual(limit);
    expect(text.startsWith(kept)).toBe(true);
    const dropped = Array.from(text).length - Array.from(kept).length;
    const note = page.locator(`${field} + .limit-note`);
    expect(await note.textContent()).toContain(
      `Pasted text was shortened by ${dropped.toLocaleString("en-US")} character${dropped === 1 ? "" : "s"} to fit the limit of ${limit.toLocaleString("en-US")} bytes.`,
    );
    expect(await note.textContent()).toContain(`${bytes(kept).toLocaleString("en-US")} / ${limit.toLocaleString("en-US")} bytes`);
    await page.click(d.submit);
    await waitForShownToast(page, "saved", { match: "part" });
  });

  it("shows the counter only near the limit", async () => {
    await open();
    await DIALOGS[1].openNew();
    await page.fill("#interview-notes", "a".repeat(8000));
    expect(await page.locator("#interview-notes + .limit-note").isHidden()).toBe(true);
    await page.fill("#interview-notes", "a".repeat(9500));
    expect(await page.textContent("#interview-notes + .limit-note")).toBe("9,500 / 10,000 bytes");
  });
});

describe.skipIf(!HARNESS)("forms kept across views", () => {
  const FORMS = [
    [
      "settings",
      async () => {
        await page.click("#profile-button");
        await page.click('#profile-menu [data-open-view="settings"]');
      },
      "#settings-name",
    ],
    [
      "an assessment",
      async () => {
        await page.click('.product-tab[data-product="assess"]');
        await page.click('.nav-item[data-view="assess"]');
      },
      "#assessment-title",
    ],
    [
      "a research batch",
      async () => {
        await page.click('.product-tab[data-product="apply"]');
        await page.click('.nav-item[data-view="campaigns"]');
      },
      '#research-batch-form [name="name"]',
    ],
  ] as const;

  it.each(FORMS)("%s keeps what was typed when another view was looked at", async (_what, show, field) => {
    await open();
    await show();
    await page.fill(field, "Typed and not saved");
    await page.click('.product-tab[data-product="career"]');
    await page.waitForSelector('#sidebar-nav [data-view="career"].active');
    await show();
    expect(await page.inputValue(field)).toBe("Typed and not saved");
  });
});

describe.skipIf(!HARNESS)("the boot layer", () => {
  it("takes every key while it is up: Tab stays on it and no key opens anything under it", async () => {
    await page.addInitScript(() => (window as unknown as Fake).__fake.fail("list_records:goal", "database is locked"));
    await page.goto(server.origin + "/");
    await page.waitForSelector("#boot-retry:not([hidden])");
    for (let press = 0; press < 16; press += 1) {
      await page.keyboard.press("Tab");
      const outside = await page.evaluate(() => {
        const active = document.activeElement;
        return active !== null && active !== document.body && !document.getElementById("boot")?.contains(active) ? active.outerHTML.slice(0, 80) : null;
      });
      expect(outside).toBeNull();
    }
    // Enter on whatever has the focus (the layer's own button at most) and the search shortcut open nothing under it.
    if ((await page.evaluate(() => document.activeElement?.id)) !== "boot-retry") await page.keyboard.press("Enter");
    await page.keyboard.press("Control+K");
    expect(await page.locator("dialog[open]").count()).toBe(0);
    await heal("list_records:goal");
    await page.click("#boot-retry");
    await waitForWorkspace(page);
    await page.click("[data-add-interview] >> nth=0");
    await page.waitForSelector("#interview-dialog[open]");
  });
});

describe.skipIf(!HARNESS)("small mends", () => {
  it.each([
    [1440, 1],
    [1000, 1],
    [720, 2],
  ])("lays the four receipt counters out in rows of four, or two by two, at %i px", async (width, rows) => {
    await page.setViewportSize({ width, height: 760 });
    await open();
    await page.click('.product-tab[data-product="apply"]');
    await page.click('.nav-item[data-view="application-receipts"]');
    await page.waitForSelector(".metric-card");
    const tops = await page.$$eval(".metric-card", (cards) => cards.map((card) => Math.round(card.getBoundingClientRect().top)));
    expect(tops).toHaveLength(4);
    expect(new Set(tops).size).toBe(rows);
  });

  it("lets a toast step aside where the pointer or the focus is under it", async () => {
    await open();
    await DIALOGS[0].openNew();
    // The toast stays until measured, however slow the machine: the page's
    // clock stands still from here (installed alone it runs on, and on a
    // loaded machine the toast's few seconds ran out before it was measured);
    // the save, the toast's log and the pointer need no timer.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    await page.fill("#record-title", "Toast over the rows");
    await page.click("#record-submit");
    await waitForShownToast(page, "Toast over the rows saved");
    const toast = page.locator("#toasts .toast", { hasText: "Toast over the rows saved" });
    const box = await toast.boundingBox();
    if (!box) throw new Error("the toast is not drawn");
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await expect.poll(async () => (await toast.getAttribute("class")) ?? "").toContain("aside");
    await page.mouse.move(5, 5);
    await expect.poll(async () => (await toast.getAttribute("class")) ?? "").not.toContain("aside");
  });

  it("names a meeting link it could not open as a meeting link", async () => {
    await harness.invoke("save_interview", {
      input: {
        id: null,
        title: "Panel",
        company: "Acme",
        role: "Engineer",
        stage: "technical",
        status: "scheduled",
        startsAt: new Date(Date.now() + 86_400_000).toISOString(),
        durationMinutes: 45,
        timezone: "UTC",
        meetingUrl: "https://meet.example/abc",
        notes: "",
        assistancePermitted: false,
        favorite: false,
      },
    });
    await open();
    await failing("open_external_url", "no handler for https");
    await page.click('.product-tab[data-product="interview"]');
    await page.click('.nav-item[data-view="schedule"]');
    await page.getByRole("button", { name: "Join" }).first().click();
    await waitForShownToast(page, "Could not open meeting link: no handler for https", { tone: "error" });
    expect((await shownToasts(page)).map((toast) => toast.text).some((text) => text.startsWith("Could not open role"))).toBe(false);
  });
});
