// Times the shipped page's record list over 10,000 goals in Debian's headless
// Chromium: from choosing the view to its first frame, and a fast scroll
// through the list (frame intervals). The desktop is stood in for by a
// command function inside the page answering the workspace reads, so only the
// page is measured. Goals: first frame <= 150 ms, scrolling at 60 frames/s.
//
//   node bench/ui-list/ui_list_bench.mjs [rows=10000]
import { BOOT_ANSWERS, launchChromium, servePage } from "../page_bench.mjs";

const ROWS = Number(process.argv[2] ?? 10_000);
const ROUNDS = 7;
const { origin, close } = await servePage();

// Runs in the page before its script: `rows` goals behind a command function.
function desktop({ rows, answers }) {
  const goals = [];
  for (let i = 0; i < rows; i += 1) {
    const at = new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString();
    goals.push({
      id: `goal-${i}`, kind: "goal", title: `Goal ${i}: ${"a longer title that wraps on narrow windows ".repeat(i % 3)}`, subtitle: `Plan ${i % 17}`,
      status: ["planned", "active", "done"][i % 3], dueAt: i % 5 === 0 ? at : null, reference: "", tags: ["career", `t${i % 9}`], notes: "",
      metadata: i % 50 === 0 ? { favorite: true } : {}, enabled: i % 7 !== 0, createdAt: at, updatedAt: at, archivedAt: null,
    });
  }
  const invoke = (name, args = {}) => {
    if (name === "list_records") return Promise.resolve(args.kind === "goal" ? goals : []);
    if (name in answers) return Promise.resolve(answers[name]);
    return Promise.reject(`${name} is not answered by the bench`);
  };
  Object.defineProperty(window, "__TOVRIN__", { value: Object.freeze({ invoke }) });
}

// Runs in the page: choose the list `rounds` times (from another view), each
// timed to the frame after it; then scroll through it for `frames` frames.
async function measure({ rounds, frames }) {
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const firstFrames = [];
  for (let round = 0; round < rounds; round += 1) {
    document.querySelector('.nav-item[data-view="activity"]').click();
    await painted();
    const start = performance.now();
    document.querySelector('.nav-item[data-view="goals"]').click();
    await painted();
    firstFrames.push(performance.now() - start);
  }
  const rowsDrawn = document.querySelectorAll("#module-panel .record-row").length;
  const main = document.getElementById("main");
  const intervals = [];
  await new Promise((resolve) => {
    let last = performance.now();
    let left = frames;
    const step = (now) => {
      intervals.push(now - last);
      last = now;
      main.scrollTop += 240;
      if ((left -= 1) > 0) requestAnimationFrame(step);
      else resolve();
    };
    requestAnimationFrame((now) => {
      last = now;
      requestAnimationFrame(step);
    });
  });
  return { firstFrames, rowsDrawn, intervals, scrolledTo: main.scrollTop, height: main.scrollHeight };
}

const sorted = (list) => [...list].sort((a, b) => a - b);
const at = (list, p) => list[Math.min(list.length - 1, Math.floor(p * (list.length - 1) + 0.5))];

const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript(desktop, { rows: ROWS, answers: BOOT_ANSWERS });
  await page.goto(origin);
  await page.waitForSelector("#boot", { state: "detached", timeout: 120_000 });
  await page.click('.product-tab[data-product="view"]');
  const result = await page.evaluate(measure, { rounds: ROUNDS, frames: 300 });
  const first = sorted(result.firstFrames);
  const frames = sorted(result.intervals);
  const slow = result.intervals.filter((ms) => ms > 1.5 * (1000 / 60)).length;
  console.log(`ui-list: ${ROWS} goals in the record list, Chromium headless (1280x800)`);
  console.log(`  choose the view -> first frame: median ${at(first, 0.5).toFixed(1)} ms, worst ${first.at(-1).toFixed(1)} ms over ${ROUNDS} (goal <= 150 ms); ${result.rowsDrawn} rows drawn`);
  console.log(
    `  scrolling 240 px a frame: frame interval median ${at(frames, 0.5).toFixed(1)} ms, p95 ${at(frames, 0.95).toFixed(1)} ms, worst ${frames.at(-1).toFixed(1)} ms; ` +
      `${slow} of ${frames.length} frames over 25 ms (goal: 60 frames/s, 16.7 ms); scrolled ${Math.round(result.scrolledTo)} of ${Math.round(result.height)} px`,
  );
} finally {
  await browser.close();
  close();
}
