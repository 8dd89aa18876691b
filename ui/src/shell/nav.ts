// Products, the sidebar, and which panel shows which view.
import { isNativeView, moduleByKey, productOf, PRODUCTS } from "../logic/navigation";
import { state } from "../state";
import { $, $$, byId, node } from "./dom";
import { applyCapabilityRestrictions } from "./surface";
import { hooks, moduleRenderer } from "./registry";
import { renderRecordList } from "./record-list";
import { renderActivity } from "./activity";
import { renderFavourites } from "./favourites";
import { openSearch } from "./search";

export function renderSidebar(): void {
  const nav = byId("sidebar-nav");
  const product = productOf(state.product);
  const items = product.items.map((item) => {
    const entry = node("button", "nav-item");
    entry.type = "button";
    entry.dataset["view"] = item.view;
    entry.dataset["sidebar"] = "true";
    entry.append(node("span", "nav-icon", item.icon), node("span", "nav-label", item.label));
    const active = item.view === state.view;
    entry.classList.toggle("active", active);
    if (active) entry.setAttribute("aria-current", "page");
    entry.addEventListener("click", () => showView(item.view, state.product));
    return entry;
  });
  nav.replaceChildren(...items);
  applyCapabilityRestrictions();
}

export function hideMenus(): void {
  for (const id of ["profile-menu", "workspace-menu"]) {
    const menu = document.getElementById(id);
    if (menu) menu.hidden = true;
  }
}

export function showView(view: string, product: string = state.product): void {
  state.product = product;
  state.view = view;
  for (const tab of $$<HTMLElement>("[data-product]")) {
    const active = tab.dataset["product"] === product;
    tab.classList.toggle("active", active);
    if (tab.id !== "brand") tab.setAttribute("aria-selected", String(active));
  }
  renderSidebar();
  const native = isNativeView(view, product);
  for (const panel of $$<HTMLElement>("[data-panel]")) {
    panel.hidden = native ? panel.dataset["panel"] !== view : panel.dataset["panel"] !== "module";
  }
  if (!native) renderModule(view === "module" ? product : view);
  hideMenus();
  hooks.closeDrawer?.();
}

export function activateProduct(key: string): void {
  const product = productOf(key);
  showView(product.defaultView, product.key);
}

/** Redraws whatever the module panel shows now. */
export function redrawCurrent(): void {
  if (!isNativeView(state.view, state.product)) renderModule(state.view === "module" ? state.product : state.view);
  else if (state.view === "overview" || state.view === "schedule") hooks.renderInterviews?.();
}

export function renderModule(key: string): void {
  if (key === "global-search") {
    openSearch();
    return;
  }
  const panel = byId("module-panel");
  const renderer = moduleRenderer(key);
  if (renderer) {
    renderer(panel, key);
    return;
  }
  if (key === "activity") return renderActivity(panel);
  if (key === "favourites") return renderFavourites(panel);
  const settings = moduleByKey(key);
  if (settings) renderRecordList(panel, settings);
}

export function productTabs(): void {
  const tabs = $("#product-tabs");
  if (!tabs) return;
  tabs.replaceChildren(
    ...PRODUCTS.map((product) => {
      const tab = node("button", "product-tab", product.label);
      tab.type = "button";
      tab.dataset["product"] = product.key;
      tab.setAttribute("role", "tab");
      return tab;
    }),
  );
}
