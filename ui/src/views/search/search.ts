// The workspace search dialog. It opens over the current view, from the
// sidebar, the top bar, the workspace menu and Cmd+K or Ctrl+K.
import { searchDestination } from "../../logic/navigation";
import { kindBadge, runSearch, searchItems, type SearchItem } from "../../logic/search";
import { formatWhen, kindLabel } from "../../logic/text";
import { byId, emptyState, node } from "../../shell/dom";
import { registerOverlay } from "../../shell/registry";
import { showView } from "../../shell/router";
import { workspace } from "../../shell/workspace";

function dialog(): HTMLDialogElement {
  return byId<HTMLDialogElement>("search-dialog");
}

function openSearch(): void {
  const search = dialog();
  if (!search.open) {
    if (typeof search.showModal === "function") search.showModal();
    else search.setAttribute("open", "");
  }
  renderSearchResults();
  setTimeout(() => byId<HTMLInputElement>("search-query").focus(), 0);
}

function closeSearch(): void {
  const search = dialog();
  if (search.open) search.close();
}

function resultLine(item: SearchItem): string {
  return [kindLabel(item.kind), item.subtitle, item.status, item.dueAt ? formatWhen(item.dueAt) : ""].filter((part) => part !== "").join(" · ");
}

function resultButton(item: SearchItem): HTMLButtonElement {
  const result = node("button", "search-result");
  result.type = "button";
  result.dataset["kind"] = item.kind;
  const text = node("span", "search-result-text");
  text.append(node("strong", "", item.title), node("span", "muted", resultLine(item)));
  result.append(node("span", "kind-badge", kindBadge(item.kind)), text, node("span", "search-result-mark", item.favorite ? "★" : "→"));
  result.addEventListener("click", () => {
    closeSearch();
    const [view, product] = searchDestination(item.kind);
    showView(view, product);
  });
  return result;
}

function renderSearchResults(): void {
  const outcome = runSearch(searchItems(workspace.records, workspace.interviews), {
    query: byId<HTMLInputElement>("search-query").value,
    type: byId<HTMLSelectElement>("search-type").value,
    order: byId<HTMLSelectElement>("search-order").value,
    favouritesOnly: byId<HTMLInputElement>("search-favourites").checked,
  });
  byId("search-summary").textContent = outcome.summary;
  const results = byId("search-results");
  if (outcome.shown.length === 0) {
    results.replaceChildren(emptyState("No matching records", "Try a company, role, status, tag or note."));
    return;
  }
  results.replaceChildren(...outcome.shown.map((entry) => resultButton(entry.item)));
}

registerOverlay("global-search", openSearch);

byId("search-button").addEventListener("click", () => openSearch());
byId("search-close").addEventListener("click", () => closeSearch());
byId("search-form").addEventListener("submit", (event) => event.preventDefault());
byId("search-query").addEventListener("input", () => renderSearchResults());
for (const id of ["search-type", "search-order", "search-favourites"]) byId(id).addEventListener("change", () => renderSearchResults());
document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") {
    closeSearch();
    return;
  }
  if ((event.metaKey || event.ctrlKey) && !event.altKey && event.key.toLowerCase() === "k") {
    event.preventDefault();
    // Not over the boot layer: the workspace is not open yet.
    if (document.getElementById("boot")) return;
    openSearch();
  }
});
