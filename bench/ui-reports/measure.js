// Runs in the page (Chromium or the desktop's web view) once the workspace
// has loaded: times the redraw of Reports after a filter change, and of the
// Career dashboard and the Zuze Ruv hub, each up to the layout that follows
// (the views draw synchronously). Resolves with the figures in milliseconds.
(() => {
  const ROLES = ["Backend developer", "ML engineer", "Site reliability engineer", "Staff engineer", "Full-stack developer", "Forward deployed engineer"];
  const STATUSES = ["saved", "submitted", "interviewing", "offer", "rejected"];
  const SOURCES = ["manual", "google", "linkedin"];

  // The workspace the figures are for: deterministic, spread over 60 days.
  window.__uiReportsData = (applications, interviews, now) => {
    const day = 24 * 3600 * 1000;
    const apps = [];
    for (let i = 0; i < applications; i += 1) {
      const created = new Date(now - (i % 60) * day - (i % 97) * 60000).toISOString();
      const source = SOURCES[i % SOURCES.length];
      apps.push({
        id: null, kind: "application", title: `Company ${i}`, subtitle: ROLES[i % ROLES.length], status: STATUSES[i % STATUSES.length],
        dueAt: null, reference: "", tags: [], notes: "", metadata: source === "manual" ? {} : { syncSource: source }, enabled: true, createdAt: created,
      });
    }
    const rows = [];
    for (let i = 0; i < interviews; i += 1) {
      rows.push({
        id: null, title: `Interview ${i}`, company: `Company ${i}`, role: ROLES[i % ROLES.length], stage: "technical",
        startsAt: new Date(now + ((i % 40) - 20) * day).toISOString(), timezone: "UTC", durationMinutes: 45, meetingUrl: "",
        status: i % 3 === 0 ? "completed" : "scheduled", notes: "", assistancePermitted: false,
      });
    }
    return { applications: apps, interviews: rows };
  };

  const layout = () => document.body.getBoundingClientRect().height;
  const time = (action) => {
    const start = performance.now();
    action();
    layout();
    return performance.now() - start;
  };
  const click = (selector) => {
    const element = document.querySelector(selector);
    if (!element) throw new Error(`missing ${selector}`);
    element.click();
  };
  const summary = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return { median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1], runs: sorted.length };
  };

  window.__uiReportsMeasure = (runs) => {
    const dashboard = [];
    const hub = [];
    const filter = [];
    for (let i = 0; i < runs; i += 1) {
      click('.product-tab[data-product="assess"]');
      dashboard.push(time(() => click('.product-tab[data-product="career"]')));
      hub.push(time(() => click('.product-tab[data-product="view"]')));
    }
    click('.product-tab[data-product="career"]');
    click('#sidebar-nav [data-view="reports"]');
    const boxes = ['.filter-group input[value="rejected"]', '.filter-group input[value="linkedin"]', '.filter-group input[value="Platform / SRE"]'];
    for (let i = 0; i < runs; i += 1) filter.push(time(() => click(boxes[i % boxes.length])));
    return {
      applications: document.querySelector(".report-output .metric-value")?.textContent ?? "",
      dashboard: summary(dashboard),
      hub: summary(hub),
      filter: summary(filter),
    };
  };
})();
