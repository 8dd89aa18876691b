// Desktop mode: every view laid out whole at every window width the desktop
// allows, in the light and the dark palette. One seeded workspace and one
// page serve the whole file: a view is opened once and the window is resized
// under it, from the widest layout (which sets what is one line of text) down.
//
// What counts as broken:
// - a page, the top bar or the main area wider than the window (the page
//   scrolls sideways);
// - a text that wrapped into a box narrower than two characters, or one that
//   is one line at 1440 px and takes more than three lines at another width;
// - an enabled control that cannot be clicked: outside the window, or with
//   something else (the assistant button, a toast, an ancestor's clipping)
//   on top of it where it stands when the view opens and where the user
//   scrolls it to.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { PRODUCTS, type ProductKey, type ViewKey } from "../../src/logic/navigation";
import { HARNESS } from "../desktop-suite";
import { desktopScript } from "../fake-desktop";
import { HarnessProcess, launchChromium, newContext, PageServer, requireDist, waitForWorkspace } from "../support";
import { seedWorkspace } from "./workspace-fixture";

// The widest first: it decides which texts are one line.
const WIDTHS = [1440, 1920, 1280, 1180, 1000, 720] as const;
const HEIGHT = 760;
const THEMES = ["light", "dark"] as const;

const server = new PageServer();
let browser: Browser;
let harness: HarnessProcess | undefined;
let context: BrowserContext | undefined;
let page: Page;
const pageErrors: string[] = [];

beforeAll(async () => {
  if (!HARNESS) return;
  requireDist();
  harness = new HarnessProcess(HARNESS);
  await harness.start();
  await seedWorkspace(harness);
  // A second and a third upcoming interview with a long title: the overview's
  // rows are where a squeezed title column shows first.
  for (const [title, startsAt] of [
    ["Final round with the platform leadership team", "2027-03-12T14:00:00Z"],
    ["Hiring manager conversation", "2027-03-14T10:00:00Z"],
  ] as const) {
    await harness.invoke("save_interview", {
      input: {
        id: null,
        title,
        company: "Globex",
        role: "Staff engineer",
        stage: "managerial",
        startsAt,
        timezone: "UTC",
        durationMinutes: 60,
        meetingUrl: "",
        status: "preparing",
        notes: "",
        assistancePermitted: false,
      },
    });
  }
  server.invokeTarget = harness.origin;
  server.invokeTargetState = () => harness?.state() ?? "";
  await server.start();
  browser = await launchChromium();
  context = await newContext(browser, { reducedMotion: "reduce", viewport: { width: WIDTHS[0], height: HEIGHT } });
  page = await context.newPage();
  page.on("pageerror", (error) => pageErrors.push(error.message));
  await page.addInitScript({ content: desktopScript() });
  await page.goto(server.origin + "/");
  await waitForWorkspace(page);
});

afterAll(async () => {
  await context?.close();
  await browser?.close();
  await server.stop();
  await harness?.stop();
});

/**
 * Measures the page as drawn now and answers what is broken. Runs in the
 * page: must not close over anything outside itself. `widest` records each
 * text's line count instead of comparing with it.
 */
