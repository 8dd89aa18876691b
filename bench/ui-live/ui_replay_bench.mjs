// A reload in the middle of a long live session, in headless Chromium against
// the real tovrin-bridge: the room reads the running session's events again
// from the bridge's start. Figures, for a session of each size:
//   - from the navigation until every line of the conversation is back, and
//     from the room taking the session back ("Reading the session again…")
//     until then;
//   - the answers the panel drew on the way: only the newest question's
//     answer may be drawn, never an earlier one.
// The session mimics a compressed interview: per question 8 lines heard, the
// question, 14 growing answers, the whole answer and 2 runner lines (26
// events), so 60 questions make 1,563 events with the session's start.
// The desktop is stood in for by a command function inside the page: the
// runtime runs that session, and its record takes whatever is handed to it.
//
//   node bench/ui-live/ui_replay_bench.mjs --bridge build/release/bin/tovrin-bridge [--sizes 1563,5000] [--rounds 3] [--profile]
// (--profile: the page functions that took the most time, by name; the bridge
// serves the page built beside it, bin/ui.)
// The page (ui/dist) must be built. Prints one figure a line.
import { parseArgs } from "node:util";
import { BOOT_ANSWERS, launchChromium, startBridge } from "../page_bench.mjs";

const { values } = parseArgs({
  options: {
    bridge: { type: "string", default: "build/release/bin/tovrin-bridge" },
    sizes: { type: "string", default: "1563,5000" },
    rounds: { type: "string", default: "3" },
    profile: { type: "boolean", default: false },
  },
});

const SESSION = "6f1c1d52-8a52-4c0e-9a53-2f4f0f7f3a10";
const INTERVIEW = "interview-1";
const WORDS = "we kept the queue bounded so that a burst of writes never starved the readers and every shard reported its lag".split(" ");

function words(count, seed) {
  return Array.from({ length: count }, (_, i) => WORDS[(seed + i * 7) % WORDS.length]).join(" ");
}

/** The events of a session of `total` events, in order: the bridge's own session line first. */
function sessionEvents(total) {
  const events = [{ type: "session", speaker: "system", text: "Session started: Acme — SRE" }];
  for (let q = 1; events.length < total; q += 1) {
    for (let line = 0; line < 8; line += 1) events.push({ type: "transcript", speaker: line % 2 ? "candidate" : "interviewer", text: `Question ${q}, line ${line}: ${words(14, q + line)}` });
    events.push({ type: "question", speaker: "interviewer", text: `Question ${q}: ${words(12, q)}?` });
    for (let part = 1; part <= 14; part += 1) events.push({ type: "suggestion", speaker: "system", text: `Answer ${q}: ${words(part * 10, q)}`, metadata: { partial: true, question: q } });
    events.push({ type: "suggestion", speaker: "system", text: `Answer ${q}: ${words(150, q)}`, metadata: { question: q } });
    events.push({ type: "runner_status", speaker: "system", text: `Reasoner ready after question ${q}` });
    events.push({ type: "runner_status", speaker: "system", text: "Capture healthy" });
  }
  return events.slice(0, total);
}

async function postEvent(origin, event) {
  const response = await fetch(`${origin}/api/v1/events`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ session_id: SESSION, ...event }) });
  if (!response.ok) throw new Error(`POST answered ${response.status}`);
  return response.json();
}

/** Posts the session in order, linking each answer to its question's bridge id; answers how many lines the conversation shows. */
async function fillSession(origin, total) {
  let lines = 0;
  const questions = new Map();
  for (const event of sessionEvents(total)) {
    const metadata = event.metadata ? { ...event.metadata } : undefined;
    if (metadata) {
      metadata.question_event_id = questions.get(metadata.question);
      delete metadata.question;
    }
    const stored = await postEvent(origin, metadata ? { ...event, metadata } : event);
    if (event.type === "question") questions.set(Number(/^Question (\d+)/.exec(event.text)[1]), stored.id);
    if (event.type === "transcript" || event.type === "question" || event.type === "session" || (event.type === "suggestion" && !metadata?.partial)) lines += 1;
  }
  return lines;
}

