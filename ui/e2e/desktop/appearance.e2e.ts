// Desktop mode: what a user sees. An accessibility audit of every view with
// axe-core, over a workspace with records of every kind, in the light and the
// dark palette (axe-core's own source, from node_modules and pinned by the
// lock file, is put into the page under test; no serious or critical
// violation may remain); the page's symbols drawn by a real font; controls
// laid out whole; and the fixed controls out of each other's way.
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

/** Opens the page in that palette (kept under tovrin-theme, as the theme menu keeps it) and shows the view. */
async function showIn(theme: "light" | "dark", product: ProductKey, view: ViewKey): Promise<void> {
  await page.addInitScript((chosen) => localStorage.setItem("tovrin-theme", chosen), theme);
  await page.goto(server.origin + "/");
  await page.waitForSelector("#boot", { state: "detached", timeout: 60_000 });
  await page.waitForSelector(`html[data-theme="${theme}"]`);
  await page.click(`.product-tab[data-product="${product}"]`);
  if (view === "settings") {
    await page.click("#profile-button");
    await page.click('#profile-menu [data-open-view="settings"]');
    await page.waitForSelector("#settings-form");
  } else {
    await page.click(`#sidebar-nav [data-view="${view}"]`);
    await page.waitForSelector(`#sidebar-nav [data-view="${view}"].active`);
  }
  // A toast part-way through fading in or out is drawn half transparent: audit it once it settled.
  await page.waitForFunction(() => Array.from(document.querySelectorAll("#toasts .toast")).every((toast) => getComputedStyle(toast).opacity === "1"), null, { timeout: 60_000 });
}

describe.skipIf(!HARNESS)("accessibility", () => {
  it.each(VIEWS)("%s › %s has no serious or critical axe-core violation, light or dark", async (product, view) => {
    await seedWorkspace();
    const found: Record<string, Finding[]> = {};
    for (const theme of ["light", "dark"] as const) {
      await showIn(theme, product, view);
      found[theme] = await audit();
      // One top-level heading once the boot layer, which had its own, is gone.
      expect(await page.locator("h1").count()).toBe(1);
    }
    expect(found).toEqual({ light: [], dark: [] });
  });
});

async function openWorkspace(width = 1280): Promise<void> {
  await page.setViewportSize({ width, height: 800 });
  await page.goto(server.origin + "/");
  await page.waitForSelector("#boot", { state: "detached", timeout: 60_000 });
}

async function showView(product: ProductKey, view: ViewKey): Promise<void> {
  await page.click(`.product-tab[data-product="${product}"]`);
  await page.click(`#sidebar-nav [data-view="${view}"]`);
}

// The page's symbols: the sidebar's icons and the others its markup and views use.
const SYMBOLS = [...new Set([...PRODUCTS.flatMap((product) => product.items.map((item) => item.icon)), "🔔", "⌖", "↗", "◫", "◆", "◎", "◒", "☀", "◐", "✦", "◉", "☁", "⌘", "⋯", "☆", "★", "✓", "⟳", "↻", "⇒"])];