function measure([widest, scope]: readonly [boolean, string]): string[] {
  const found: string[] = [];
  const w = window as unknown as { __oneLine?: WeakMap<Node, boolean> };
  const oneLine = (w.__oneLine ??= new WeakMap<Node, boolean>());
  const name = (element: Element): string => {
    const text = (element.textContent ?? "").trim().replace(/\s+/g, " ");
    const label = element.getAttribute("aria-label") ?? (text.length > 40 ? `${text.slice(0, 40)}…` : text);
    const classes = typeof element.className === "string" && element.className !== "" ? `.${element.className.trim().split(/\s+/).join(".")}` : "";
    return `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ""}${classes}${label ? ` "${label}"` : ""}`;
  };
  const shown = (element: Element) => element.checkVisibility({ checkVisibilityCSS: true });

  const root = document.documentElement;
  if (root.scrollWidth > root.clientWidth + 1) found.push(`the page is ${root.scrollWidth - root.clientWidth} px wider than the window`);
  const topbar = document.querySelector<HTMLElement>(".topbar");
  if (topbar && topbar.scrollWidth > topbar.clientWidth + 1) found.push(`the top bar's content is ${topbar.scrollWidth - topbar.clientWidth} px wider than the bar`);
  // The areas that scroll: a menu opened over the main area is not a sideways scroll.
  for (const selector of ["#main", ".sidebar", ".sidebar-nav"]) {
    const box = document.querySelector<HTMLElement>(selector);
    const scrolls = box !== null && ["auto", "scroll"].includes(getComputedStyle(box).overflowX);
    if (box && scrolls && box.scrollWidth > box.clientWidth + 1) found.push(`${selector} scrolls sideways by ${box.scrollWidth - box.clientWidth} px`);
  }

  // Texts: each element's own text, by its line boxes.
  const main = document.getElementById("main") as HTMLElement;
  main.scrollTop = 0;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const byOwner = new Map<Element, Text[]>();
  for (let text = walker.nextNode(); text; text = walker.nextNode()) {
    const owner = text.parentElement;
    if (!owner || (text.textContent ?? "").trim() === "") continue;
    if (owner.closest("script, style, option, textarea, .visually-hidden, #boot")) continue;
    (byOwner.get(owner) ?? byOwner.set(owner, []).get(owner))?.push(text as Text);
  }
  for (const [owner, texts] of byOwner) {
    if (!shown(owner)) continue;
    const tops = new Set<number>();
    const range = document.createRange();
    for (const text of texts) {
      range.selectNodeContents(text);
      for (const rect of range.getClientRects()) if (rect.width > 0) tops.add(Math.round(rect.top / 2));
    }
    if (tops.size === 0) continue;
    const lines = tops.size;
    const content = texts
      .map((text) => text.textContent ?? "")
      .join("")
      .trim();
    if (widest) {
      oneLine.set(owner, lines === 1);
      continue;
    }
    const font = parseFloat(getComputedStyle(owner).fontSize);
    const width = owner.getBoundingClientRect().width;
    if (lines > 1 && content.length >= 2 && width < font) found.push(`${name(owner)} is ${Math.round(width)} px wide, narrower than two characters`);
    else if (oneLine.get(owner) === true && lines > 3) found.push(`${name(owner)} takes ${lines} lines, one at the widest`);
  }

  // Controls: each one that can be used must take a click where it stands,
  // and be seen there: a toast takes no clicks, so it is looked for apart.
  const toasts = Array.from(document.querySelectorAll("#toasts .toast")).map((toast) => toast.getBoundingClientRect());
  const coveredBy = (control: HTMLElement): string | null => {
    const box = control.getBoundingClientRect();
    if (box.left < -0.5 || box.right > window.innerWidth + 0.5) return "outside the window";
    if (toasts.some((toast) => toast.left < box.right && box.left < toast.right && toast.top < box.bottom && box.top < toast.bottom)) return "under a toast";
    const middleX = box.left + box.width / 2;
    const middleY = box.top + box.height / 2;
    const inset = Math.min(3, box.width / 4, box.height / 4);
    for (const [x, y] of [
      [middleX, middleY],
      [box.left + inset, middleY],
      [box.right - inset, middleY],
      [middleX, box.top + inset],
      [middleX, box.bottom - inset],
    ] as const) {
      const hit = document.elementFromPoint(x, y);
      if (!hit) return "outside the window";
      if (hit === control || control.contains(hit) || hit.contains(control)) continue;
      // A label takes the click for the control it holds.
      if (hit instanceof HTMLLabelElement && hit.control === control) continue;
      return `under ${name(hit)}`;
    }
    return null;
  };
  const controls = Array.from(document.querySelectorAll<HTMLElement>(`:is(${scope}) :is(button, input:not([type=hidden]), select, textarea, a[href], summary)`)).filter((control) => {
    if ((control as HTMLButtonElement).disabled || !shown(control)) return false;
    const box = control.getBoundingClientRect();
    return box.width > 1 && box.height > 1;
  });
  // Where the view opens: every control already within the window (the main
  // area's part of it: a toast's strip under it shortens it while one shows).
  const atOpen = new Set<HTMLElement>();
  const mainBottom = main.getBoundingClientRect().bottom;
  for (const control of controls) {
    const box = control.getBoundingClientRect();
    if (box.top < 0 || box.bottom > (main.contains(control) ? mainBottom : window.innerHeight)) continue;
    atOpen.add(control);
    const problem = coveredBy(control);
    if (problem) found.push(`${name(control)} is ${problem}`);
  }
  // Then as the user scrolls each of the others into the middle of its view.
  for (const control of controls) {
    if (atOpen.has(control) || !control.isConnected) continue;
    control.scrollIntoView({ block: "center", inline: "nearest" });
    const problem = coveredBy(control);
    if (problem) found.push(`${name(control)} is ${problem} when scrolled to`);
  }
  main.scrollTop = 0;
  return found;
}

