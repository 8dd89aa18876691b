// The workspace search dialog.
import { searchDestination } from "../logic/navigation";
import { kindBadge, runSearch, searchItems, type SearchItem } from "../logic/search";
import { formatWhen, kindLabel } from "../logic/text";
import { state } from "../state";
import { byId, emptyState, node } from "./dom";
import { showView } from "./nav";

function dialog(): HTMLDialogElement {
  return byId<HTMLDialogElement>("search-dialog");
}

export function openSearch(): void {
  const search = dialog();
  if (!search.open) {
    if (typeof search.showModal === "function") search.showModal();
    else search.setAttribute("open", "");
  }
  renderSearchResults();
  setTimeout(() => byId<HTMLInputElement>("search-query").focus(), 0);
}

export function closeSearch(): void {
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

export function renderSearchResults(): void {
  const outcome = runSearch(searchItems(state.records, state.interviews), {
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
