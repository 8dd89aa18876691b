// The interview views, the live room, settings, help and the assistant, in
// desktop mode: the real tovrin-bridge serves the page on 127.0.0.1:18765
// (CTest runs this suite in a network namespace of its own, so the fixed
// port is free), and the injected command function reaches the dispatch
// harness. The harness finds no sidecar programs of its own; each test puts
// small stand-ins for the transcriber and the worker in its sidecar folder,
// as speech models and audio devices do not exist here.
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { buildProfileMetadata, profileFormValues, profileRecordInput } from "../../src/logic/profile";
import { desktopScript, type FakeCall } from "../fake-desktop";
import { BridgeProcess, HarnessProcess, keepToasts, loopbackFetch, launchChromium, newContext, printTrailIfFailed, requireDist, shownToasts, waitForShownToast, waitForWorkspace } from "../support";
import { WAIT_LIMIT } from "../wait";

const BRIDGE = process.env["TOVRIN_BRIDGE"];
const HARNESS = process.env["TOVRIN_DISPATCH_HARNESS"];
const WORKER = process.env["TOVRIN_WORKER"];
/** The real resume reader: the desktop reads no resume itself. */
const DOCUMENT_TEXT = process.env["TOVRIN_DOCUMENT_TEXT"];
const PORT = Number(process.env["TOVRIN_LIVE_BRIDGE_PORT"] ?? "18765");
const READY = Boolean(BRIDGE && HARNESS);

const INJECTION = `<img src=x onerror="window.__pwned=1">`;
// A one-pixel PNG.
const PIXEL = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");

let browser: Browser;
let bridge: BridgeProcess;
let harness: HarnessProcess;
let context: BrowserContext;
let page: Page;
let pageErrors: string[];

/** Sidecars that run until stopped, or until the harness that started them ends. */
function installSidecars(dataDir: string): void {
  const folder = join(dataDir, "sidecars");
  mkdirSync(folder, { recursive: true });
  for (const name of ["tovrin-transcriber", "tovrin-worker", "tovrin-control"]) {
    const path = join(folder, name);
    // `--check-model` is the engine's loader checking a downloaded model: the stand-in takes any file.
    writeFileSync(path, `#!/bin/sh\n[ "$1" = --check-model ] && exit 0\nwhile kill -0 "$TOVRIN_OWNER_PID" 2>/dev/null; do sleep 0.2; done\n`);
    chmodSync(path, 0o755);
  }
  if (DOCUMENT_TEXT) symlinkSync(DOCUMENT_TEXT, join(folder, "tovrin-document-text"));
}

async function startPage(desktop = true, viewport?: { width: number; height: number }): Promise<void> {
  context = await newContext(browser, { timezoneId: "Asia/Tokyo", locale: "en-GB", ...(viewport ? { viewport } : {}) });
  page = await context.newPage();
  await keepToasts(page);
  pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error.message));
  if (!desktop) return;
  const target = harness.origin;
  await context.route(`${bridge.origin}/invoke`, async (route) => {
    try {
      const answer = await loopbackFetch(`${target}/invoke`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: route.request().postData() ?? "{}",
        signal: AbortSignal.timeout(WAIT_LIMIT),
      });
      await route.fulfill({ status: answer.status, contentType: "application/json", body: await answer.text() });
    } catch (error) {
      // The harness ended with the test while the page was still asking.
      await route.fulfill({ status: 502, contentType: "application/json", body: JSON.stringify({ ok: false, error: String(error) }) }).catch(() => undefined);
    }
  });
  await page.addInitScript({ content: desktopScript() });
}

/**
 * Where the desktop downloads speech models from, on loopback: base.en-q5_1
 * with the SHA-256 it publishes in its HEAD answer. `wrongBytes`: the file
 * sent does not have it; otherwise the first half is sent and the rest only
 * once `release` is called, so the test sees the download under way.
 */
const modelHost = {
  server: null as Server | null,
  wrongBytes: true,
  held: [] as ServerResponse[],
  body: Buffer.alloc(256 * 1024, 5),
  release(): void {
    for (const response of this.held.splice(0)) response.end(this.body.subarray(this.body.length / 2));
  },
};

beforeAll(async () => {
  if (!READY) return;
  requireDist();
  browser = await launchChromium();
  modelHost.server = createServer((request, response) => {
    if (request.url !== "/models/ggml-base.en-q5_1.bin") return void response.writeHead(404).end();
    const sha256 = createHash("sha256").update(modelHost.body).digest("hex");
    response.writeHead(200, { "content-type": "application/octet-stream", "content-length": String(modelHost.body.length), "x-linked-etag": `"${sha256}"` });
    if (request.method === "HEAD") return void response.end();
    if (modelHost.wrongBytes) return void response.end(Buffer.alloc(modelHost.body.length, 6));
    response.write(modelHost.body.subarray(0, modelHost.body.length / 2));
    modelHost.held.push(response);
  });
  const server = modelHost.server;
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  // Each test's harness reads it from its environment.
  process.env["TOVRIN_SPEECH_MODELS_URL"] = `http://127.0.0.1:${(server.address() as AddressInfo).port}/models/`;
});

afterAll(async () => {
  await browser?.close();
  for (const response of modelHost.held) response.destroy();
  await new Promise<void>((resolve) => modelHost.server?.close(() => resolve()) ?? resolve());
});

beforeEach(async () => {
  if (!READY) return;
  bridge = new BridgeProcess(BRIDGE ?? "");
  await bridge.start(PORT);
  harness = new HarnessProcess(HARNESS ?? "");
  await harness.start();
  installSidecars(harness.dataDir ?? "");
});

afterEach(async ({ task }) => {
  if (!READY) return;
  await printTrailIfFailed(context, task);
  await context?.close();
  await harness?.stop();
  await bridge?.stop();
  expect(pageErrors).toEqual([]);
});

async function open(): Promise<void> {
  await page.goto(bridge.origin + "/");
  await waitForWorkspace(page);
}

async function calls(): Promise<FakeCall[]> {
  return page.evaluate(() => (window as unknown as { __fake: { calls: FakeCall[] } }).__fake.calls);
}

async function callsOf(name: string): Promise<FakeCall[]> {
  return (await calls()).filter((call) => call.name === name);
}

async function settled(name: string, count = 1): Promise<FakeCall[]> {
  await page.waitForFunction(
    ([wanted, n]) => (window as unknown as { __fake: { calls: FakeCall[] } }).__fake.calls.filter((call) => call.name === wanted && ("answer" in call || "error" in call)).length >= (n as number),
    [name, count] as const,
  );
  return callsOf(name);
}

const FUTURE = "2027-03-10T04:00:00.000Z";

function interviewInput(overrides: Record<string, unknown> = {}) {
  return {
    id: null,
    title: "Platform loop",
    company: "Acme",
    role: "SRE",
    stage: "technical",
    startsAt: FUTURE,
    timezone: "Asia/Kolkata",
    durationMinutes: 45,
    meetingUrl: "",
    status: "scheduled",
    notes: "",
    assistancePermitted: true,
    ...overrides,
  };
}

async function seedInterview(overrides: Record<string, unknown> = {}): Promise<{ id: string }> {
  return (await harness.invoke("save_interview", { input: interviewInput(overrides) })) as { id: string };
}

async function seedConnector(type: string, method: string, reference = ""): Promise<{ id: string; reference: string }> {
  const input = {
    id: null,
    kind: "connector",
    title: `${type} connector`,
    subtitle: "",
    status: "connected",
    dueAt: null,
    reference,
    tags: [],
    notes: "",
    metadata: { connectorType: type, method },
    enabled: true,
  };
  return (await harness.invoke("save_record", { input })) as { id: string; reference: string };
}

async function postEvent(input: Record<string, unknown>): Promise<{ sequence: number }> {
  const response = await loopbackFetch(`${bridge.origin}/api/v1/events`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(input),
    signal: AbortSignal.timeout(WAIT_LIMIT),
  });
  expect(response.status).toBe(200);
  return (await response.json()) as { sequence: number };
}

async function bridgeEvents(): Promise<Array<Record<string, unknown>>> {
  const response = await loopbackFetch(`${bridge.origin}/api/v1/events?after=0&limit=1000`, { signal: AbortSignal.timeout(WAIT_LIMIT) });
  return ((await response.json()) as { events: Array<Record<string, unknown>> }).events;
}

