// The generic record list of a module: heading, toolbar, rows. It stands in
// for each record view below until that view's own page lands.
import { moduleOfView, type ModuleSettings, type ViewKey } from "../../logic/navigation";
import { filterRecords } from "../../logic/records";
import { bindFilter, button, emptyState, heading, node, option } from "../../shell/dom";
import { openRecordDialog } from "../../shell/record-dialog";
import { workspaceRecordRow } from "../../shell/record-row";
import { registerView } from "../../shell/registry";
import { rowWindow } from "../../shell/row-window";
import { workspace } from "../../shell/workspace";

const LISTED_VIEWS: readonly ViewKey[] = ["goals"];

interface ListControls {
  query: string;
  status: string;
  sort: string;
  favouritesOnly: boolean;
}

// The filters of each module survive redraws after a save.
const controlsByView = new Map<ViewKey, ListControls>();

function renderRecordList(panel: HTMLElement, settings: ModuleSettings): void {
  const controls = controlsByView.get(settings.view) ?? { query: "", status: "", sort: "updated", favouritesOnly: false };
  controlsByView.set(settings.view, controls);
  const records = workspace.records[settings.kind];

  const toolbar = node("div", "toolbar");
  const counts = node("div", "toolbar-counts");
  counts.append(node("strong", "", `${records.length} total`), node("span", "muted", `${records.filter((record) => record.enabled).length} active`));

  const search = node("input", "field");
  search.type = "search";
  search.placeholder = `Search ${settings.title.toLowerCase()}`;
  search.setAttribute("aria-label", search.placeholder);
  search.value = controls.query;

  const status = node("select", "field");
  status.setAttribute("aria-label", "Status");
  status.append(option("", "All statuses"), ...settings.statuses.map((value) => option(value, value, value === controls.status)));

  const sort = node("select", "field");
  sort.setAttribute("aria-label", "Sort");
  sort.append(
    ...[
      ["updated", "Recently updated"],
      ["title", "Title A–Z"],
      ["due", "Due soon"],
      ["status", "Status"],
    ].map(([value, label]) => option(value as string, label as string, value === controls.sort)),
  );

  const favourites = button("", "button ghost favourites-toggle");
  const rows = node("div", "record-rows");
  const list = rowWindow(rows, (record: (typeof records)[number]) => workspaceRecordRow(record, settings));

  const drawFavouritesToggle = () => {
    favourites.textContent = controls.favouritesOnly ? "★ Favourites" : "☆ Favourites";
    favourites.setAttribute("aria-pressed", String(controls.favouritesOnly));
  };
  const drawRows = () => {
    const shown = filterRecords(records, controls);
    if (shown.length === 0) {
      list.show(
        [],
        records.length > 0
          ? emptyState("No matching records", "Change the search or filters.")
          : emptyState(`No ${settings.title.toLowerCase()} yet`, settings.action ? `Use “${settings.action}” to create the first local record.` : "No fixed workflow has been configured yet."),
      );
      return;
    }
    list.show(shown);
  };

  bindFilter(search, controls, "query", drawRows);
  bindFilter(status, controls, "status", drawRows);
  bindFilter(sort, controls, "sort", drawRows);
  favourites.addEventListener("click", () => {
    controls.favouritesOnly = !controls.favouritesOnly;
    drawFavouritesToggle();
    drawRows();
  });

  toolbar.append(counts, search, status, sort, favourites);
  if (settings.action) {
    const add = button(`+ ${settings.action}`, "button primary");
    add.addEventListener("click", () => openRecordDialog(settings));
    toolbar.append(add);
  }
  drawFavouritesToggle();
  drawRows();
  panel.replaceChildren(heading(settings.eyebrow, settings.title, settings.description), toolbar, rows);
}

for (const view of LISTED_VIEWS) {
  const settings = moduleOfView(view);
  if (!settings) throw new Error(`view ${view} has no module settings`);
  registerView(view, (panel) => renderRecordList(panel, settings));
}