describe.skipIf(!HARNESS)("what a user sees", () => {
  it("draws every symbol of the page with a font that has it", async () => {
    await openWorkspace();
    const result = await page.evaluate((symbols) => {
      const family = getComputedStyle(document.body).fontFamily;
      const draw = (text: string) => {
        const canvas = document.createElement("canvas");
        canvas.width = 56;
        canvas.height = 56;
        const context = canvas.getContext("2d") as CanvasRenderingContext2D;
        context.font = `36px ${family}`;
        context.textBaseline = "top";
        context.fillText(text, 6, 6);
        return canvas.toDataURL();
      };
      // Two private-use characters no font draws: both come out as the same empty box.
      const missing = draw("\u{10FFFD}");
      return { family, boxesMatch: draw("\u{10FFFC}") === missing, asBoxes: symbols.filter((symbol) => draw(symbol) === missing) };
    }, SYMBOLS);
    expect(result.family).toContain("Noto Color Emoji");
    expect(result.family).toContain("Symbola");
    expect(result.boxesMatch).toBe(true);
    expect(result.asBoxes).toEqual([]);
  });

  // Each control fills its column and shows its whole value: the label above
  // it, as in the dialogs, not squeezed beside it.
  it.each([
    ["the device runtime's base URL", "interview", "runtime", "#runtime-base-url", 300],
    ["the managed workspace ID", "career", "settings", "#migration-workspace", 300],
    ["the assistant's question", "career", "assistant", "#assistant-question", 300],
    ["the live room's session title", "interview", "live", "#session-title", 250],
  ] as const)("lays out %s whole", async (_, product, view, selector, least) => {
    await seedWorkspace();
    await openWorkspace();
    if (view === "settings") {
      await page.click("#profile-button");
      await page.click('#profile-menu [data-open-view="settings"]');
    } else if (view === "assistant") {
      await page.click("#assistant-button");
    } else {
      await showView(product, view);
    }
    // The base URL is asked only of an API answer engine.
    if (selector === "#runtime-base-url") await page.selectOption("#runtime-reasoner", "openai");
    const field = page.locator(selector);
    await field.waitFor();
    if (selector === "#migration-workspace") await field.fill("3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e");
    const shape = await field.evaluate((control) => {
      const label = control.closest("label");
      const text = label?.querySelector("span");
      const box = control.getBoundingClientRect();
      const caption = text?.getBoundingClientRect();
      return { width: box.width, whole: control.scrollWidth <= control.clientWidth, below: caption ? caption.bottom <= box.top + 1 : false, bordered: getComputedStyle(control).borderTopStyle !== "none" };
    });
    expect(shape.width).toBeGreaterThanOrEqual(least);
    expect(shape.whole).toBe(true);
    expect(shape.bordered).toBe(true);
    if (selector !== "#assistant-question") expect(shape.below).toBe(true);
  });

  it("stacks toasts above the assistant button, which stays reachable, and leaves room below the last card", async () => {
    await seedWorkspace();
    await openWorkspace();
    await showView("apply", "apply");
    await page.click("#profile-button");
    await page.click('#profile-menu [data-open-view="settings"]');
    await page.click("#settings-submit");
    await page.waitForSelector('.toast.visible >> text="Settings saved"');
    const layout = await page.evaluate(() => {
      const button = (document.getElementById("assistant-button") as HTMLElement).getBoundingClientRect();
      const toasts = (document.getElementById("toasts") as HTMLElement).getBoundingClientRect();
      const centre = document.elementFromPoint(button.left + button.width / 2, button.top + button.height / 2);
      const main = document.getElementById("main") as HTMLElement;
      return { toastsBottom: toasts.bottom, buttonTop: button.top, hit: centre?.id ?? "", room: parseFloat(getComputedStyle(main).paddingBottom), button: window.innerHeight - button.top };
    });
    expect(layout.toastsBottom).toBeLessThanOrEqual(layout.buttonTop);
    expect(layout.hit).toBe("assistant-button");
    expect(layout.room).toBeGreaterThanOrEqual(layout.button);
  });

  it("sets the active Pipeline scope tab apart from the others", async () => {
    await seedWorkspace();
    await openWorkspace();
    await showView("apply", "apply");
    const looks = await page.$$eval("#module-panel .tabs .tab", (tabs) => tabs.map((tab) => [tab.classList.contains("active"), getComputedStyle(tab).backgroundColor, getComputedStyle(tab).color]));
    const active = looks.filter(([on]) => on);
    const others = looks.filter(([on]) => !on);
    expect(active).toHaveLength(1);
    expect(others.length).toBeGreaterThan(0);
    // Marked in the accent, as the primary action is, not in a shade close to the others'.
    const accent = await page.$eval(".button.primary", (primary) => getComputedStyle(primary).backgroundColor);
    expect(active[0]?.[1]).toBe(accent);
    for (const other of others) {
      expect(other[1]).not.toBe(accent);
      expect(other[2]).not.toBe(active[0]?.[2]);
    }
  });

  it.each([760, 1280])("shows all five product tabs at %i px without scrolling", async (width) => {
    await openWorkspace(width);
    const tabs = await page.$$eval(".product-tab", (nodes) => nodes.map((node) => {
      const box = node.getBoundingClientRect();
      return box.left >= 0 && box.right <= window.innerWidth && box.width > 0;
    }));
    expect(tabs).toEqual([true, true, true, true, true]);
    const strip = await page.$eval("#product-tabs", (node) => node.scrollWidth <= node.clientWidth);
    expect(strip).toBe(true);
  });
});
