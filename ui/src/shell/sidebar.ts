// The navigation chrome: the product tabs (and the brand button) and the
// sidebar of the current product, both kept in step with the router.
import { markedProduct, PRODUCTS, productOf } from "../logic/navigation";
import { $, $$, byId, node } from "./dom";
import { activateProduct, currentPlace, onViewChange, showView, type Place } from "./router";
import { applyCapabilityRestrictions } from "./surface";

function productTabs(): void {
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

function markProduct(place: Place): void {
  const product = markedProduct(place.view, place.product);
  for (const tab of $$<HTMLElement>("[data-product]")) {
    const active = tab.dataset["product"] === product;
    tab.classList.toggle("active", active);
    if (tab.id !== "brand") tab.setAttribute("aria-selected", String(active));
  }
  // The settings' own place is the profile button that opens them.
  const profile = $("#profile-button");
  if (profile) {
    profile.classList.toggle("active", product === null);
    if (product === null) profile.setAttribute("aria-current", "page");
    else profile.removeAttribute("aria-current");
  }
}

function renderSidebar(place: Place): void {
  const nav = byId("sidebar-nav");
  const items = productOf(place.product).items.map((item) => {
    const entry = node("button", "nav-item");
    entry.type = "button";
    entry.dataset["view"] = item.view;
    entry.dataset["sidebar"] = "true";
    entry.append(node("span", "nav-icon", item.icon), node("span", "nav-label", item.label));
    const active = item.view === place.view;
    entry.classList.toggle("active", active);
    if (active) entry.setAttribute("aria-current", "page");
    // A sidebar item stays in the product shown now.
    entry.addEventListener("click", () => showView(item.view, currentPlace().product));
    return entry;
  });
  nav.replaceChildren(...items);
  applyCapabilityRestrictions();
}

/** Draws the tabs, wires them and follows every change of view. */
export function startNavigation(): void {
  productTabs();
  for (const tab of $$<HTMLElement>("[data-product]")) {
    tab.addEventListener("click", () => activateProduct(tab.dataset["product"] ?? "career"));
  }
  onViewChange((place) => {
    markProduct(place);
    renderSidebar(place);
  });
}
