// The favourites view: every favourite the search can find, newest first.
import { configForKind } from "../../logic/navigation";
import { sortRecords } from "../../logic/records";
import { searchItems } from "../../logic/search";
import { formatWhen } from "../../logic/text";
import type { Interview } from "../../types";
import { button, emptyState, heading, node } from "../../shell/dom";
import { workspaceRecordRow } from "../../shell/record-row";
import { hook, registerView } from "../../shell/registry";
import { rowWindow } from "../../shell/row-window";
import { openView } from "../../shell/router";
import { workspace } from "../../shell/workspace";

function plainInterviewRow(interview: Interview): HTMLElement {
  const row = node("article", "record-row");
  const body = node("div", "record-body");
  body.append(node("strong", "record-title", interview.title), node("span", "record-detail muted", [interview.company, formatWhen(interview.startsAt)].filter(Boolean).join(" · ")));
  row.append(node("span", "record-marker enabled", "I"), body, node("span", "badge", interview.status));
  return row;
}

function renderFavourites(panel: HTMLElement): void {
  const favourites = searchItems(workspace.records, workspace.interviews)
    .filter((item) => item.favorite)
    .sort((a, b) => sortRecords(a, b, "updated"));
  const toolbar = node("div", "toolbar");
  const counts = node("div", "toolbar-counts");
  counts.append(node("strong", "", `${favourites.length} saved`), node("span", "muted", "across Tovrin"));
  const searchAll = button("Search all", "button ghost");
  searchAll.addEventListener("click", () => openView("global-search"));
  toolbar.append(counts, searchAll);
  const rows: Array<() => HTMLElement> = [];
  for (const item of favourites) {
    const { interview, record } = item;
    if (interview) rows.push(() => hook("interviewRow")?.(interview) ?? plainInterviewRow(interview));
    else if (record) rows.push(() => workspaceRecordRow(record, configForKind(item.kind)));
  }
  const list = rowWindow(node("div", "record-rows"), (row: () => HTMLElement) => row());
  list.show(rows, favourites.length === 0 ? emptyState("No favourites yet", "Use the star beside any application, assessment, interview, document or goal.") : undefined);
  panel.replaceChildren(heading("FAVOURITES", "Saved favourites", "Pinned applications, assessments, interviews, documents and goals in one place."), toolbar, list.element);
}

registerView("favourites", renderFavourites);
