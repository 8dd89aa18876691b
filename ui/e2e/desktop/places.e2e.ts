// Desktop mode: where the user lands. A view opens at its top, an answer that
// arrives after the user moved on leaves the view now shown alone, the
// settings are a place of their own, and the focus goes where the user will
// type: into a dialog's first field on opening and back to the opener after
// a keyboard save.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { ProductKey, ViewKey } from "../../src/logic/navigation";
import { desktopSuite, HARNESS } from "../desktop-suite";
import { PageServer, waitForShownToast, waitForWorkspace, type HarnessProcess } from "../support";
import { seedWorkspace } from "./workspace-fixture";

const server = new PageServer();
let page: Page;
let harness: HarnessProcess;
desktopSuite(server, (test) => ({ page, harness } = test));

// Short enough that every view below scrolls.
async function openWorkspace(height = 520): Promise<void> {
  await seedWorkspace(harness);
  await page.setViewportSize({ width: 1180, height });
  await page.goto(server.origin + "/");
  await waitForWorkspace(page);
}

async function showView(product: ProductKey, view: ViewKey): Promise<void> {
  await page.click(`.product-tab[data-product="${product}"]`);
  if (view === "settings") {
    await page.click("#profile-button");
    await page.click('#profile-menu [data-open-view="settings"]');
    await page.waitForSelector("#settings-form");
    return;
  }
  await page.click(`#sidebar-nav [data-view="${view}"]`);
  await page.waitForSelector(`#sidebar-nav [data-view="${view}"].active`);
}

/** Scrolls the main area to its end; answers how far it went. */
async function scrollToEnd(): Promise<number> {
  return page.evaluate(() => {
    const main = document.getElementById("main") as HTMLElement;
    main.scrollTop = main.scrollHeight;
    return main.scrollTop;
  });
}

/** Whether the shown panel's heading is within the main area's visible part. */
async function headingInSight(): Promise<{ scrollTop: number; heading: string; inSight: boolean }> {
  return page.evaluate(() => {
    const main = document.getElementById("main") as HTMLElement;
    const panel = Array.from(document.querySelectorAll<HTMLElement>("[data-panel]")).find((candidate) => !candidate.hidden);
    const heading = panel?.querySelector("h2");
    const box = heading?.getBoundingClientRect();
    const area = main.getBoundingClientRect();
    return { scrollTop: main.scrollTop, heading: heading?.textContent ?? "", inSight: box !== undefined && box.top >= area.top && box.bottom <= area.bottom };
  });
}

async function focused(): Promise<string> {
  return page.evaluate(() => {
    const active = document.activeElement;
    return active ? `${active.tagName.toLowerCase()}${active.id ? `#${active.id}` : ""}` : "";
  });
}

describe.skipIf(!HARNESS)("where a view opens", () => {
  it.each([
    ["career", "career", "career", "settings"],
    ["apply", "apply", "career", "reports"],
    ["interview", "overview", "assess", "assess"],
    ["career", "reports", "view", "view"],
    ["interview", "runtime", "apply", "documents"],
  ] as const)("from %s › %s scrolled to its end, %s › %s opens at its top", async (fromProduct, fromView, toProduct, toView) => {
    await openWorkspace();
    await showView(fromProduct, fromView);
    expect(await scrollToEnd()).toBeGreaterThan(0);
    await showView(toProduct, toView);
    const sight = await headingInSight();
    expect(sight.scrollTop).toBe(0);
    expect(sight.inSight, sight.heading).toBe(true);
  });

  it("draws a settings save that answers after the user moved on into nothing", async () => {
    await openWorkspace(760);
    await showView("career", "settings");
    await page.fill("#settings-name", "Ada L.");
    await page.evaluate(() => (window as unknown as { __fake: { hold(name: string): void } }).__fake.hold("save_settings"));
    await page.click("#settings-submit");
    await showView("career", "reports");
    await page.evaluate(() => (window as unknown as { __fake: { release(name: string): void } }).__fake.release("save_settings"));
    await waitForShownToast(page, "Settings saved");
    // The save's own reload has run by the toast: the reports are still what is shown.
    expect(await page.locator("#settings-form").count()).toBe(0);
    expect(await page.locator("#module-panel h2").first().textContent()).not.toBe("Profile & privacy");
    expect(await page.locator('#sidebar-nav [data-view="reports"].active').count()).toBe(1);
    // And the save took: the settings show it when opened again.
    await showView("career", "settings");
    expect(await page.inputValue("#settings-name")).toBe("Ada L.");
  });

  it.each(["career", "apply", "assess", "interview", "view"] as const)("opens the settings from %s as a place of their own", async (product) => {
    await openWorkspace(760);
    await page.click(`.product-tab[data-product="${product}"]`);
    await showView(product, "settings");
    const marks = await page.evaluate(() => ({
      tabs: Array.from(document.querySelectorAll<HTMLElement>("[data-product].active, .product-tab[aria-selected=true]"), (tab) => tab.dataset["product"] ?? ""),
      sidebar: Array.from(document.querySelectorAll("#sidebar-nav .active, #sidebar-nav [aria-current]")).length,
      profile: document.getElementById("profile-button")?.getAttribute("aria-current") ?? null,
    }));
    expect(marks).toEqual({ tabs: [], sidebar: 0, profile: "page" });
    // Leaving them marks the product again and the profile button no longer.
    await page.click(`.product-tab[data-product="${product}"]`);
    await page.waitForSelector(`.product-tab[data-product="${product}"][aria-selected=true]`);
    expect(await page.getAttribute("#profile-button", "aria-current")).toBeNull();
  });
});

