// The activity view: the newest entries of the local activity trail.
import { activityActions, activityKinds, filterActivity, type ActivityFilter } from "../../logic/activity";
import { formatWhen, kindLabel } from "../../logic/text";
import { bindFilter, emptyState, heading, node, option } from "../../shell/dom";
import { registerView } from "../../shell/registry";
import { workspace } from "../../shell/workspace";

const filter: ActivityFilter = { query: "", kind: "", action: "" };

function renderActivity(panel: HTMLElement): void {
  const entries = workspace.activity;
  const kinds = activityKinds(entries);
  const actions = activityActions(entries);
  if (!kinds.includes(filter.kind)) filter.kind = "";
  if (!actions.includes(filter.action)) filter.action = "";

  const search = node("input", "field");
  search.type = "search";
  search.placeholder = "Search activity";
  search.setAttribute("aria-label", "Search activity");
  search.value = filter.query;
  const kind = node("select", "field");
  kind.setAttribute("aria-label", "Record type");
  kind.append(option("", "All record types"), ...kinds.map((value) => option(value, kindLabel(value), value === filter.kind)));
  const action = node("select", "field");
  action.setAttribute("aria-label", "Action");
  action.append(option("", "All actions"), ...actions.map((value) => option(value, value, value === filter.action)));
  const toolbar = node("div", "toolbar");
  toolbar.append(search, kind, action);
  const rows = node("div", "record-rows");

  const draw = () => {
    const shown = filterActivity(entries, filter);
    if (shown.length === 0) {
      rows.replaceChildren(entries.length > 0 ? emptyState("No matching activity", "Change the search or filters.") : emptyState("No activity yet", "Actions taken in Tovrin will appear here."));
      return;
    }
    rows.replaceChildren(
      ...shown.map((entry) => {
        const row = node("article", "record-row activity-row");
        const body = node("div", "record-body");
        body.append(node("strong", "record-title", entry.summary), node("span", "record-detail muted", `${entry.entityKind} · ${entry.action}`));
        row.append(node("span", "record-marker enabled", "✓"), body, node("span", "muted", formatWhen(entry.occurredAt)));
        return row;
      }),
    );
  };
  bindFilter(search, filter, "query", draw);
  bindFilter(kind, filter, "kind", draw);
  bindFilter(action, filter, "action", draw);
  draw();
  panel.replaceChildren(heading("ACTIVITY", "Activity", "A local receipt for every meaningful save, archive and settings change."), toolbar, rows);
}

registerView("activity", renderActivity);
