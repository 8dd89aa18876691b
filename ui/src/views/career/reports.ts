// Reports: filters over applications and interviews, four figures, the role
// mix and the recommended focus.
import { barWidth, careerReportData, defaultReportFilters, REPORT_SOURCES, REPORT_STATUSES, ratioText, reportInsights, ROLE_CATEGORIES, type Insight, type ReportFilters } from "../../logic/reports";
import { isViewKey, PRODUCTS } from "../../logic/navigation";
import { button, heading, node } from "../../shell/dom";
import { registerView } from "../../shell/registry";
import { activateProduct, showView } from "../../shell/router";
import { workspace } from "../../shell/workspace";

// The filters survive redraws after a reload; the dates start at the local
// today and 30 days before it.
let filters: ReportFilters | null = null;

function checkGroup(legend: string, choices: ReadonlyArray<readonly [string, string]>, chosen: readonly string[], changed: (values: string[]) => void): HTMLElement {
  const group = node("fieldset", "filter-group");
  group.append(node("legend", "", legend));
  const boxes = choices.map(([value, label]) => {
    const box = node("input");
    box.type = "checkbox";
    box.value = value;
    box.checked = chosen.includes(value);
    const item = node("label", "check");
    item.append(box, node("span", "", label));
    group.append(item);
    return box;
  });
  group.addEventListener("change", () => changed(boxes.filter((box) => box.checked).map((box) => box.value)));
  return group;
}

function metric(label: string, value: string, detail: string): HTMLElement {
  const card = node("div", "metric");
  card.append(node("span", "metric-label", label), node("strong", "metric-value", value), node("span", "muted", detail));
  return card;
}

/** Opens an insight's target: reports in Career, a product by its key, any other view in Zuze Ruv. */
function openInsightTarget(target: string): void {
  if (target === "reports") showView("reports", "career");
  else if (PRODUCTS.some((product) => product.key === target)) activateProduct(target);
  else if (isViewKey(target)) showView(target, "view");
}

export function insightCard(insight: Insight): HTMLElement {
  const card = node("article", "insight");
  const open = button("Open →", "button ghost");
  open.addEventListener("click", () => openInsightTarget(insight.target));
  card.append(node("strong", "", insight.title), node("p", "muted", insight.detail), open);
  return card;
}

function renderCareerReports(panel: HTMLElement): void {
  const current = (filters ??= defaultReportFilters(new Date()));
  const from = node("input", "field");
  from.type = "date";
  from.value = current.from;
  const to = node("input", "field");
  to.type = "date";
  to.value = current.to;
  const fromLabel = node("label", "field-label");
  fromLabel.append(node("span", "", "From"), from);
  const toLabel = node("label", "field-label");
  toLabel.append(node("span", "", "To"), to);
  const output = node("div", "report-output");
  output.setAttribute("aria-live", "polite");

  const draw = () => {
    const report = careerReportData(current, workspace.records.application, workspace.interviews);
    const applications = report.applications.length;
    const metrics = node("div", "metrics");
    metrics.append(
      metric("Applications", String(applications), "in selected period"),
      metric("Progression", ratioText(report.progressed, report.decided), "interview or offer / decided"),
      metric("Offer conversion", ratioText(report.offers, report.progressed), "offers / progressed"),
      metric("Interviews", String(report.interviews.length), `${report.completed} completed`),
    );
    const mix = node("section", "card role-mix");
    mix.append(node("h3", "", "Role mix"));
    if (applications === 0) mix.append(node("p", "muted", "No matching applications in this period."));
    for (const [category, count] of report.categoryCounts) {
      const row = node("div", "bar-row");
      const track = node("div", "bar-track");
      const bar = node("div", "bar");
      bar.style.width = `${barWidth(count, applications)}%`;
      track.append(bar);
      row.append(node("span", "bar-label", category), track, node("strong", "bar-count", String(count)));
      mix.append(row);
    }
    const focus = node("section", "card report-focus");
    focus.append(node("h3", "", "Recommended focus"), ...reportInsights(report, new Date()).map(insightCard));
    output.replaceChildren(metrics, mix, focus);
  };

  from.addEventListener("input", () => {
    current.from = from.value;
    draw();
  });
  to.addEventListener("input", () => {
    current.to = to.value;
    draw();
  });
  const categories = checkGroup(
    "Role categories",
    ROLE_CATEGORIES.map((category) => [category, category] as const),
    current.categories,
    (values) => {
      current.categories = values;
      draw();
    },
  );
  const statuses = checkGroup(
    "Application status",
    REPORT_STATUSES.map((status) => [status, status] as const),
    current.statuses,
    (values) => {
      current.statuses = values;
      draw();
    },
  );
  const sources = checkGroup(
    "Sources",
    REPORT_SOURCES.map(([value, label]) => [value, label] as const),
    current.sources,
    (values) => {
      current.sources = values;
      draw();
    },
  );
  const filterBar = node("form", "report-filters");
  filterBar.addEventListener("submit", (event) => event.preventDefault());
  const dates = node("div", "filter-dates");
  dates.append(fromLabel, toLabel);
  filterBar.append(dates, categories, statuses, sources);
  draw();
  panel.replaceChildren(heading("CAREER INTELLIGENCE", "Reports", "Filter applications and interviews, understand conversion, and decide what to improve next."), filterBar, output);
}

registerView("reports", renderCareerReports);