/** A toast as the page draws one, held on screen while the page is measured. */
async function holdToast(on: boolean): Promise<void> {
  await page.evaluate((on) => {
    document.getElementById("layout-check-toast")?.remove();
    if (!on) return;
    const toast = document.createElement("div");
    toast.id = "layout-check-toast";
    toast.className = "toast toast-success visible";
    toast.setAttribute("role", "status");
    toast.textContent = "Final round with the platform leadership team saved to favourites";
    document.getElementById("toasts")?.append(toast);
  }, on);
}

async function usePalette(theme: "light" | "dark"): Promise<void> {
  await page.setViewportSize({ width: WIDTHS[0], height: HEIGHT });
  await page.keyboard.press("Escape");
  await page.click("#theme-button");
  await page.click(`[data-theme-choice="${theme}"]`);
  await page.waitForSelector(`html[data-theme="${theme}"]`);
  await page.keyboard.press("Escape");
  await page.waitForSelector("#theme-menu", { state: "hidden" });
}

async function show(product: ProductKey, view: ViewKey): Promise<void> {
  await page.setViewportSize({ width: WIDTHS[0], height: HEIGHT });
  await page.click(`.product-tab[data-product="${product}"]`);
  if (view === "settings") {
    await page.click("#profile-button");
    await page.click('#profile-menu [data-open-view="settings"]');
    await page.waitForSelector("#settings-form");
  } else {
    await page.click(`#sidebar-nav [data-view="${view}"]`);
    await page.waitForSelector(`#sidebar-nav [data-view="${view}"].active`);
  }
  // An overlay view (search) opens a dialog: its own layout is not this file's.
  if (await page.locator("dialog[open]").count()) await page.keyboard.press("Escape");
  await page.waitForSelector("dialog[open]", { state: "detached" });
}

/** Everything broken at each width, for the page as shown now. */
async function acrossWidths(scope = "body", prepare: () => Promise<void> = async () => {}): Promise<string[]> {
  const found: string[] = [];
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: HEIGHT });
    await prepare();
    await holdToast(true);
    const broken = await page.evaluate(measure, [width === WIDTHS[0], scope] as const);
    await holdToast(false);
    found.push(...broken.map((line) => `${width} px: ${line}`));
  }
  return found;
}

// Every sidebar item of every product, and the settings (opened from the profile menu).
const VIEWS: Array<[ProductKey, ViewKey]> = [...PRODUCTS.flatMap((product) => product.items.map((item): [ProductKey, ViewKey] => [product.key, item.view])), ["career", "settings"]];

describe.skipIf(!HARNESS)("layout at every window width", () => {
  it.each(VIEWS)("%s › %s fits the window, light and dark", async (product, view) => {
    const found: string[] = [];
    for (const theme of THEMES) {
      await usePalette(theme);
      await show(product, view);
      found.push(...(await acrossWidths()).map((line) => `${theme}, ${line}`));
    }
    expect(found).toEqual([]);
    expect(pageErrors).toEqual([]);
  });

  it.each([
    ["the appearance menu", "#theme-button", "#theme-menu"],
    ["the profile menu", "#profile-button", "#profile-menu"],
    ["the workspace tools", "#workspace-menu-button", "#workspace-menu"],
  ] as const)("%s opens whole at every width", async (_what, opener, menu) => {
    await usePalette("light");
    await show("interview", "overview");
    // An open menu covers what is under it: only its own items are checked.
    const found = await acrossWidths(menu, async () => {
      if (await page.locator(menu).isHidden()) await page.click(opener);
      await page.waitForSelector(menu, { state: "visible" });
    });
    await page.keyboard.press("Escape");
    expect(found).toEqual([]);
    expect(pageErrors).toEqual([]);
  });
});