describe.skipIf(!HARNESS)("where the focus goes", () => {
  it.each([
    ["the interview dialog", "interview", "schedule", "#module-panel [data-add-interview], [data-panel=schedule] [data-add-interview]", "#interview-title"],
    ["the record dialog", "view", "goals", "#module-panel .toolbar .button.primary", "#record-title"],
    ["Help", "career", "career", "#help-button", "#help-search"],
    ["the assistant", "career", "career", "#assistant-button", "#assistant-question"],
    ["the search", "career", "career", "#search-button", "#search-query"],
    ["the notifications (no field: the close button)", "career", "career", "#notification-button", "#drawer-close"],
  ] as const)("opens %s with the focus where the user types", async (_what, product, view, opener, field) => {
    await openWorkspace(760);
    await showView(product, view);
    await page.locator(opener).first().click();
    await page.waitForSelector(field, { state: "visible" });
    await expect.poll(focused).toBe(field.replace("#", `${await page.$eval(field, (element) => element.tagName.toLowerCase())}#`));
    if (field === "#drawer-close") return;
    // What the user types at once lands in the field.
    await page.keyboard.type("Typed at once");
    expect(await page.inputValue(field)).toContain("Typed at once");
  });

  it.each([
    ["an interview", "interview", "schedule", "[data-panel=schedule] [data-interview-id]", "#interview-title", "Platform loop"],
    ["a goal", "view", "goals", "#module-panel [data-record-id]", "#record-title", "Ship the portfolio"],
  ] as const)("gives the focus back to the redrawn Edit of %s after a save with the keyboard", async (_what, product, view, rows, field, title) => {
    await openWorkspace(760);
    await showView(product, view);
    const row = page.locator(rows, { hasText: title }).first();
    const rowKey = await row.evaluate((element) => (element as HTMLElement).dataset["interviewId"] ?? (element as HTMLElement).dataset["recordId"] ?? "");
    await row.getByRole("button", { name: "Edit", exact: true }).focus();
    await page.keyboard.press("Enter");
    await page.waitForSelector(field, { state: "visible" });
    await page.focus(field);
    await page.keyboard.press("End");
    await page.keyboard.type(" (moved)");
    await page.keyboard.press("Enter");
    await waitForShownToast(page, `${title} (moved) saved`);
    await expect
      .poll(() =>
        page.evaluate(() => {
          const active = document.activeElement as HTMLElement | null;
          const holder = active?.closest<HTMLElement>("[data-interview-id], [data-record-id]");
          return { text: active?.textContent ?? "", row: holder?.dataset["interviewId"] ?? holder?.dataset["recordId"] ?? "" };
        }),
      )
      .toEqual({ text: "Edit", row: rowKey });
  });

  it("closes Help on Escape while its search field has the focus", async () => {
    await openWorkspace(760);
    await page.click("#help-button");
    await page.waitForSelector("#help-dialog[open]");
    await page.click("#help-search");
    await page.keyboard.type("resume");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#help-dialog[open]", { state: "detached" });
    expect(await focused()).toBe("button#help-button");
  });
});