async function eventually(check: () => Promise<boolean>, what: string): Promise<void> {
  const deadline = Date.now() + WAIT_LIMIT;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`never happened: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Chooses FFmpeg capture without an answer engine, then opens the room of the interview row with that title. */
async function openRoom(title: string, capture = "ffmpeg"): Promise<void> {
  await page.evaluate((value) => {
    for (const [id, chosen] of [
      ["runtime-capture", value],
      ["runtime-reasoner", "none"],
    ] as const) {
      const select = document.getElementById(id) as HTMLSelectElement;
      select.value = chosen;
      select.dispatchEvent(new Event("change"));
    }
  }, capture);
  await page.click('.nav-item[data-view="schedule"]');
  const row = page.locator("#schedule-list .interview-row", { hasText: title });
  await row.locator("button", { hasText: /^(Open room|View)$/ }).click();
  await page.waitForSelector('[data-panel="live"]:not([hidden])');
}

async function startSession(): Promise<string> {
  await page.click("#session-button");
  await page.waitForFunction(() => document.getElementById("session-state")?.textContent === "Recording & assisting");
  const [start] = await callsOf("start_runtime");
  return String((start?.args["config"] as Record<string, unknown>)["sessionId"]);
}

async function bubbles(): Promise<Array<{ header: string; text: string; style: string }>> {
  return page.$$eval("#transcript .bubble", (nodes) =>
    nodes.map((node) => ({
      header: node.querySelector(".bubble-header")?.textContent ?? "",
      text: node.querySelector(".bubble-text")?.textContent ?? "",
      // The style of the line; "in-panel" only says the answer panel shows it now.
      style: node.className.replace("bubble ", "").replace(" in-panel", ""),
    })),
  );
}

describe.skipIf(!READY)("interviews", () => {
  it("saves an interview at the exact UTC start of its local time, offers Join only with a link, and locks a room without permission", async () => {
    await startPage();
    await open();
    await page.click('[data-panel="overview"] [data-add-interview]');
    expect(await page.inputValue("#interview-timezone")).toBe("Asia/Tokyo");
    await page.fill("#interview-title", "Platform loop");
    await page.fill("#interview-company", "Acme");
    await page.fill("#interview-role", "SRE");
    await page.fill("#interview-starts", "2027-03-10T09:30");
    await page.fill("#interview-duration", "60");
    await page.fill("#interview-url", "https://meet.example/abc");
    // Enter in a field submits the form.
    await page.press("#interview-title", "Enter");
    await waitForShownToast(page, "Platform loop saved", { match: "part" });
    const [save] = await callsOf("save_interview");
    expect(save?.args).toEqual({
      input: {
        id: null,
        title: "Platform loop",
        company: "Acme",
        role: "SRE",
        stage: "technical",
        status: "scheduled",
        startsAt: "2027-03-10T00:30:00.000Z",
        durationMinutes: 60,
        timezone: "Asia/Tokyo",
        meetingUrl: "https://meet.example/abc",
        notes: "",
        assistancePermitted: false,
        favorite: false,
      },
    });
    expect(await page.isHidden("#interview-dialog")).toBe(true);
    expect(await page.textContent("#count-upcoming")).toBe("0");
    expect(await page.textContent("#count-preparing")).toBe("1");

    await seedInterview({ title: "No link loop", assistancePermitted: false });
    await page.click('.nav-item[data-view="schedule"]');
    await page.reload();
    await waitForWorkspace(page);
    await page.click('.nav-item[data-view="schedule"]');
    const withLink = page.locator("#schedule-list .interview-row", { hasText: "Platform loop" });
    const withoutLink = page.locator("#schedule-list .interview-row", { hasText: "No link loop" });
    expect(await withLink.locator(".record-actions button").allTextContents()).toEqual(["☆", "Edit", "Join", "View", "Archive"]);
    expect(await withoutLink.locator(".record-actions button").allTextContents()).toEqual(["☆", "Edit", "View", "Archive"]);
    expect(await withLink.locator(".date-block").textContent()).toBe("10MAR");

    await withoutLink.locator("button", { hasText: "View" }).click();
    await page.waitForSelector('[data-panel="live"]:not([hidden])');
    expect(await page.textContent("#live-title")).toBe("No link loop");
    expect(await page.isDisabled("#session-button")).toBe(true);
    expect(await page.$$eval("#permission-toggles input", (boxes) => boxes.map((box) => (box as HTMLInputElement).disabled))).toEqual([true, true, true, true, true]);
    expect(await page.textContent("#runner-line")).toBe("Live assistance is disabled for this interview.");
    expect(await page.textContent("#session-detail")).toBe("Live assistance is disabled for this interview");
  });

  it("favourites and archives from the schedule, and shows the set-up alerts first in the drawer", async () => {
    await seedInterview();
    await startPage();
    await open();
    expect(await page.textContent("#notification-count")).toBe("2");
    await page.click("#notification-button");
    expect(await page.$$eval("#notification-list .notification strong", (nodes) => nodes.map((node) => node.textContent))).toEqual([
      "AI features need your provider",
      "Application sync is not connected",
    ]);
    // Escape closes the drawer and gives the focus back.
    await page.keyboard.press("Escape");
    expect(await page.isHidden("#notification-drawer")).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("notification-button");

    await page.click("#notification-button");
    await page.click("#notification-list .notification >> nth=0");
    expect(await page.isHidden("#notification-drawer")).toBe(true);
    expect(await page.getAttribute('.nav-item[data-view="connectors"]', "aria-current")).toBe("page");

    await page.click('.product-tab[data-product="interview"]');
    await page.click('.nav-item[data-view="schedule"]');
    await page.click('#schedule-list .interview-row button[aria-label="Save to favourites"]');
    await waitForShownToast(page, "Platform loop saved to favourites", { match: "part" });
    const [favourite] = await callsOf("save_interview");
    expect(favourite?.args["input"]).toMatchObject({ favorite: true, startsAt: FUTURE, assistancePermitted: true });
    await page.click("#schedule-favourites");
    expect(await page.textContent("#schedule-favourites")).toBe("★ Favourites");
    expect(await page.locator("#schedule-list .interview-row").count()).toBe(1);

    await page.click('#schedule-list .interview-row button:text("Archive")');
    await page.click("#confirm-accept");
    await waitForShownToast(page, "Platform loop archived", { match: "part" });
    await page.waitForSelector("#schedule-list >> text=No interviews yet");
  });
});

describe.skipIf(!READY)("the live room", () => {
  it("draws the session's events in order from the real bridge, skips another session's, and posts each toggle", async () => {
    await seedInterview();
    await startPage();
    const polls: number[] = [];
    page.on("request", (request) => {
      const url = new URL(request.url());
      if (url.pathname === "/api/v1/events" && request.method() === "GET") polls.push(Number(url.searchParams.get("after")));
    });
    await open();
    await openRoom("Platform loop");
    expect(await page.inputValue("#session-title")).toBe("Acme — SRE");
    const sessionId = await startSession();
    expect(sessionId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const [start] = await callsOf("start_runtime");
    expect(start?.args["config"]).toMatchObject({ capture: "ffmpeg", reasoner: "none", model: null, baseUrl: null, sessionId });
    expect(await page.textContent("#runner-line")).toBe("Audio capture and answer engine are running.");

    writeFileSync(join(bridge.screenshots ?? "", "shot-1.png"), PIXEL);
    const answer = Array.from({ length: 70 }, (_, i) => `word${i + 1}`).join(" ");
    await postEvent({ type: "transcript", session_id: sessionId, speaker: "interviewer", text: "Tell me about a hard bug" });
    await postEvent({ type: "question", session_id: sessionId, speaker: "interviewer", text: "How would you shard it?" });
    await postEvent({ type: "suggestion", session_id: sessionId, speaker: "system", text: answer });
    await postEvent({ type: "transcript", session_id: sessionId, speaker: "candidate", text: "I traced it to a race" });
    await postEvent({ type: "screenshot", session_id: sessionId, speaker: "system", text: "shot", metadata: { url: "/api/v1/screenshots/shot-1.png" } });
    const other = await postEvent({ type: "transcript", session_id: "another-session", speaker: "candidate", text: "skip me" });

    await page.waitForFunction((n) => document.querySelectorAll("#transcript .bubble").length >= n, 5);
    await eventually(async () => polls.some((after) => after >= other.sequence), "a poll after the other session's event");
    const drawn = await bubbles();
    expect(drawn.map((bubble) => [bubble.style, bubble.text])).toEqual([
      ["system", "Session started: Acme — SRE"],
      ["interviewer", "Tell me about a hard bug"],
      ["question", "How would you shard it?"],
      ["suggestion", answer],
      ["candidate", "I traced it to a race"],
    ]);
    expect(drawn[1]?.header).toMatch(/^interviewer · \d\d:\d\d:\d\d$/);
    expect(drawn[3]?.header).toBe("Suggested answer");
    expect(await page.textContent("#live-caption")).toBe("candidate: I traced it to a race");
    await page.waitForFunction((text) => document.getElementById("answer")?.textContent === text, answer);
    await page.waitForFunction(() => (document.getElementById("screenshot") as HTMLImageElement | null)?.naturalWidth === 1);
    expect(await page.getAttribute("#screenshot", "src")).toBe(`${bridge.origin}/api/v1/screenshots/shot-1.png`);

    // A click and the space bar each flip a toggle; the bridge keeps both posts.
    await page.click('#permission-toggles input[data-permission="browser_read"]');
    await page.focus('#permission-toggles input[data-permission="screenshots"]');
    await page.keyboard.press("Space");
    const permissions = async () => (await bridgeEvents()).filter((event) => event["type"] === "permission");
    await eventually(async () => (await permissions()).length === 2, "two permission events");
    expect((await permissions()).map(({ type, session_id, speaker, text, metadata }) => ({ type, session_id, speaker, text, metadata }))).toEqual([
      { type: "permission", session_id: sessionId, speaker: "system", text: "browser_read:enabled", metadata: { enabled: true, permission: "browser_read" } },
      { type: "permission", session_id: sessionId, speaker: "system", text: "screenshots:enabled", metadata: { enabled: true, permission: "screenshots" } },
    ]);

    // Opening the room again leaves the running session's grants as they are.
    await page.click('[data-panel="live"] [data-open-view="overview"]');
    await openRoom("Platform loop");
    expect(await page.$$eval("#permission-toggles input:checked", (boxes) => boxes.map((box) => (box as HTMLInputElement).dataset["permission"]).sort())).toEqual(["browser_read", "screenshots"]);
    expect((await permissions()).length).toBe(2);
    expect((await bubbles()).length).toBe(5);

    await page.click("#session-button");
    await page.waitForFunction(() => document.getElementById("session-detail")?.textContent === "Session stopped; saved with its interview");
    expect(await page.textContent("#session-button")).toBe("Start session");
    expect((await settled("stop_runtime")).length).toBe(1);
    expect((await bubbles()).length).toBe(5);
  });

  it("keeps the answer engine across a reload, and previews and switches the candidate context per interview", async () => {
    const { id } = await seedInterview({ notes: "Ask about on-call" });
    await startPage();
    await open();
    await settled("get_live_settings");
    // The runtime form as the user changes it, one field at a time.
    await page.evaluate(() => {
      for (const [id, value] of [
        ["runtime-reasoner", "openai"],
        ["runtime-model", "gpt-x"],
        ["runtime-base-url", "http://127.0.0.1:8089/v1"],
        ["runtime-first-words", "90"],
      ] as const) {
        const field = document.getElementById(id) as HTMLInputElement | HTMLSelectElement;
        field.value = value;
        field.dispatchEvent(new Event("change"));
      }
    });
    await settled("save_live_settings", 4);
    const whisperModel = await page.inputValue("#runtime-whisper");
    expect((await callsOf("save_live_settings")).at(-1)?.args).toEqual({ settings: { reasoner: "openai", model: "gpt-x", baseUrl: "http://127.0.0.1:8089/v1", whisperModel, firstWordsSeconds: 90 } });

    // A new page over the same desktop: the form is as the user left it.
    await open();
    await settled("get_live_settings");
    await page.waitForFunction(() => (document.getElementById("runtime-model") as HTMLInputElement).value === "gpt-x");
    expect(await page.inputValue("#runtime-reasoner")).toBe("openai");
    expect(await page.inputValue("#runtime-base-url")).toBe("http://127.0.0.1:8089/v1");
    expect(await page.inputValue("#runtime-first-words")).toBe("90");

    await openRoom("Platform loop");
    await page.waitForFunction(() => document.getElementById("context-summary")?.textContent?.startsWith("Answers will use"));
    expect(await page.textContent("#context-summary")).toContain("from Interview: Acme — SRE.");
    expect(await page.textContent("#context-text")).toContain("Company: Acme\nRole: SRE\nStage: Technical\nNotes: Ask about on-call\n");
    expect(await page.isChecked("#context-enabled")).toBe(true);

    await page.click("#context-enabled");
    await page.waitForFunction(() => document.getElementById("context-summary")?.textContent?.startsWith("Off for this interview"));
    expect((await callsOf("set_candidate_context"))[0]?.args).toEqual({ interviewId: id, enabled: false });
    expect(await page.isVisible("#context-details")).toBe(false);

    // The session names its interview, whose switch the desktop reads.
    await startSession();
    expect((await callsOf("start_runtime"))[0]?.args["interviewId"]).toBe(id);
  });

  it("puts a toggle back and stops the runtime when the bridge is gone", async () => {
    await seedInterview();
    await startPage();
    await open();
    await openRoom("Platform loop");
    await bridge.stop();
    await page.waitForFunction(() => document.getElementById("bridge-status")?.textContent === "Offline");
    await page.click('#permission-toggles input[data-permission="browser_click"]');
    await waitForShownToast(page, "Bridge is not reachable", { match: "part", tone: "error" });
    expect(await page.isChecked('#permission-toggles input[data-permission="browser_click"]')).toBe(false);

    await page.click("#session-button");
    await page.waitForFunction(() => document.getElementById("session-detail")?.textContent === "Bridge is not reachable");
    expect(await page.textContent("#session-state")).toBe("Capture problem");
    expect(await page.textContent("#runner-line")).toBe("Bridge is not reachable.");
    await settled("stop_runtime");
    const order = (await calls()).map((call) => call.name).filter((name) => name === "start_runtime" || name === "stop_runtime");
    expect(order).toEqual(["start_runtime", "stop_runtime"]);
  });

  it("does not start without a capture, and turns a Screen Recording denial into its instruction", async () => {
    await seedInterview();
    await startPage();
    await open();
    await openRoom("Platform loop", "none");
    await page.click("#session-button");
    await page.waitForFunction(() => document.getElementById("session-detail")?.textContent === "Audio capture did not start");
    expect(await page.textContent("#live-alert")).toBe("Audio capture did not start. Open Device Runtime to review permissions and devices.");
    expect(await page.isHidden("#live-alert")).toBe(false);
    expect(await callsOf("stop_runtime")).toEqual([]);

    const instruction = "Screen Recording is not enabled for Tovrin Capture. Open Screen Recording, enable ‘Tovrin Capture’, then fully quit and reopen Tovrin.";
    await harness.failNext("start_runtime", 1, "macOS source-separated capture: Screen Recording permission denied");
    // The status read every 2 s puts the desktop's own status back on the
    // health rows, so they are read in the task that shows the failure.
    await page.evaluate((text) => {
      const detail = document.getElementById("session-detail") as HTMLElement;
      new MutationObserver((_, observer) => {
        if (detail.textContent !== text) return;
        observer.disconnect();
        (window as unknown as { __failureShown: string[] }).__failureShown = ["live-alert", "health-capture", "runtime-message"].map((id) => document.getElementById(id)?.textContent ?? "");
      }).observe(detail, { childList: true, characterData: true, subtree: true });
    }, instruction);
    await page.click("#session-button");
    const shown = await page.waitForFunction(() => (window as unknown as { __failureShown?: string[] }).__failureShown);
    expect(await shown.jsonValue()).toEqual([instruction, "Failed", `Could not start runtime: ${instruction}`]);
    await waitForShownToast(page, `Runtime could not start: ${instruction}`, { match: "part", tone: "error" });
  });

  it("refuses Private View with the desktop's reasons and never shows protection it did not get", async () => {
    await seedInterview();
    await startPage();
    await open();
    await page.click('.nav-item[data-view="private"]');
    expect(await page.isChecked("#private-protection")).toBe(false);
    await page.click("#private-toggle");
    await waitForShownToast(page, "Private View requires an interview marked as assistance permitted", { match: "part", tone: "error" });
    await openRoom("Platform loop");
    await page.click('.nav-item[data-view="private"]');
    await page.click("#private-toggle");
    await waitForShownToast(page, "Capture protection is not available on Linux; Private View cannot be turned on", { match: "part", tone: "error" });
    expect(await page.textContent("#private-message")).toBe("Capture protection is not available on Linux; Private View cannot be turned on");
    expect(await page.textContent("#private-state")).toBe("Off");
    expect(await page.isChecked("#private-protection")).toBe(false);
    expect(await page.isHidden("#macos-permissions")).toBe(true);
  });
});

describe.skipIf(!READY)("settings, help and the assistant", () => {
  it("saves the settings with one alias and walks the migration card through its phases", async () => {
    const status = { migrationId: "m-1", workspaceId: "6f9619ff-8b86-4011-b42d-00c04fc964ff", recordCount: 3, pendingEnvelopes: 3, createdAt: "2027-01-01T00:00:00Z" };
    await harness.script("get_managed_migration_status", null, true);
    await startPage();
    await open();
    await page.click("#profile-button");
    await page.click("text=Profile & identity");
    await page.waitForSelector("#migration-badge >> text=local only");
    expect(await page.textContent("#migration-line")).toBe("No managed migration has been prepared on this device.");
    expect(await page.isHidden("#migration-upload")).toBe(true);
    expect(await page.isHidden("#migration-rollback")).toBe(true);

    await page.fill("#settings-name", "Ada Lovelace");
    await page.fill("#settings-email", "ada@example.com");
    await page.fill("#settings-alias-2", "ada.alias@example.com");
    await page.click("#settings-submit");
    await waitForShownToast(page, "Settings saved", { match: "part" });
    const [save] = await callsOf("save_settings");
    expect(save?.args).toEqual({ input: { profileName: "Ada Lovelace", primaryEmail: "ada@example.com", emailAliases: ["ada.alias@example.com"], telemetryEnabled: false } });
    expect(await page.inputValue("#settings-alias-1")).toBe("ada.alias@example.com");

    await page.fill("#migration-workspace", "6f9619ff-8b86-6011-b42d-00c04fc964ff");
    await page.click("#migration-prepare");
    await waitForShownToast(page, "Enter the verified workspace UUID from managed enrollment", { match: "part", tone: "error" });
    expect(await page.isHidden("#confirm-dialog")).toBe(true);
    expect(await callsOf("prepare_managed_migration")).toEqual([]);

    await harness.script("prepare_managed_migration", { ...status, phase: "local_export_verified" });
    await harness.script("get_managed_migration_status", { ...status, phase: "local_export_verified" }, true);
    await page.fill("#migration-workspace", ` ${status.workspaceId.toUpperCase()} `);
    await page.click("#migration-prepare");
    await page.click("#confirm-accept");
    await waitForShownToast(page, "Verified 3 encrypted migration records", { match: "part" });
    expect((await callsOf("prepare_managed_migration"))[0]?.args).toEqual({ workspaceId: status.workspaceId.toUpperCase() });
    expect(await page.textContent("#migration-badge")).toBe("local export verified");
    expect(await page.getAttribute("#migration-badge", "class")).toBe("badge connected");
    // No managed connector yet: no upload.
    expect(await page.isHidden("#migration-upload")).toBe(true);
    expect(await page.isHidden("#migration-rollback")).toBe(false);

    const managed = await seedConnector("tovrin-cloud", "managed", "https://managed.example");
    await page.reload();
    await waitForWorkspace(page);
    await page.click("#profile-button");
    await page.click("text=Privacy & diagnostics");
    await page.waitForSelector("#migration-upload:not([hidden])");
    expect(await page.getAttribute("#migration-upload", "title")).toBe("Upload through the verified managed workspace connector");
    await harness.script("upload_managed_migration", { ...status, phase: "cloud_roundtrip_verified", pendingEnvelopes: 0 });
    await harness.script("get_managed_migration_status", { ...status, phase: "cloud_roundtrip_verified", pendingEnvelopes: 0 }, true);
    await page.click("#migration-upload");
    expect(await page.textContent("#confirm-message")).toBe("Upload 3 encrypted envelopes to the verified managed workspace and read them back for comparison?");
    await page.click("#confirm-accept");
    await waitForShownToast(page, "Managed migration ciphertext round trip verified", { match: "part" });
    expect((await callsOf("upload_managed_migration"))[0]?.args).toEqual({ migrationId: "m-1", baseUrl: "https://managed.example", connectorId: managed.id });
    expect(await page.textContent("#migration-badge")).toBe("cloud roundtrip verified");
    expect(await page.isHidden("#migration-upload")).toBe(true);

    await harness.script("rollback_managed_migration", { ...status, phase: "rolled_back" });
    await harness.script("get_managed_migration_status", { ...status, phase: "rolled_back" }, true);
    await page.click("#migration-rollback");
    await page.click("#confirm-accept");
    await waitForShownToast(page, "Managed migration preparation rolled back; snapshot preserved", { match: "part" });
    expect(await page.textContent("#migration-badge")).toBe("rolled back");
    expect(await page.isHidden("#migration-rollback")).toBe(true);

    await harness.refuse("rollback_managed_migration", "snapshot folder is missing");
    await harness.script("get_managed_migration_status", { ...status, phase: "prepared" }, true);
    await page.reload();
    await waitForWorkspace(page);
    await page.click("#profile-button");
    await page.click("text=Profile & identity");
    await page.waitForSelector("#migration-badge >> text=prepared");
    await page.click("#migration-rollback");
    await page.click("#confirm-accept");
    await waitForShownToast(page, "Rollback failed: snapshot folder is missing", { match: "part", tone: "error" });
  });

  it("finds help articles and keeps a ticket locally without a managed connector, undelivered when delivery fails", async () => {
    await startPage();
    await open();
    await page.click("#help-button");
    await page.fill("#help-search", "sQLite");
    expect(await page.$$eval("#faq-list summary", (nodes) => nodes.map((node) => node.textContent))).toEqual(["Where is my data?"]);
    await page.fill("#help-search", "nothing like this");
    expect(await page.textContent("#faq-list")).toBe("No matching help article. Create a support ticket below.");

    await page.selectOption("#support-topic", "Bug report");
    await page.fill("#support-message", `The export hung ${INJECTION}`);
    await page.click("#support-submit");
    await waitForShownToast(page, "Support ticket saved locally", { match: "part", tone: "warning" });
    const [saved] = await callsOf("save_record");
    const savedId = (saved?.answer as { id: string }).id;
    expect(await page.textContent("#support-result")).toBe(`Ticket ${savedId.slice(0, 8).toUpperCase()} saved locally. Connect and verify Tovrin managed workspace to deliver it.`);
    expect(saved?.args["input"]).toMatchObject({
      kind: "support_ticket",
      title: "Bug report",
      status: "open",
      notes: `The export hung ${INJECTION}`,
      metadata: { deliveryState: "local-only", category: "product", createdFrom: "help" },
    });
    expect(await page.inputValue("#support-message")).toBe("");
    await page.keyboard.press("Escape");
    expect(await page.isHidden("#help-dialog")).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("help-button");

    const managed = await seedConnector("tovrin-cloud", "managed", "https://managed.example");
    await page.reload();
    await waitForWorkspace(page);
    await harness.failNext("submit_managed_support_ticket", 1, "managed session is not signed in");
    await page.click("#help-button");
    expect(await page.textContent("#support-result")).toBe("");
    await page.selectOption("#support-topic", "Billing & license");
    await page.fill("#support-message", "Charged twice this month");
    await page.click("#support-submit");
    await page.waitForFunction(() =>
      /^Ticket [0-9A-F]{8} is kept locally, but it could not be delivered: managed session is not signed in$/.test(document.getElementById("support-result")?.textContent ?? ""),
    );
    const [submit] = await callsOf("submit_managed_support_ticket");
    expect(submit?.args).toEqual({ baseUrl: "https://managed.example", connectorId: managed.id, category: "billing", subject: "Billing & license", message: "Charged twice this month" });
    const tickets = (await harness.invoke("list_records", { kind: "support_ticket" })) as Array<{ title: string; status: string; metadata: Record<string, unknown> }>;
    expect(tickets.map((ticket) => [ticket.title, ticket.status, ticket.metadata["deliveryState"]]).sort()).toEqual([
      ["Billing & license", "open", "local-only"],
      ["Bug report", "open", "local-only"],
    ]);
    expect(await page.isEnabled("#support-submit")).toBe(true);
  });

  it("asks for a provider first, then shows the answer with up to three allowed actions", async () => {
    await startPage();
    await open();
    await page.click("#assistant-button");
    expect(await page.$$eval("#assistant-connector option", (nodes) => nodes.map((node) => node.textContent))).toEqual(["Connect an AI provider first"]);
    await page.fill("#assistant-question", "What next?");
    await page.click("#assistant-submit");
    await waitForShownToast(page, "Connect and enable an AI provider first", { match: "part", tone: "warning" });
    expect(await page.isHidden("#assistant-drawer")).toBe(true);
    expect(await page.getAttribute('.product-tab[data-product="apply"]', "aria-selected")).toBe("true");
    expect(await callsOf("ask_career_ai")).toEqual([]);

    const codex = await seedConnector("codex", "cli");
    await page.reload();
    await waitForWorkspace(page);
    await harness.script("ask_career_ai", { answer: "Nothing pressing today.", actions: [] });
    await harness.script("ask_career_ai", {
      answer: "Follow up with Acme.",
      actions: [
        { type: "open", target: "reports", label: "Open reports" },
        { type: "open", target: "settings", label: "Not offered" },
        { type: "sync", target: "career", label: "Sync now" },
        { type: "open", target: "interview", label: "Interviews" },
      ],
    });
    await page.click("#assistant-button");
    expect(await page.inputValue("#assistant-connector")).toBe(codex.id);
    await page.fill("#assistant-question", "  Anything due?  ");
    // Enter asks.
    await page.press("#assistant-question", "Enter");
    await page.waitForSelector("#assistant-messages >> text=Nothing pressing today.");
    expect(await page.locator("#assistant-messages .assistant-actions").count()).toBe(0);
    expect((await callsOf("ask_career_ai"))[0]?.args).toEqual({ connectorId: codex.id, question: "Anything due?" });

    await page.fill("#assistant-question", "And then?");
    await page.click("#assistant-submit");
    await page.waitForSelector("#assistant-messages >> text=Follow up with Acme.");
    expect(await page.locator("#assistant-messages .assistant-actions button").allTextContents()).toEqual(["Open reports", "Sync now", "Interviews"]);
    await page.click("#assistant-messages button:text('Open reports')");
    expect(await page.isHidden("#assistant-drawer")).toBe(true);
    expect(await page.getAttribute('.nav-item[data-view="reports"]', "aria-current")).toBe("page");

    await harness.refuse("ask_career_ai", "codex is not signed in");
    await page.click("#assistant-button");
    await page.fill("#assistant-question", "Once more");
    await page.click("#assistant-submit");
    await page.waitForSelector("#assistant-messages .message.error >> text=Assistant unavailable: codex is not signed in");
    await page.keyboard.press("Escape");
    expect(await page.isHidden("#assistant-drawer")).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("assistant-button");
  });

  it("shows every outside text as text: interviews, events, runner, alert, assistant, ticket and display name", async () => {
    await seedInterview({ title: INJECTION, company: `<b>Acme</b>`, role: `<svg onload=window.__pwned=2>`, notes: INJECTION });
    await seedConnector("codex", "cli");
    await harness.script("ask_career_ai", { answer: INJECTION, actions: [{ type: "open", target: "reports", label: `<b onclick=window.__pwned=3>x</b>` }] });
    await harness.invoke("save_settings", { input: { profileName: INJECTION, primaryEmail: "", emailAliases: [], telemetryEnabled: false } });
    await startPage();
    await open();
    expect(await page.textContent("#profile-name")).toBe(INJECTION);
    await openRoom(INJECTION);
    expect(await page.textContent("#live-title")).toBe(INJECTION);
    const sessionId = await startSession();
    await postEvent({ type: "transcript", session_id: sessionId, speaker: "interviewer", text: INJECTION });
    await postEvent({ type: "runner_status", session_id: sessionId, speaker: "system", text: `<b>${INJECTION}</b>`, metadata: { warning: true } });
    await page.waitForFunction(() => document.getElementById("runner-line")?.textContent?.startsWith("<b>"));
    expect(await page.textContent("#live-alert")).toBe(`<b>${INJECTION}</b>`);
    expect((await bubbles()).map((bubble) => bubble.text)).toContain(INJECTION);

    await page.click("#assistant-button");
    await page.fill("#assistant-question", INJECTION);
    await page.click("#assistant-submit");
    await page.waitForSelector("#assistant-messages .assistant-actions button");
    expect(await page.textContent("#assistant-messages .assistant-actions button")).toBe(`<b onclick=window.__pwned=3>x</b>`);
    await page.keyboard.press("Escape");

    await page.click("#help-button");
    await page.fill("#support-message", INJECTION);
    await page.click("#support-submit");
    await waitForShownToast(page, "Support ticket saved locally", { match: "part", tone: "warning" });
    await page.keyboard.press("Escape");

    await page.click('.nav-item[data-view="schedule"]');
    expect(await page.textContent("#schedule-list .interview-row .record-title")).toBe(INJECTION);
    expect(await page.locator("img:not(#screenshot), svg, b, body script:not([src])").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  });

  it("keeps the dialogs to the keyboard: Escape closes and gives the focus back", async () => {
    await startPage();
    await open();
    await page.focus('[data-panel="overview"] [data-add-interview]');
    await page.keyboard.press("Enter");
    await page.waitForSelector("#interview-dialog[open]");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#interview-dialog", { state: "hidden" });
    expect(await page.evaluate(() => document.activeElement?.hasAttribute("data-add-interview"))).toBe(true);
  });
});

describe.skipIf(!BRIDGE)("browser mode", () => {
  it("cannot start a session or save anything without the desktop", async () => {
    if (!READY) return;
    await startPage(false);
    await page.goto(bridge.origin + "/");
    await waitForWorkspace(page);
    expect(await page.getAttribute("#app", "data-mode")).toBe("browser");
    await page.click('.nav-item[data-view="live"]');
    await page.click("#session-button");
    await page.waitForFunction(() => document.getElementById("session-detail")?.textContent === "Desktop runtime is unavailable");
    expect(await page.textContent("#live-alert")).toBe("Desktop runtime is unavailable");
    expect(await page.$$eval("#permission-toggles input", (boxes) => boxes.every((box) => (box as HTMLInputElement).disabled))).toBe(true);
    expect(await page.isDisabled("#private-toggle")).toBe(true);

    await page.click('[data-panel="live"] [data-open-view="overview"]');
    await page.click('[data-panel="overview"] [data-add-interview]');
    expect(await page.textContent("#interview-error")).toBe("Secure saving is available in the Tovrin desktop app.");
    expect(await page.isDisabled("#interview-submit")).toBe(true);
    await page.keyboard.press("Escape");
    await page.click("#help-button");
    await page.fill("#support-message", "It does not save here");
    await page.click("#support-submit");
    expect(await page.textContent("#support-result")).toBe("");
  });
});

/** The kept record of a session, read from the workspace as the desktop answers it. */
async function keptSession(sessionId: string): Promise<{ session: Record<string, unknown>; events: Array<Record<string, unknown>> }> {
  return (await harness.invoke("read_interview_session", { sessionId })) as { session: Record<string, unknown>; events: Array<Record<string, unknown>> };
}

/** Where the room's parts are, and whether each lies whole inside the window and under no toast. */
async function roomInView(): Promise<{ answer: boolean; lastLines: boolean[]; mainScrolled: number; covered: string[] }> {
  return page.evaluate(() => {
    const inWindow = (box: DOMRect) => box.top >= 0 && box.left >= 0 && box.bottom <= window.innerHeight && box.right <= window.innerWidth && box.height > 0;
    const within = (box: DOMRect, outer: DOMRect) => box.top >= outer.top - 1 && box.bottom <= outer.bottom + 1;
    const overlaps = (a: DOMRect, b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const answer = document.querySelector(".answer-card")!.getBoundingClientRect();
    const transcript = document.getElementById("transcript")!.getBoundingClientRect();
    // The lines drawn: the answer the panel shows has no bubble of its own then.
    const bubbles = Array.from(document.querySelectorAll("#transcript .bubble"))
      .filter((bubble) => bubble.checkVisibility())
      .slice(-4);
    const lastLines = bubbles.map((bubble) => {
      const box = bubble.getBoundingClientRect();
      return inWindow(box) && within(box, transcript);
    });
    const toasts = Array.from(document.querySelectorAll("#toasts .toast")).map((toast) => toast.getBoundingClientRect());
    const covered: string[] = [];
    for (const toast of toasts) {
      if (overlaps(toast, answer)) covered.push("answer");
      bubbles.forEach((bubble, index) => {
        if (overlaps(toast, bubble.getBoundingClientRect())) covered.push(`line ${index + 1} of the last four`);
      });
    }
    return { answer: inWindow(answer), lastLines, mainScrolled: document.querySelector(".main")!.scrollTop, covered };
  });
}

/**
 * Scrolls the conversation as a user would (after a click on "New lines" in
 * the same frame, if asked) and answers where it stands two frames later, once
 * the scroll event and whatever the room does about it have run.
 */
async function scrollTranscript(top: number, options: { afterNewLines?: boolean } = {}): Promise<number> {
  return page.$eval(
    "#transcript",
    (transcript, { top, afterNewLines }) =>
      new Promise<number>((resolve) => {
        if (afterNewLines) document.getElementById("transcript-new-lines")!.click();
        transcript.scrollTop = top;
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(transcript.scrollTop)));
      }),
    { top, afterNewLines: options.afterNewLines ?? false },
  );
}

/** What the answer panel shows: the question above the answer, each whole in the window, and whether it says there is more. */
async function answerInView(): Promise<{ question: string; questionWhole: boolean; answerWhole: boolean; more: boolean; answerTop: number }> {
  return page.evaluate(() => {
    const whole = (element: HTMLElement) => {
      const box = element.getBoundingClientRect();
      return element.checkVisibility() && box.top >= 0 && box.bottom <= window.innerHeight && box.left >= 0 && box.right <= window.innerWidth;
    };
    const question = document.getElementById("answer-question")!;
    const answer = document.getElementById("answer")!;
    return {
      question: question.checkVisibility() ? (question.textContent ?? "") : "",
      questionWhole: whole(question) && question.getBoundingClientRect().bottom <= answer.getBoundingClientRect().top,
      answerWhole: whole(answer) && answer.scrollHeight <= answer.clientHeight + 1,
      more: document.getElementById("answer-more")!.checkVisibility(),
      answerTop: answer.scrollTop,
    };
  });
}

/** An answer of `count` words as a reasoner writes one: sentences of ordinary words. */
function spokenAnswer(count: number): string {
  const words = (
    "I would shard by tenant, because almost every query in this system is scoped to one customer and the largest tenants still fit on a single node. " +
    "A directory service in front maps each tenant to its shard, so moving one is a copy, a short write freeze and a pointer flip rather than a global migration. " +
    "Cross-tenant reports read a separate analytics store fed by change streams. The risks are hot tenants and uneven growth, so I would watch per-shard load, " +
    "keep headroom and split a tenant only when it outgrows a node. In my last role we did this for a billing platform with eight shards at the start."
  ).split(" ");
  return Array.from({ length: count }, (_, i) => words[i % words.length]).join(" ");
}

describe.skipIf(!READY)("the room during a session", () => {
  it.each([
    [720, 760],
    [1000, 760],
    [1180, 760],
    [1920, 1080],
  ])("at %i×%i shows the whole newest answer under its question and the newest lines, follows the end only from the end, and shows one toast per start", async (width, height) => {
    await seedInterview({ title: "A long interview title that would take several lines in the room's heading at this width" });
    await startPage(true, { width, height });
    await open();
    await openRoom("A long interview title");
    const sessionId = await startSession();
    for (let n = 1; n <= 14; n += 1) await postEvent({ type: "transcript", session_id: sessionId, speaker: n % 2 ? "interviewer" : "candidate", text: `Line ${n} of the conversation` });
    const asked = "How would you shard the accounts database as the customer base grows ten times over the next two years?";
    const question = (await postEvent({ type: "question", session_id: sessionId, speaker: "interviewer", text: asked })) as unknown as { id: string };
    const long = spokenAnswer(170);
    for (const words of [40, 110])
      await postEvent({ type: "suggestion", session_id: sessionId, speaker: "system", text: spokenAnswer(words), metadata: { partial: true, question_event_id: question.id } });
    await postEvent({ type: "suggestion", session_id: sessionId, speaker: "system", text: long, metadata: { question_event_id: question.id } });
    await page.waitForFunction((text) => document.getElementById("answer")?.textContent === text, long);
    await page.waitForFunction(() => {
      const transcript = document.getElementById("transcript")!;
      return transcript.scrollHeight - transcript.scrollTop - transcript.clientHeight < 24;
    });
    // The banner, the caption and the answer's own bubble stepped aside for it, the sidebar to a rail of its icons.
    expect(await page.$$eval("#surface-banner, #live-caption, #transcript .bubble.suggestion", (parts) => parts.filter((part) => part.checkVisibility()).length)).toBe(0);
    expect(await page.$eval(".sidebar", (sidebar) => sidebar.getBoundingClientRect().width)).toBeLessThanOrEqual(64);
    expect(await answerInView()).toEqual({ question: asked, questionWhole: true, answerWhole: true, more: false, answerTop: 0 });
    const shown = await roomInView();
    expect(shown).toMatchObject({ answer: true, mainScrolled: 0, covered: [] });
    expect(shown.lastLines.at(-1)).toBe(true);
    expect((await shownToasts(page)).map((toast) => toast.text)).toEqual(["Live session started"]);

    // An answer longer than any panel: the panel says so and keeps its start in view as it grows.
    const next = (await postEvent({ type: "question", session_id: sessionId, speaker: "interviewer", text: "And the rebalancing?" })) as unknown as { id: string };
    await page.waitForFunction(() => document.getElementById("answer-question")?.textContent === "And the rebalancing?");
    // The earlier answer is no longer in the panel: its bubble is the record of it.
    expect(await page.$$eval("#transcript .bubble.suggestion", (parts) => parts.map((part) => part.checkVisibility()))).toEqual([true]);
    for (const words of [1500, 2200, 3000]) {
      await postEvent({ type: "suggestion", session_id: sessionId, speaker: "system", text: spokenAnswer(words), metadata: { partial: true, question_event_id: next.id } });
      await page.waitForFunction((n) => document.getElementById("answer")?.textContent?.split(" ").length === n, words);
      expect(await answerInView()).toMatchObject({ question: "And the rebalancing?", questionWhole: true, more: true, answerTop: 0 });
    }
    await page.$eval("#answer", (answer) => (answer.scrollTop = answer.scrollHeight));
    await page.waitForSelector("#answer-more", { state: "hidden" });

    // Scrolled back to read a question: new lines keep the place and say they came.
    expect(await scrollTranscript(0)).toBe(0);
    await postEvent({ type: "transcript", session_id: sessionId, speaker: "interviewer", text: "A line while reading back" });
    await page.waitForFunction(() => Array.from(document.querySelectorAll("#transcript .bubble-text")).some((line) => line.textContent === "A line while reading back"));
    await page.waitForSelector("#transcript-new-lines:not([hidden])");
    expect(await page.$eval("#transcript", (transcript) => transcript.scrollTop)).toBe(0);
    await page.click("#transcript-new-lines");
    await page.waitForSelector("#transcript-new-lines", { state: "hidden" });
    expect((await roomInView()).lastLines.at(-1)).toBe(true);
    // The button is gone; the focus is on the conversation it brought to its end.
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("transcript");

    // Back to reading in the very frame the room went to the end: one scroll
    // event stands for both moves, and the place the user chose is kept.
    expect(await scrollTranscript(0)).toBe(0);
    await postEvent({ type: "transcript", session_id: sessionId, speaker: "candidate", text: "A line before going back again" });
    await page.waitForSelector("#transcript-new-lines:not([hidden])");
    expect(await scrollTranscript(5, { afterNewLines: true })).toBe(5);
    await postEvent({ type: "transcript", session_id: sessionId, speaker: "interviewer", text: "A line while reading back again" });
    await page.waitForSelector("#transcript-new-lines:not([hidden])");
    expect(await page.$eval("#transcript", (transcript) => transcript.scrollTop)).toBe(5);

    await page.click("#session-button");
    await page.waitForFunction(() => document.getElementById("session-button")?.textContent === "Start session");
    expect((await shownToasts(page)).map((toast) => toast.text)).toEqual(["Live session started", "Live session stopped"]);
  });

  it("offers the smaller speech model a transcription that falls behind names, and switches to it without ending the session", async () => {
    await seedInterview();
    await startPage();
    await open();
    await openRoom("Platform loop");
    const sessionId = await startSession();
    const behind = "Transcription is 7 s behind the conversation: base.en, a smaller speech model, is installed; choose it in Device runtime";
    await postEvent({ type: "runner_status", session_id: sessionId, speaker: "system", text: behind, metadata: { warning: true, backlog_seconds: 7.2, smaller_model: "base.en" } });
    await page.waitForSelector("#model-offer:not([hidden])");
    expect(await page.textContent("#live-alert")).toBe(behind);
    expect(await page.textContent("#model-switch")).toBe("Switch to base.en");

    // The desktop checks the file is there: a refusal says why and keeps the offer.
    await page.click("#model-switch");
    await waitForShownToast(page, "Could not switch the speech model: Speech model base.en is not installed", { tone: "error" });
    expect(await page.isHidden("#model-offer")).toBe(false);

    const models = process.env["TOVRIN_MODELS_DIR"] ?? join(harness.dataDir ?? "", "models");
    mkdirSync(models, { recursive: true });
    writeFileSync(join(models, "ggml-base.en.bin"), "model");
    await page.click("#model-switch");
    await waitForShownToast(page, "Transcription continues with base.en");
    expect((await callsOf("switch_speech_model")).map((call) => call.args)).toEqual([{ model: "base.en" }, { model: "base.en" }]);
    expect(await page.isHidden("#model-offer")).toBe(true);
    expect(await page.isHidden("#live-alert")).toBe(true);
    expect(await page.textContent("#session-state")).toBe("Recording & assisting");
    expect(await callsOf("stop_runtime")).toEqual([]);

    // A warning without a model to switch to offers nothing; the session's end takes any offer away.
    await postEvent({
      type: "runner_status",
      session_id: sessionId,
      speaker: "system",
      text: "Transcription is 9 s behind the conversation: a smaller speech model would keep up",
      metadata: { warning: true },
    });
    await page.waitForFunction(() => document.getElementById("live-alert")?.textContent?.startsWith("Transcription is 9 s"));
    expect(await page.isHidden("#model-offer")).toBe(true);
    await postEvent({ type: "runner_status", session_id: sessionId, speaker: "system", text: behind, metadata: { warning: true, smaller_model: "tiny.en" } });
    await page.waitForSelector("#model-offer:not([hidden])");
    await page.click("#session-button");
    await page.waitForFunction(() => document.getElementById("session-button")?.textContent === "Start session");
    expect(await page.isHidden("#model-offer")).toBe(true);
  });

  it("offers to download the smaller model a transcription that falls behind names, shows the download in place, then switches to it", async () => {
    await seedInterview();
    await startPage();
    await open();
    await openRoom("Platform loop");
    const sessionId = await startSession();
    const behind = 'Transcription is 30 s behind the conversation: a smaller speech model would keep up; download base.en-q5_1 in Device runtime, "Speech models"';
    await postEvent({ type: "runner_status", session_id: sessionId, speaker: "system", text: behind, metadata: { warning: true, backlog_seconds: 30, download_model: "base.en-q5_1" } });
    await page.waitForSelector("#model-offer:not([hidden])");
    expect(await page.textContent("#live-alert")).toBe(behind);
    await page.waitForFunction(() => document.getElementById("model-switch")?.textContent === "Download base.en-q5_1");

    // A download that fails its check says why in place and offers to download again.
    modelHost.wrongBytes = true;
    await page.click("#model-switch");
    await page.waitForSelector("#model-offer.failed #model-offer-line:not([hidden])");
    const why = (await page.textContent("#model-offer-line")) ?? "";
    expect(why).toMatch(/^Speech model base\.en-q5_1 was not installed: .*; the download was removed$/);
    expect(await page.textContent("#model-switch")).toBe("Download base.en-q5_1");
    expect(await page.isVisible("#model-switch")).toBe(true);

    // Its progress, in place and on the Speech models card's own poll, until it is installed: then Switch.
    modelHost.wrongBytes = false;
    await page.click("#model-switch");
    await page.waitForFunction(() => document.getElementById("model-offer-line")?.textContent?.startsWith("base.en-q5_1: 131 KB of 262 KB"));
    expect(await page.isHidden("#model-switch")).toBe(true);
    expect(await page.isVisible("#model-offer-bar")).toBe(true);
    expect(await page.getAttribute("#model-offer-bar", "value")).toBe("0.5");
    expect(await page.$eval("#model-offer", (offer) => offer.classList.contains("failed"))).toBe(false);
    modelHost.release();
    await page.waitForFunction(() => document.getElementById("model-switch")?.textContent === "Switch to base.en-q5_1");
    expect(await page.textContent("#model-offer-line")).toBe("base.en-q5_1 is installed");
    expect(await page.isHidden("#model-offer-bar")).toBe(true);
    expect(existsSync(join(harness.dataDir ?? "", "models", "ggml-base.en-q5_1.bin"))).toBe(true);
    expect((await callsOf("download_speech_model")).map((call) => call.args)).toEqual([{ name: "base.en-q5_1" }, { name: "base.en-q5_1" }]);

    await page.click("#model-switch");
    await waitForShownToast(page, "Transcription continues with base.en-q5_1");
    expect((await callsOf("switch_speech_model")).map((call) => call.args)).toEqual([{ model: "base.en-q5_1" }]);
    expect(await page.isHidden("#model-offer")).toBe(true);
    expect(await page.textContent("#session-state")).toBe("Recording & assisting");
  });

  it("shows a growing answer as it arrives, a failed one with Retry, and ends the captions and the alert when they stop being true", async () => {
    await seedInterview();
    await startPage();
    const retries: Array<Record<string, unknown>> = [];
    // The bridge learns to take this event type with the reasoner that acts on it; the page's post is what is checked here.
    await context.route(`${bridge.origin}/api/v1/events`, async (route) => {
      const body = route.request().method() === "POST" ? (JSON.parse(route.request().postData() ?? "{}") as Record<string, unknown>) : {};
      if (body["type"] !== "answer_retry") return route.continue();
      retries.push(body);
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ sequence: 0 }) });
    });
    await open();
    await openRoom("Platform loop");
    const sessionId = await startSession();
    await postEvent({ type: "question", session_id: sessionId, speaker: "interviewer", text: "Why queues?" });
    const question = String((await bridgeEvents()).find((event) => event["type"] === "question")?.["id"]);
    await page.waitForFunction(() => document.getElementById("answer")?.textContent === "Preparing your answer…");
    expect(await page.textContent("#live-caption")).toBe("Question detected · preparing a concise answer…");

    // Each partial replaces the text at once; no bubble until the answer is whole.
    await postEvent({ type: "suggestion", session_id: sessionId, speaker: "system", text: "Queues absorb", metadata: { partial: true, question_event_id: question } });
    await page.waitForFunction(() => document.getElementById("answer")?.textContent === "Queues absorb");
    expect(await page.textContent("#live-caption")).toBe("Waiting for speech…");
    await postEvent({ type: "suggestion", session_id: sessionId, speaker: "system", text: "Queues absorb bursts", metadata: { partial: true, question_event_id: question } });
    await page.waitForFunction(() => document.getElementById("answer")?.textContent === "Queues absorb bursts");
    expect((await bubbles()).filter((bubble) => bubble.style === "suggestion")).toEqual([]);
    await postEvent({ type: "suggestion", session_id: sessionId, speaker: "system", text: "Queues absorb bursts and decouple teams.", metadata: { question_event_id: question } });
    await page.waitForFunction(() => document.getElementById("answer")?.textContent === "Queues absorb bursts and decouple teams.");

    // A failed answer: in the panel with Retry, the alert beside it; both end with the next answer.
    await postEvent({ type: "question", session_id: sessionId, speaker: "interviewer", text: "And backpressure?" });
    const second = String((await bridgeEvents()).filter((event) => event["type"] === "question")[1]?.["id"]);
    await postEvent({ type: "error", session_id: sessionId, speaker: "system", text: "Answer engine timed out", metadata: { question_event_id: second } });
    await page.waitForFunction(() => document.getElementById("answer")?.textContent === "The answer failed: Answer engine timed out");
    expect(await page.isVisible("#answer-retry")).toBe(true);
    expect(await page.textContent("#live-alert")).toBe("Answer engine timed out");
    expect(await page.textContent("#live-caption")).not.toBe("Question detected · preparing a concise answer…");
    expect(await page.textContent("#runner-line")).toBe("Answer engine timed out");
    await page.focus("#answer-retry");
    await page.keyboard.press("Enter");
    await eventually(async () => retries.length === 1, "the retry posted");
    expect(retries[0]).toEqual({ type: "answer_retry", session_id: sessionId, speaker: "system", text: "Retry answer", metadata: { question_event_id: second } });
    await page.waitForFunction(() => document.getElementById("answer")?.textContent === "Preparing your answer…");
    expect(await page.isHidden("#answer-retry")).toBe(true);
    expect(await page.isHidden("#live-alert")).toBe(true);
    // Retry is gone: the focus is on the answer it asked for, not on the page.
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("answer");
    await postEvent({ type: "error", session_id: sessionId, speaker: "system", text: "Answer engine timed out again", metadata: { question_event_id: second } });
    await page.waitForFunction(() => document.getElementById("live-alert")?.hidden === false);
    expect(await page.textContent("#runner-line")).toBe("Answer engine timed out again");
    await postEvent({ type: "suggestion", session_id: sessionId, speaker: "system", text: "Bound the queue.", metadata: { question_event_id: second } });
    await page.waitForFunction(() => document.getElementById("answer")?.textContent === "Bound the queue.");
    expect(await page.isHidden("#live-alert")).toBe(true);
    // The reasoner answers again: the Runner card no longer says it failed.
    expect(await page.textContent("#runner-line")).toBe("Audio capture and answer engine are running.");
    expect(await page.isHidden("#answer-retry")).toBe(true);

    // A question left waiting at the stop: nothing says an answer is coming any more.
    await postEvent({ type: "question", session_id: sessionId, speaker: "interviewer", text: "Last one?" });
    await page.waitForFunction(() => document.getElementById("answer")?.textContent === "Preparing your answer…");
    await page.click("#session-button");
    await page.waitForFunction(() => document.getElementById("session-button")?.textContent === "Start session");
    expect(await page.textContent("#answer")).toBe("Suggestions from a connected reasoner appear here.");
    expect(await page.textContent("#live-caption")).toBe("Waiting for speech…");
  });

  it("keeps the session with its interview as it arrives, reads it back after the stop, and clears only the screen", async () => {
    const interview = await seedInterview();
    await startPage();
    await open();
    await openRoom("Platform loop");
    const sessionId = await startSession();
    await postEvent({ type: "transcript", session_id: sessionId, speaker: "interviewer", text: "Tell me about the outage" });
    await postEvent({ type: "question", session_id: sessionId, speaker: "interviewer", text: "What went wrong?" });
    await postEvent({ type: "suggestion", session_id: sessionId, speaker: "system", text: "The queue", metadata: { partial: true } });
    await postEvent({ type: "suggestion", session_id: sessionId, speaker: "system", text: "The queue filled." });
    await postEvent({ type: "runner_status", session_id: sessionId, speaker: "system", text: "Runner ready" });
    const kept = ["transcript:Tell me about the outage", "question:What went wrong?", "suggestion:The queue filled."];
    const keptNow = async () => (await keptSession(sessionId)).events.map((event) => `${event["type"]}:${event["text"]}`);
    // Kept while the session runs, not only at its end: a desktop that dies keeps what came.
    await eventually(async () => (await keptNow()).length === 3, "the events kept during the session");
    expect(await keptNow()).toEqual(kept);

    await page.click("#transcript-clear");
    await page.waitForSelector("#transcript >> text=Cleared from the screen; the session stays saved with its interview.");
    expect(await keptNow()).toEqual(kept);

    await page.click("#session-button");
    await page.waitForFunction(() => document.getElementById("session-button")?.textContent === "Start session");
    await eventually(async () => (await keptSession(sessionId)).session["endedAt"] !== null, "the record ended");
    const listed = (await harness.invoke("list_interview_sessions", { interviewId: interview.id })) as Array<Record<string, unknown>>;
    expect(listed.map((saved) => [saved["id"], saved["title"], saved["eventCount"]])).toEqual([[sessionId, "Acme — SRE", 3]]);

    // Read back from the interview's room after the session, as text.
    await page.waitForSelector(`#saved-session-list [data-session-id="${sessionId}"]`);
    await page.click(`#saved-session-list [data-session-id="${sessionId}"] button:text("Read")`);
    await page.waitForSelector("#saved-session-view:not([hidden])");
    const text = await page.textContent("#saved-session-text");
    expect(
      text
        ?.split("\n")
        .slice(3, 6)
        .map((line) => line.replace(/^\[[^\]]+\] /, "")),
    ).toEqual(["interviewer: Tell me about the outage", "Question: What went wrong?", "Suggested answer: The queue filled."]);
  });

  it("does not offer Start while the device runtime runs without a session, and offers it again once it stops", async () => {
    await seedInterview();
    await startPage();
    await open();
    await openRoom("Platform loop");
    await page.click("#runtime-chip");
    await page.click("#runtime-start");
    await page.waitForFunction(() => document.getElementById("runtime-state")?.textContent === "Running");
    await page.click('.nav-item[data-view="schedule"]');
    await page.locator("#schedule-list .interview-row", { hasText: "Platform loop" }).locator("button", { hasText: "Open room" }).click();
    await page.waitForFunction(() => document.getElementById("session-detail")?.textContent === "The device runtime is running; stop it in Device runtime to start a session");
    expect(await page.isDisabled("#session-button")).toBe(true);

    await page.click("#runtime-chip");
    await page.click("#runtime-stop");
    await page.waitForFunction(() => document.getElementById("runtime-state")?.textContent === "Stopped");
    await page.click('.nav-item[data-view="schedule"]');
    await page.locator("#schedule-list .interview-row", { hasText: "Platform loop" }).locator("button", { hasText: "Open room" }).click();
    await page.waitForFunction(() => document.getElementById("session-detail")?.textContent === "Ready to start local capture");
    expect(await page.isDisabled("#session-button")).toBe(false);
  });

  it("puts the room back into the running session after a reload, and never stops or relabels it for another interview", async () => {
    await seedInterview();
    await seedInterview({ title: "Culture chat", company: "Beta", role: "PM", assistancePermitted: false });
    await seedInterview({ title: "Design loop", company: "Gamma", role: "Staff" });
    await startPage();
    await open();
    await openRoom("Platform loop");
    const sessionId = await startSession();
    await postEvent({ type: "transcript", session_id: sessionId, speaker: "interviewer", text: "Before the reload" });
    await page.waitForFunction(() => document.querySelectorAll("#transcript .bubble").length >= 2);

    await page.reload();
    await waitForWorkspace(page);
    await page.waitForSelector('[data-panel="live"]:not([hidden])');
    await page.waitForFunction(() => document.getElementById("session-button")?.textContent === "Stop session");
    expect(await page.textContent("#session-state")).toBe("Recording & assisting");
    expect(await page.textContent("#live-title")).toBe("Platform loop");
    await page.waitForFunction(() => Array.from(document.querySelectorAll("#transcript .bubble-text")).some((line) => line.textContent === "Before the reload"));
    await postEvent({ type: "transcript", session_id: sessionId, speaker: "candidate", text: "After the reload" });
    await page.waitForFunction(() => Array.from(document.querySelectorAll("#transcript .bubble-text")).some((line) => line.textContent === "After the reload"));
    expect(await callsOf("start_runtime")).toEqual([]);

    // Another interview, with and without permission: shown, the session untouched.
    for (const title of ["Culture chat", "Design loop"]) {
      await page.click('.nav-item[data-view="schedule"]');
      await page
        .locator("#schedule-list .interview-row", { hasText: title })
        .locator("button", { hasText: /^(Open room|View)$/ })
        .click();
      await page.waitForFunction((wanted) => document.getElementById("live-title")?.textContent === wanted, title);
      expect(await page.textContent("#other-interview-line")).toContain("“Platform loop” is running");
      expect(await page.isHidden("#session-button")).toBe(true);
    }
    expect(await callsOf("stop_runtime")).toEqual([]);
    expect((await bridgeEvents()).filter((event) => event["type"] === "session").map((event) => event["text"])).toEqual(["Session started: Acme — SRE"]);

    // The device runtime view asks before anything would end the session.
    await page.click("#runtime-chip");
    await page.click("#runtime-stop");
    await page.click("#confirm-cancel");
    expect(await callsOf("stop_runtime")).toEqual([]);

    await page.click('.nav-item[data-view="schedule"]');
    await page.locator("#schedule-list .interview-row", { hasText: "Culture chat" }).locator("button", { hasText: "View" }).click();
    await page.click("#return-to-session");
    await page.waitForFunction(() => document.getElementById("live-title")?.textContent === "Platform loop");
    expect(await page.isVisible("#session-button")).toBe(true);
    // The button is gone with the other interview: the focus is on the session's answer.
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("answer");
    await page.click("#session-button");
    await settled("stop_runtime");
    await eventually(async () => (await keptSession(sessionId)).events.map((event) => event["text"]).join("|") === "Before the reload|After the reload", "both lines kept once");
  });
  it("reads a session back after a reload without drawing any earlier question's answer on the way", async () => {
    await seedInterview();
    await startPage();
    await open();
    await openRoom("Platform loop");
    const sessionId = await startSession();
    // More than one batch of the bridge: the panel would show each batch's answer as it went.
    let last = "";
    for (let q = 1; q <= 12; q += 1) {
      for (let n = 1; n <= 10; n += 1) await postEvent({ type: "transcript", session_id: sessionId, speaker: n % 2 ? "interviewer" : "candidate", text: `Q${q} line ${n}` });
      const asked = (await postEvent({ type: "question", session_id: sessionId, speaker: "interviewer", text: `Question ${q}?` })) as unknown as { id: string };
      for (let part = 1; part <= 6; part += 1)
        await postEvent({ type: "suggestion", session_id: sessionId, speaker: "system", text: `Answer ${q}, part ${part}`, metadata: { partial: true, question_event_id: asked.id } });
      last = `Answer ${q}, whole`;
      await postEvent({ type: "suggestion", session_id: sessionId, speaker: "system", text: last, metadata: { question_event_id: asked.id } });
    }
    await page.waitForFunction((text) => document.getElementById("answer")?.textContent === text, last);
    const lines = (await bubbles()).length;

    // Every text the panel shows in a frame after the reload.
    await page.addInitScript(() => {
      const seen: string[] = [];
      Object.defineProperty(window, "__panel", { value: seen });
      const frame = () => {
        const text = document.getElementById("answer")?.textContent ?? "";
        if (seen.at(-1) !== text) seen.push(text);
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    await page.reload();
    await waitForWorkspace(page);
    await page.waitForFunction((text) => document.getElementById("answer")?.textContent === text, last);
    await page.waitForFunction((n) => document.querySelectorAll("#transcript .bubble").length >= n, lines);
    const shown = await page.evaluate(() => (window as unknown as { __panel: string[] }).__panel);
    expect(shown.filter((text) => text.startsWith("Answer ") && text !== last)).toEqual([]);
    expect(await page.textContent("#answer-question")).toBe("Question 12?");
    expect((await bubbles()).length).toBe(lines);
    expect(await page.textContent("#runner-line")).toBe("Audio capture and answer engine are running.");
  });
});

/** An OpenAI-compatible provider on loopback: the models list its check reads, and one chat completion per request. */
async function fakeProvider(answer: string): Promise<{ origin: string; requests: Array<{ path: string; authorization: string }>; close: () => Promise<void> }> {
  const requests: Array<{ path: string; authorization: string }> = [];
  const server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      requests.push({ path: request.url ?? "", authorization: request.headers.authorization ?? "" });
      if (request.headers.authorization !== "Bearer sk-first-session") return void response.writeHead(401, { "content-type": "application/json" }).end('{"error":{"message":"bad key"}}');
      if (request.method === "GET" && request.url === "/v1/models") {
        return void response.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify({ object: "list", data: [{ id: "small-model", object: "model" }] }));
      }
      if (request.method === "POST" && request.url === "/v1/chat/completions") {
        const body = { id: "c-1", object: "chat.completion", model: "small-model", choices: [{ index: 0, finish_reason: "stop", message: { role: "assistant", content: answer } }] };
        return void response.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(body));
      }
      response.writeHead(404).end();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    requests,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

