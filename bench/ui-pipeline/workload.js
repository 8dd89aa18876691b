// The Pipeline bench's workload and measurements, plain script for any
// browser: 10,000 targets and 2,000 applications, and the timed actions.
// Defines globalThis.pipelineBench; the Chromium bench and the real-window
// bench both load it.
globalThis.pipelineBench = (() => {
  const STATES = ["discovered", "qualified", "prepared", "needs_human", "receipt_verified", "ineligible"];
  const at = (i) => new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString();
  const record = (kind, i, fields) => ({
    id: `${kind}-${i}`, kind, title: `Company ${i % 1500}`, subtitle: `Role ${i % 41}`, status: "saved", dueAt: null,
    reference: `https://jobs.example.com/c${i % 1500}/r${i}`, tags: ["research"], notes: "", metadata: {}, enabled: true,
    createdAt: at(i), updatedAt: at(i), archivedAt: null, ...fields,
  });

  function records() {
    const targets = Array.from({ length: 10_000 }, (_, i) => record("application_target", i, {
      status: STATES[i % STATES.length],
      metadata: { qualificationPolicyVersion: 5, qualificationScore: i % 100, qualificationReasons: ["Role match", "Location match"], location: "Remote", provider: "greenhouse", lane: "direct_ats", externalJobId: `R-${i}` },
    }));
    const applications = Array.from({ length: 2_000 }, (_, i) => record("application", i, { status: "submitted", metadata: { targetId: `application_target-${i * 5}` } }));
    return { targets, applications };
  }

  // The time from an action to the first frame after it, and of the
  // action's own work on the main thread (the frame adds the wait for the
  // display's next refresh).
  async function timed(action) {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const start = performance.now();
    action();
    const work = performance.now() - start;
    await frame();
    return { frame: performance.now() - start, work };
  }

  async function series(runs, action) {
    const frames = [];
    const work = [];
    for (let i = 0; i < runs; i += 1) {
      const taken = await timed(() => action(i));
      frames.push(taken.frame);
      work.push(taken.work);
    }
    const sort = (list) => list.sort((a, b) => a - b);
    return { frames: sort(frames), work: sort(work) };
  }

  const $ = (selector) => document.querySelector(selector);
  const nav = (view) => $(`#sidebar-nav [data-view="${view}"]`).click();

  async function measure() {
    $('.product-tab[data-product="apply"]').click();
    const results = {};
    results.pipeline = await series(10, () => {
      nav("campaigns");
      nav("apply");
    });
    Array.from(document.querySelectorAll(".tab")).find((tab) => tab.textContent.startsWith("Targets")).click();
    const filter = $('[aria-label="Filter applications"]');
    results.filter = await series(30, (i) => {
      filter.value = `company ${i % 9}`;
      filter.dispatchEvent(new Event("input"));
    });
    filter.value = "";
    filter.dispatchEvent(new Event("input"));
    results.page = await series(30, (i) => {
      const buttons = document.querySelectorAll('nav[aria-label="Application pages"] button');
      buttons[i % 2 === 0 ? 1 : 0].click();
    });
    results.campaigns = await series(10, () => nav("campaigns"));
    return results;
  }

  function report(results, where, factor) {
    const at = (times, q) => times[Math.min(times.length - 1, Math.floor(times.length * q))].toFixed(1);
    const line = (label, result, goal) =>
      `  ${label.padEnd(34)}${at(result.frames, 0.5)} / ${at(result.frames, 0.95)}   work ${at(result.work, 0.5)} / ${at(result.work, 0.95)}   (goal ${goal})`;
    return [
      `ui-pipeline: 10,000 targets and 2,000 applications in ${where} (ms: to the next frame median / p95; the action's own work median / p95)`,
      line("Pipeline, click to first frame:", results.pipeline, `<= ${150 * factor}`),
      line("filter keystroke to repaint:", results.filter, `p95 <= ${50 * factor}`),
      line("page change:", results.page, `<= ${16 * factor}`),
      line("Research batches, click to frame:", results.campaigns, `<= ${250 * factor}`),
    ].join("\n");
  }

  return { records, measure, report };
})();
