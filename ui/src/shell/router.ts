// Which view is shown in which product, and which panel shows it. Views are
// found only through the registry: the router imports none of them, and a
// view redraws because the router redraws the current view after every
// successful load of the workspace.
import { isNativeView, productForControlView, productOf, type ProductKey, type ViewKey } from "../logic/navigation";
import { $, $$, byId } from "./dom";
import { Channel, workspaceLoaded } from "./events";
import { hideMenus } from "./menus";
import { viewEntry } from "./registry";

export interface Place {
  readonly view: ViewKey;
  readonly product: ProductKey;
}

let current: Place = { view: "overview", product: "interview" };
const viewChanged = new Channel<Place>();

export function currentPlace(): Place {
  return current;
}

/** Called after every change of view, before the view draws. */
export function onViewChange(listener: (place: Place) => void): void {
  viewChanged.listen(listener);
}

function panelOf(place: Place): HTMLElement {
  if (!isNativeView(place.view, place.product)) return byId("module-panel");
  return $<HTMLElement>(`[data-panel="${place.view}"]`) ?? byId("module-panel");
}

function draw(place: Place, opening: boolean): void {
  const entry = viewEntry(place.view);
  if (entry?.kind === "overlay") {
    // A redraw must not open the overlay again after the user closed it.
    if (opening) entry.open();
    return;
  }
  const panel = panelOf(place);
  if (entry) entry.render(panel);
  // The module panel must not go on showing the view that was there before.
  else if (panel.id === "module-panel") panel.replaceChildren();
}

export function showView(view: ViewKey, product: ProductKey = current.product): void {
  current = { view, product };
  viewChanged.send(current);
  const native = isNativeView(view, product);
  for (const panel of $$<HTMLElement>("[data-panel]")) {
    panel.hidden = native ? panel.dataset["panel"] !== view : panel.dataset["panel"] !== "module";
  }
  // A view opens at its top, not where the one before was scrolled to.
  const main = $<HTMLElement>("#main");
  if (main) main.scrollTop = 0;
  draw(current, true);
  hideMenus();
}

/** Shows the product's default view; an unknown product is career. */
export function activateProduct(key: string): void {
  const product = productOf(key);
  showView(product.defaultView, product.key);
}

/**
 * Opens a view from a fixed control outside the sidebar: an overlay over the
 * current view, any other view in the product that control belongs to.
 */
export function openView(view: ViewKey): void {
  const entry = viewEntry(view);
  if (entry?.kind === "overlay") {
    hideMenus();
    entry.open();
    return;
  }
  showView(view, productForControlView(view, current.product));
}

/** Draws the current view again with the data loaded now. */
function redrawCurrent(): void {
  draw(current, false);
}

workspaceLoaded.listen(redrawCurrent);