/** The schedule row's room, the form left as the desktop and the connectors set it. */
async function openRoomAsIs(title: string): Promise<void> {
  await page.click('.nav-item[data-view="schedule"]');
  await page
    .locator("#schedule-list .interview-row", { hasText: title })
    .locator("button", { hasText: /^(Open room|View)$/ })
    .click();
  await page.waitForSelector('[data-panel="live"]:not([hidden])');
}

async function setField(id: string, value: string): Promise<void> {
  await page.evaluate(
    ([field, chosen]) => {
      const element = document.getElementById(field) as HTMLInputElement | HTMLSelectElement;
      element.value = chosen;
      element.dispatchEvent(new Event("change"));
    },
    [id, value] as const,
  );
}

async function reloadIntoSession(): Promise<void> {
  await page.reload();
  await waitForWorkspace(page);
  await page.waitForFunction(() => document.getElementById("session-detail")?.textContent === "Session resumed after a reload");
}

describe.skipIf(!READY)("the first session and reloads", () => {
  it.skipIf(!WORKER)("starts with one click once the one provider is connected, at its own address, and the provider answers", async () => {
    const provider = await fakeProvider("I would shard by tenant.");
    try {
      await seedInterview();
      // The answer comes from the real reasoner; capture and transcription stay stand-ins (no audio devices here).
      const worker = join(harness.dataDir ?? "", "sidecars", "tovrin-worker");
      writeFileSync(worker, `#!/bin/sh\n[ "$1" = reasoner ] && exec "${WORKER}" "$@"\nwhile kill -0 "$TOVRIN_OWNER_PID" 2>/dev/null; do sleep 0.2; done\n`);
      await startPage();
      await open();
      await settled("get_live_settings");
      await setField("runtime-capture", "ffmpeg");

      // Connected after the page opened, as a new user does it: saved with its key in the page, then checked.
      await page.click("#runtime-chip");
      await page.click("#runtime-connections");
      const card = page.locator('.connector-card[data-connector-type="openai"]');
      await card.getByRole("button", { name: "Connect", exact: true }).click();
      await page.waitForSelector("#record-dialog[open]");
      await page.fill("#record-reference", `${provider.origin}/v1`);
      await page.fill("#connector-model", "small-model");
      await page.fill("#connector-secret", "sk-first-session");
      await page.click("#record-submit");
      await page.waitForSelector("#record-dialog", { state: "hidden" });
      await card.getByRole("button", { name: "Recheck" }).click();
      await waitForShownToast(page, `Authenticated API check passed at ${provider.origin}/v1/models`);
      await page.waitForFunction((address) => (document.getElementById("runtime-base-url") as HTMLInputElement).value === address, `${provider.origin}/v1`);
      expect(await page.inputValue("#runtime-model")).toBe("small-model");
      expect(await page.isHidden("#runtime-key-missing")).toBe(true);

      await openRoomAsIs("Platform loop");
      await page.click("#session-button");
      await page.waitForFunction(() => document.getElementById("session-state")?.textContent === "Recording & assisting");
      const [start] = await callsOf("start_runtime");
      expect(start?.args["config"]).toMatchObject({ reasoner: "openai", model: "small-model", baseUrl: `${provider.origin}/v1` });
      expect(start && "error" in start).toBe(false);
      const sessionId = String((start?.args["config"] as Record<string, unknown>)["sessionId"]);

      // The reasoner answers only what reaches the bridge after it started; a
      // loaded machine can take seconds to bring it up after the session shows.
      await eventually(
        async () => (await bridgeEvents()).some((event) => event["type"] === "runner_status" && event["session_id"] === sessionId && event["text"] === "Reasoner ready: openai"),
        "the reasoner says it is ready",
      );
      await postEvent({ type: "transcript", session_id: sessionId, speaker: "interviewer", text: "How would you shard the queue?" });
      await page.waitForFunction(() => document.getElementById("answer")?.textContent === "I would shard by tenant.");
      expect(provider.requests.filter((request) => request.path === "/v1/chat/completions").map((request) => request.authorization)).toEqual(["Bearer sk-first-session"]);
      // Saved nowhere by the page: the engine still follows the connector.
      expect(await callsOf("save_live_settings")).toEqual([]);
    } finally {
      await provider.close();
    }
  });

  it("keeps the transcription model chosen, leaves the engine to the connector until one is chosen, and says at once when an address has no key", async () => {
    await seedConnector("openai", "api", "https://llm.example/v1");
    await startPage();
    await open();
    await settled("get_live_settings");
    await page.waitForFunction(() => (document.getElementById("runtime-base-url") as HTMLInputElement).value === "https://llm.example/v1");
    expect(await page.inputValue("#runtime-reasoner")).toBe("openai");
    // No key was stored for it: said in the form, before any Start.
    const noKey = (address: string) => `The answer engine has no API key for ${address}. Save the key under AI & data connections, then start again.`;
    await page.click("#runtime-chip");
    expect(await page.textContent("#runtime-key-missing")).toBe(noKey("https://llm.example/v1"));
    expect(await page.isVisible("#runtime-key-missing")).toBe(true);

    // The speech models' list is drawn first: the choice is one of its models.
    await page.waitForSelector("#runtime-whisper option[data-installed]", { state: "attached" });
    const other = await page.$eval(
      "#runtime-whisper",
      (select) =>
        Array.from((select as HTMLSelectElement).options)
          .map((option) => option.value)
          .find((value) => value !== (select as HTMLSelectElement).value) ?? "",
    );
    expect(other).not.toBe("");
    await setField("runtime-whisper", other);
    await settled("save_live_settings");
    expect((await callsOf("save_live_settings"))[0]?.args).toEqual({ settings: { reasoner: "", model: null, baseUrl: null, whisperModel: other, firstWordsSeconds: null } });

    // A new page over the same desktop: the model is the one chosen, the engine still the connector's.
    await open();
    await settled("get_live_settings");
    await page.waitForFunction((wanted) => (document.getElementById("runtime-whisper") as HTMLSelectElement).value === wanted, other);
    expect(await page.inputValue("#runtime-base-url")).toBe("https://llm.example/v1");

    await page.click("#runtime-chip");
    await setField("runtime-base-url", "https://elsewhere.example/v1");
    await settled("save_live_settings");
    expect((await callsOf("save_live_settings"))[0]?.args).toEqual({
      settings: { reasoner: "openai", model: "gpt-4.1-mini", baseUrl: "https://elsewhere.example/v1", whisperModel: other, firstWordsSeconds: null },
    });
    await page.waitForFunction((text) => document.getElementById("runtime-key-missing")?.textContent === text, noKey("https://elsewhere.example/v1"));
  });

  it("keeps the record, the warning and the context choice through a reload before the record began, mid-answer and while unsaved", async () => {
    const { id } = await seedInterview();
    await startPage();
    await open();
    await openRoom("Platform loop");
    await page.click("#context-enabled");
    await page.waitForFunction(() => document.getElementById("context-summary")?.textContent?.startsWith("Off for this interview"));
    await harness.failNext("begin_interview_session", 1, "database is locked");
    const sessionId = await startSession();
    expect((await callsOf("start_runtime"))[0]?.args["interviewId"]).toBe(id);
    await page.waitForFunction(() => document.getElementById("live-alert")?.textContent === "This session is not being saved: database is locked");
    await postEvent({ type: "transcript", session_id: sessionId, speaker: "interviewer", text: "Before the record began" });
    await page.waitForFunction(() => Array.from(document.querySelectorAll("#transcript .bubble-text")).some((line) => line.textContent === "Before the record began"));

    const roomAfterReload = async () => ({
      title: await page.textContent("#live-title"),
      contextOn: await page.isChecked("#context-enabled"),
      contextLocked: await page.isDisabled("#context-enabled"),
    });
    const ownRoom = { title: "Platform loop", contextOn: false, contextLocked: false };

    // Before the record began: the reload begins it, and what was said before is kept too.
    await reloadIntoSession();
    await eventually(async () => (await keptSession(sessionId)).events.some((event) => event["text"] === "Before the record began"), "the record begun after the reload");
    await page.waitForFunction(() => document.getElementById("context-summary")?.textContent?.startsWith("Off for this interview"));
    expect(await roomAfterReload()).toEqual(ownRoom);
    expect(await page.isHidden("#live-alert")).toBe(true);

    // Mid-answer: the answer goes on where it was, and is kept once.
    await postEvent({ type: "question", session_id: sessionId, speaker: "interviewer", text: "What broke?" });
    await postEvent({ type: "suggestion", session_id: sessionId, speaker: "system", text: "The cache", metadata: { partial: true } });
    await page.waitForFunction(() => document.getElementById("answer")?.textContent === "The cache");
    await reloadIntoSession();
    await postEvent({ type: "suggestion", session_id: sessionId, speaker: "system", text: "The cache expired at once." });
    await page.waitForFunction(() => document.getElementById("answer")?.textContent === "The cache expired at once.");
    await eventually(async () => (await keptSession(sessionId)).events.filter((event) => event["type"] === "suggestion").length === 1, "the final answer kept");
    expect((await keptSession(sessionId)).events.map((event) => `${event["type"]}:${event["text"]}`)).toEqual([
      "transcript:Before the record began",
      "question:What broke?",
      "suggestion:The cache expired at once.",
    ]);
    await page.waitForFunction(() => document.getElementById("context-summary")?.textContent?.startsWith("Off for this interview"));
    expect(await roomAfterReload()).toEqual(ownRoom);

    // Unsaved after the reload: the room keeps saying so, even past a runner line that ends other alerts.
    await harness.failNext("begin_interview_session", 1, "database is locked");
    await reloadIntoSession();
    await page.waitForFunction(() => document.getElementById("live-alert")?.textContent === "This session is not being saved: database is locked");
    await postEvent({ type: "runner_status", session_id: sessionId, speaker: "system", text: "Runner ready" });
    await page.waitForFunction(() => document.getElementById("runner-line")?.textContent === "Runner ready");
    expect(await page.textContent("#live-alert")).toBe("This session is not being saved: database is locked");
    expect(await page.isVisible("#live-alert")).toBe(true);
    await page.waitForFunction(() => document.getElementById("context-summary")?.textContent?.startsWith("Off for this interview"));
    expect(await roomAfterReload()).toEqual(ownRoom);

    // Stop, then Start in that room: the start names the interview, whose switch keeps its context out.
    await page.click("#session-button");
    await page.waitForFunction(() => document.getElementById("session-button")?.textContent === "Start session");
    expect(await page.isHidden("#live-alert")).toBe(true);
    // The capture is not kept across a reload: the stand-in's again, as audio devices do not exist here.
    await setField("runtime-capture", "ffmpeg");
    await page.click("#session-button");
    await page.waitForFunction(() => document.getElementById("session-state")?.textContent === "Recording & assisting");
    expect((await callsOf("start_runtime")).map((call) => call.args["interviewId"])).toEqual([id]);
  });

  it("lets the user choose the job behind the interview, says when none is linked, and names the resume a start sends", async () => {
    const folder = harness.dataDir ?? "";
    const resumes = ["resume-a.txt", "resume-b.txt"].map((name) => join(folder, name));
    writeFileSync(resumes[0] ?? "", "Led the payments migration.\n");
    writeFileSync(resumes[1] ?? "", "Ran the storage team.\n");
    const save = (input: Record<string, unknown>) =>
      harness.invoke("save_record", { input: { id: null, subtitle: "", status: "current", dueAt: null, tags: [], notes: "", enabled: true, ...input } }) as Promise<{ id: string }>;
    const built = buildProfileMetadata(
      { ...profileFormValues(null, null), fullName: "Ada Lovelace", primaryEmail: "ada@example.com", phone: "+44 20 1234", roleTargets: "SRE", resumePath: resumes[0] ?? "" },
      [],
      new Date(),
    );
    if ("error" in built) throw new Error(built.error);
    const profile = profileRecordInput(null, built.metadata);
    await harness.invoke("save_record", { input: { ...profile, metadata: { ...(profile.metadata as object), documentLibraryMigratedAt: "2026-01-01T00:00:00Z" } } });
    await save({ kind: "document", title: "Resume B", reference: resumes[1], metadata: { subtype: "file" } });
    const job = await save({
      kind: "application_target",
      title: "Acme",
      subtitle: "Site Reliability Engineer",
      reference: "https://jobs.example/1",
      metadata: { lane: "direct_ats" },
      notes: "Own the pager.",
    });
    const { id } = await seedInterview({ company: "Acme Corp", role: "SRE" });
    await startPage();
    await open();
    await openRoom("Platform loop");
    await page.waitForFunction(() => document.getElementById("context-summary")?.textContent?.includes("Interview: Acme Corp — SRE"));
    expect(await page.textContent("#context-summary")).toContain("No job posting is linked to this interview.");
    expect(await page.textContent("#context-summary")).toContain("Resume: resume-a.txt");
    expect(await page.inputValue("#context-job")).toBe("");

    await page.selectOption("#context-job", job.id);
    await page.waitForFunction(() => document.getElementById("context-summary")?.textContent?.includes("Job description: Acme — Site Reliability Engineer"));
    expect((await callsOf("set_interview_job"))[0]?.args).toEqual({ interviewId: id, jobId: job.id });
    expect(await page.textContent("#context-text")).toContain("Own the pager.");

    // Another resume made the default: the card names it at once, as the next start sends it.
    await page.click('.product-tab[data-product="apply"]');
    await page.click('#sidebar-nav [data-view="documents"]');
    await page.locator(".document-card", { hasText: "Resume B" }).locator("text=Use as default resume").click();
    await waitForShownToast(page, "Resume B is now the default resume");
    await page.click('.product-tab[data-product="interview"]');
    await page.click('#sidebar-nav [data-view="live"]');
    await page.waitForFunction(() => document.getElementById("context-summary")?.textContent?.includes("Resume: resume-b.txt"));
    expect(await page.textContent("#live-title")).toBe("Platform loop");

    // The choice is kept with the interview: a new page shows it, and None leaves the job out.
    await open();
    await openRoom("Platform loop");
    await page.waitForFunction((wanted) => (document.getElementById("context-job") as HTMLSelectElement).value === wanted, job.id);
    await page.selectOption("#context-job", "none");
    await page.waitForFunction(() => document.getElementById("context-summary")?.textContent?.includes("No job posting is linked to this interview."));
    expect((await callsOf("set_interview_job")).at(-1)?.args).toEqual({ interviewId: id, jobId: "" });
    expect(await page.textContent("#context-text")).not.toContain("Own the pager.");
  });
});