// Runs in the page before its script: the desktop as a running session's finds it.
function desktop({ answers, sessionId, interviewId }) {
  const interview = {
    id: interviewId, title: "Platform loop", company: "Acme", role: "SRE", stage: "technical", startsAt: "2027-03-10T04:00:00.000Z", timezone: "UTC",
    durationMinutes: 45, meetingUrl: "", status: "scheduled", notes: "", assistancePermitted: true, favorite: false, reminderOffsetsMinutes: [],
    createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z", archivedAt: null,
  };
  const session = { id: sessionId, interviewId, title: "Acme — SRE", startedAt: "2026-12-17T22:14:36Z", endedAt: null, eventCount: 0, lastSequence: 0, full: false };
  const own = {
    ...answers,
    list_records: [],
    list_interviews: [interview],
    runtime_status: { running: true, components: ["Capture (FFmpeg)", "Transcription (tiny.en)", "Reasoner (none)"], failures: [], sessionId },
    read_interview_session: { session, events: [] },
    list_interview_sessions: [session],
    begin_interview_session: session,
    append_interview_session_events: { kept: 0, full: false },
  };
  window.__refused = [];
  const invoke = (name) => {
    if (name in own) return Promise.resolve(own[name]);
    window.__refused.push(name);
    return Promise.reject(`${name} is not answered by the bench`);
  };
  Object.defineProperty(window, "__TOVRIN__", { value: Object.freeze({ invoke }) });
  // Every text the answer panel shows in a frame, and when the room began to read the session again.
  window.__answers = [];
  window.__adopted = null;
  const watch = () => {
    const answer = document.getElementById("answer");
    const transcript = document.getElementById("transcript");
    if (!answer || !transcript) return void setTimeout(watch, 5);
    // What a frame shows, as the user sees it.
    const frame = () => {
      const text = answer.textContent;
      if (window.__answers.at(-1) !== text) window.__answers.push(text);
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const adopted = new MutationObserver(() => {
      if (!transcript.firstElementChild?.textContent?.includes("Reading the session again")) return;
      window.__adopted = performance.now();
      adopted.disconnect();
    });
    adopted.observe(transcript, { childList: true });
  };
  watch();
}

/** --profile: the functions that took the most of the page's own time, by name. */
function printProfile(profile) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const gaps = profile.timeDeltas;
  profile.samples.forEach((id, i) => {
    const frame = byId.get(id).callFrame;
    const name = `${frame.functionName || "(anonymous)"} ${frame.url.split("/").at(-1)}:${frame.lineNumber}`;
    self.set(name, (self.get(name) ?? 0) + (gaps[i] ?? 0) / 1000);
  });
  for (const [name, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`    ${ms.toFixed(0).padStart(6)} ms  ${name}`);
}

const sorted = (list) => [...list].sort((a, b) => a - b);
const median = (list) => sorted(list)[Math.floor((list.length - 1) / 2)];

const browser = await launchChromium();
try {
  for (const size of values.sizes.split(",").map(Number)) {
    const bridge = await startBridge(values.bridge);
    try {
      const lines = await fillSession(bridge.origin, size);
      const questions = sessionEvents(size).filter((event) => event.type === "question").length;
      const newest = `Answer ${questions}:`;
      const fromNavigation = [];
      const fromAdoption = [];
      const earlier = [];
      for (let round = 0; round < Number(values.rounds); round += 1) {
        const page = await browser.newPage({ viewport: { width: 1180, height: 760 } });
        await page.addInitScript(desktop, { answers: BOOT_ANSWERS, sessionId: SESSION, interviewId: INTERVIEW });
        const profiler = values.profile ? await page.context().newCDPSession(page) : null;
        if (profiler) {
          await profiler.send("Profiler.enable");
          await profiler.send("Profiler.start");
        }
        await page.goto(`${bridge.origin}/`);
        await page.waitForFunction((n) => document.querySelectorAll("#transcript .bubble").length >= n, lines, { timeout: 300_000, polling: 20 }).catch(async (error) => {
          const shown = await page.evaluate(() => ({ bubbles: document.querySelectorAll("#transcript .bubble").length, room: document.getElementById("session-detail")?.textContent, refused: window.__refused, boot: document.getElementById("boot-detail")?.textContent }));
          throw new Error(`${lines} lines never came back: ${JSON.stringify(shown)}`, { cause: error });
        });
        const done = await page.evaluate(() => performance.now());
        if (profiler) printProfile((await profiler.send("Profiler.stop")).profile);
        const adopted = await page.evaluate(() => window.__adopted);
        fromNavigation.push(done);
        fromAdoption.push(done - adopted);
        // Let the panel settle, then see what it drew on the way.
        await page.waitForFunction((want) => document.getElementById("answer")?.textContent?.startsWith(want), newest, { timeout: 60_000 });
        const drawn = await page.evaluate(() => window.__answers);
        earlier.push(new Set(drawn.filter((text) => /^Answer \d+:/.test(text) && !text.startsWith(newest)).map((text) => /^Answer \d+/.exec(text)[0])).size);
        await page.close();
      }
      console.log(`${size} events (${questions} questions, ${lines} lines), 1180x760, ${values.rounds} reloads:`);
      console.log(`  navigation -> all lines back: median ${median(fromNavigation).toFixed(0)} ms, worst ${sorted(fromNavigation).at(-1).toFixed(0)} ms`);
      console.log(`  session taken back -> all lines back: median ${median(fromAdoption).toFixed(0)} ms, worst ${sorted(fromAdoption).at(-1).toFixed(0)} ms`);
      console.log(`  earlier questions' answers drawn in the panel on the way: ${earlier.join(", ")} (goal 0)`);
    } finally {
      bridge.stop();
    }
  }
} finally {
  await browser.close();
}
