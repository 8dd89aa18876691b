// Desktop mode: what a user sees. The page's symbols drawn by a real font,
// controls laid out whole, and the fixed controls out of each other's way.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { PRODUCTS, type ProductKey, type ViewKey } from "../../src/logic/navigation";
import { desktopSuite, HARNESS } from "../desktop-suite";
import { PageServer, waitForWorkspace, type HarnessProcess } from "../support";
import { seedWorkspace } from "./workspace-fixture";

const server = new PageServer();
let page: Page;
let harness: HarnessProcess;
desktopSuite(server, (test) => ({ page, harness } = test));

async function openWorkspace(width = 1280): Promise<void> {
  await page.setViewportSize({ width, height: 800 });
  await page.goto(server.origin + "/");
  await waitForWorkspace(page);
}

async function showView(product: ProductKey, view: ViewKey): Promise<void> {
  await page.click(`.product-tab[data-product="${product}"]`);
  await page.click(`#sidebar-nav [data-view="${view}"]`);
}

// The page's symbols: the sidebar's icons and the others its markup and views use.
const SYMBOLS = [
  ...new Set([...PRODUCTS.flatMap((product) => product.items.map((item) => item.icon)), "🔔", "⌖", "↗", "◫", "◆", "◎", "◒", "☀", "◐", "✦", "◉", "☁", "⌘", "⋯", "☆", "★", "✓", "⟳", "↻", "⇒"]),
];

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
  it("lays out narrow controls whole", async () => {
    await seedWorkspace(harness);
    await openWorkspace();
    for (const [what, product, view, selector, least] of [
      ["the device runtime's base URL", "interview", "runtime", "#runtime-base-url", 300],
      ["the managed workspace ID", "career", "settings", "#migration-workspace", 300],
      ["the assistant's question", "career", "assistant", "#assistant-question", 300],
      ["the live room's session title", "interview", "live", "#session-title", 250],
    ] as const) {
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
      await page.locator(selector).waitFor();
      // Filled and measured in one task: a workspace reload in the
      // background (a scheduled sync ending, say) draws the view anew, and a
      // handle taken before it would measure a detached control.
      const value = selector === "#migration-workspace" ? "3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e" : null;
      const shape = await page.evaluate(
        ([selector, value]) => {
          const control = document.querySelector(selector) as HTMLInputElement;
          if (value !== null) control.value = value;
          const label = control.closest("label");
          const text = label?.querySelector("span");
          const box = control.getBoundingClientRect();
          const caption = text?.getBoundingClientRect();
          return {
            width: box.width,
            whole: control.scrollWidth <= control.clientWidth,
            below: caption ? caption.bottom <= box.top + 1 : false,
            bordered: getComputedStyle(control).borderTopStyle !== "none",
          };
        },
        [selector, value] as const,
      );
      expect(shape.width, what).toBeGreaterThanOrEqual(least);
      expect(shape.whole, what).toBe(true);
      expect(shape.bordered, what).toBe(true);
      if (selector !== "#assistant-question") expect(shape.below, what).toBe(true);
      else await page.click("#assistant-close");
    }
  });

  it("shows toasts clear of the assistant button, which stays reachable, and leaves room below the last card", async () => {
    await seedWorkspace(harness);
    await openWorkspace();
    await showView("apply", "apply");
    await page.click("#profile-button");
    await page.click('#profile-menu [data-open-view="settings"]');
    await page.click("#settings-submit");
    await page.waitForSelector('.toast.visible >> text="Settings saved"');
    const layout = await page.evaluate(() => {
      const button = (document.getElementById("assistant-button") as HTMLElement).getBoundingClientRect();
      // The toasts stand in their strip under the main area, left of the button.
      const over = Array.from(document.querySelectorAll("#toasts .toast"))
        .map((toast) => toast.getBoundingClientRect())
        .filter((toast) => toast.left < button.right && button.left < toast.right && toast.top < button.bottom && button.top < toast.bottom).length;
      const centre = document.elementFromPoint(button.left + button.width / 2, button.top + button.height / 2);
      const main = document.getElementById("main") as HTMLElement;
      return { over, hit: centre?.id ?? "", room: parseFloat(getComputedStyle(main).paddingBottom), button: window.innerHeight - button.top };
    });
    expect(layout.over).toBe(0);
    expect(layout.hit).toBe("assistant-button");
    expect(layout.room).toBeGreaterThanOrEqual(layout.button);
  });

  it("sets the active Pipeline scope tab apart from the others", async () => {
    await seedWorkspace(harness);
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

  it("shows all five product tabs at 760 and 1280 px without scrolling", async () => {
    await openWorkspace();
    for (const width of [760, 1280]) {
      await page.setViewportSize({ width, height: 800 });
      const tabs = await page.$$eval(".product-tab", (nodes) =>
        nodes.map((node) => {
          const box = node.getBoundingClientRect();
          return box.left >= 0 && box.right <= window.innerWidth && box.width > 0;
        }),
      );
      expect(tabs, `${width} px`).toEqual([true, true, true, true, true]);
      expect(await page.$eval("#product-tabs", (node) => node.scrollWidth <= node.clientWidth), `${width} px`).toBe(true);
    }
  });
});
