import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { ANSWER_KEYS, COMMAND_NAMES } from "../src/commands";
import { findInvoke } from "../src/desktop";
import { filterActivity, activityKinds, activityActions } from "../src/logic/activity";
import { checkExternalUrl } from "../src/logic/external-url";
import { configForKind, isNativeView, isViewKey, markedProduct, moduleOfView, MODULES, PRODUCTS, productForControlView, productOf, searchDestination } from "../src/logic/navigation";
import { bridgeBase, pollStep, readEventBatch } from "../src/logic/poll";
import { SingleFlight } from "../src/logic/single-flight";
import { browserSurface, surfaceBanner, DESKTOP_FALLBACK } from "../src/logic/surface";
import { appliedTheme, normalizeTheme } from "../src/logic/theme";
import { randomUuid, uuidFromBytes } from "../src/logic/uuid";
import { telemetryProperties } from "../src/logic/telemetry";
import type { BridgeEvent } from "../src/types";

describe("command table", () => {
  // The desktop's table holds the list to the commands it serves (e2e/desktop/contract.e2e.ts).
  it("names each command once, and each answer key once", () => {
    expect(new Set(COMMAND_NAMES).size).toBe(COMMAND_NAMES.length);
    for (const [type, keys] of Object.entries(ANSWER_KEYS)) expect(new Set(keys).size, type).toBe(keys.length);
  });

  it("finds the desktop's command function only on the injected global", async () => {
    expect(findInvoke({})).toBeNull();
    expect(findInvoke({ __TOVRIN__: { invoke: "no" } })).toBeNull();
    const calls: unknown[] = [];
    const invoke = findInvoke({
      __TOVRIN__: Object.freeze({
        invoke: (name: string, args: unknown) => {
          calls.push([name, args]);
          if (name === "archive_record") throw "sync failure";
          return Promise.resolve("ok");
        },
      }),
    });
    expect(await invoke?.("list_records", { kind: "goal" })).toBe("ok");
    await expect(invoke?.("archive_record", { id: "x" })).rejects.toBe("sync failure");
    expect(calls).toEqual([
      ["list_records", { kind: "goal" }],
      ["archive_record", { id: "x" }],
    ]);
  });
});

describe("external links in a browser", () => {
  it.each([
    ["https://jobs.example.com/1", { ok: true, href: "https://jobs.example.com/1" }],
    ["  https://Jobs.Example.com/1 ", { ok: true, href: "https://jobs.example.com/1" }],
    ["http://jobs.example.com/1", { ok: false, message: "only authoritative HTTPS role URLs can be opened" }],
    ["javascript:alert(1)", { ok: false, message: "only authoritative HTTPS role URLs can be opened" }],
    ["file:///etc/passwd", { ok: false, message: "only authoritative HTTPS role URLs can be opened" }],
    ["not a url", { ok: false, message: "role URL is invalid" }],
    ["https://", { ok: false, message: "role URL is invalid" }],
    [`https://a.example/${"x".repeat(4096 - 18)}`, { ok: true, href: `https://a.example/${"x".repeat(4096 - 18)}` }],
    [`https://a.example/${"x".repeat(4096 - 17)}`, { ok: false, message: "role URL is too long" }],
    [`https://a.example/${"é".repeat(2040)}`, { ok: false, message: "role URL is too long" }],
  ])("%s", (url, expected) => {
    expect(checkExternalUrl(url)).toEqual(expected);
  });
});

describe("uuid", () => {
  it("sets the version and variant bits", () => {
    expect(uuidFromBytes(new Uint8Array(16).fill(0xff))).toBe("ffffffff-ffff-4fff-bfff-ffffffffffff");
    expect(uuidFromBytes(new Uint8Array(16))).toBe("00000000-0000-4000-8000-000000000000");
  });

  it("draws from getRandomValues", () => {
    let called = 0;
    const id = randomUuid({
      getRandomValues: <T extends ArrayBufferView | null>(array: T) => {
        called += 1;
        return array;
      },
    });
    expect(called).toBe(1);
    expect(id).toBe("00000000-0000-4000-8000-000000000000");
    expect(randomUuid()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});

function event(sequence: number, session = "default"): BridgeEvent {
  return { type: "transcript", session_id: session, speaker: "candidate", text: "t", occurred_at: "", metadata: {}, sequence };
}

describe("bridge poll step", () => {
  it("keeps this session's and default events and jumps to the latest sequence", () => {
    const step = pollStep(3, "s1", { events: [event(4, "s1"), event(5, "other"), event(6)], latest_sequence: 6 });
    expect(step.handle.map((e) => e.sequence)).toEqual([4, 6]);
    expect(step).toMatchObject({ sequence: 6, again: "later" });
  });

  it("never moves the sequence back while the bridge is ahead", () => {
    expect(pollStep(10, "default", { events: [], latest_sequence: 10 })).toMatchObject({ sequence: 10, again: "later" });
  });

  it("starts again from 0 when the bridge restarted", () => {
    expect(pollStep(50, "default", { events: [], latest_sequence: 3 })).toEqual({ handle: [], sequence: 0, again: "now" });
  });

  it("continues after a full batch instead of skipping to the latest", () => {
    const events = Array.from({ length: 200 }, (_, n) => event(n + 1));
    const step = pollStep(0, "default", { events, latest_sequence: 450 });
    expect(step).toMatchObject({ sequence: 200, again: "now" });
    expect(step.handle).toHaveLength(200);
  });

  it("continues after a batch the bridge cut short at its size", () => {
    const step = pollStep(0, "default", { events: [event(1), event(2), event(3)], latest_sequence: 9 });
    expect(step).toMatchObject({ sequence: 3, again: "now" });
    expect(step.handle).toHaveLength(3);
    // Nothing after it: the newest event is read, the poll waits.
    expect(pollStep(3, "default", { events: [event(4)], latest_sequence: 4 })).toMatchObject({ sequence: 4, again: "later" });
  });

  it("reads only well-formed batches", () => {
    expect(readEventBatch({ api_version: "1", events: [event(1)], latest_sequence: 1 })).not.toBeNull();
    expect(readEventBatch({ events: [], latest_sequence: -1 })).toBeNull();
    expect(readEventBatch({ events: [{ type: "x" }], latest_sequence: 1 })).toBeNull();
    expect(readEventBatch({ latest_sequence: 1 })).toBeNull();
    expect(readEventBatch("nope")).toBeNull();
  });

  it("talks to the fixed bridge address from the desktop's origin", () => {
    expect(bridgeBase("tovrin:", "tovrin://localhost")).toBe("http://127.0.0.1:18765");
    expect(bridgeBase("http:", "http://127.0.0.1:18765")).toBe("http://127.0.0.1:18765");
    expect(bridgeBase("http:", "http://localhost:4000")).toBe("http://localhost:4000");
  });
});

describe("single-flight loads", () => {
  it("runs a load asked for during a load once afterwards, in order", async () => {
    const started: string[] = [];
    const release: Array<() => void> = [];
    const flight = new SingleFlight<string, string>(
      (arg) =>
        new Promise<string>((resolve) => {
          started.push(arg);
          release.push(() => resolve(arg));
        }),
      (queued, next) => `${queued}+${next}`,
    );
    const first = flight.request("a");
    const second = flight.request("b");
    const third = flight.request("c");
    expect(second).toBe(third);
    expect(started).toEqual(["a"]);
    release[0]?.();
    expect(await first).toBe("a");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(started).toEqual(["a", "b+c"]);
    // A request made while the queued run is under way waits for yet another run.
    const fourth = flight.request("d");
    release[1]?.();
    expect(await second).toBe("b+c");
    await new Promise((resolve) => setTimeout(resolve, 0));
    release[2]?.();
    expect(await fourth).toBe("d");
    expect(started).toEqual(["a", "b+c", "d"]);
  });

  it("goes on after a failed run", async () => {
    let runs = 0;
    const flight = new SingleFlight<number, number>(async (n) => {
      runs += 1;
      if (n === 1) throw new Error("boom");
      return n;
    });
    const failing = flight.request(1);
    const next = flight.request(2);
    await expect(failing).rejects.toThrow("boom");
    expect(await next).toBe(2);
    expect(runs).toBe(2);
    expect(flight.busy).toBe(false);
  });

  it("never overlaps runs, even for requests made in the gap between two runs", async () => {
    let active = 0;
    let most = 0;
    const flight = new SingleFlight<number, number>(async (n) => {
      active += 1;
      most = Math.max(most, active);
      await new Promise((resolve) => setTimeout(resolve, 1));
      active -= 1;
      return n;
    });
    const all: Promise<number>[] = [];
    const inTheGap: Promise<number>[] = [];
    for (let n = 0; n < 5; n += 1) {
      all.push(flight.request(n).then((value) => (inTheGap.push(flight.request(n + 100)), value)));
    }
    await Promise.all(all);
    await Promise.all(inTheGap);
    expect(inTheGap).toHaveLength(5);
    expect(most).toBe(1);
  });
});

describe("navigation", () => {
  it("resolves products, native views, module settings and search destinations", () => {
    expect(productOf("nope").key).toBe("career");
    expect(productOf("interview").defaultView).toBe("overview");
    expect(isNativeView("overview", "interview")).toBe(true);
    expect(isNativeView("overview", "career")).toBe(false);
    expect(isNativeView("runtime", "career")).toBe(true);
    expect(configForKind("application_target").view).toBe("goals");
    expect(configForKind("document").view).toBe("documents");
    expect(MODULES.map((m) => m.statuses[0])).toEqual(["saved", "scheduled", "draft", "disconnected", "paused", "planned", "draft", "receipt_verified"]);
    expect(searchDestination("interview")).toEqual(["schedule", "interview"]);
    expect(searchDestination("application_target")).toEqual(["campaigns", "apply"]);
    expect(searchDestination("candidate_profile")).toEqual(["career", "career"]);
  });

  it("keeps one view key for a sidebar item, its module settings and its search results", () => {
    // The kinds whose records live in a view of their own open that view from a search result.
    for (const settings of MODULES) expect(moduleOfView(settings.view), settings.kind).toBe(settings);
    expect(searchDestination("application_receipt")[0]).toBe(moduleOfView("application-receipts")?.view);
    expect(searchDestination("application_batch")[0]).toBe(moduleOfView("campaigns")?.view);
    const sidebar = new Set(PRODUCTS.flatMap((product) => product.items.map((item) => item.view)));
    for (const settings of MODULES) expect(sidebar.has(settings.view), settings.view).toBe(true);
  });

  it.each([
    ["settings", "apply", "apply"],
    ["settings", "interview", "interview"],
    ["runtime", "career", "interview"],
    ["schedule", "apply", "interview"],
    ["connectors", "interview", "view"],
    ["favourites", "apply", "view"],
  ] as const)("opens %s from a control outside the sidebar while in %s: product %s", (view, current, product) => {
    expect(productForControlView(view, current)).toBe(product);
  });

  it.each([
    ["settings", "apply", null],
    ["settings", "interview", null],
    ["reports", "career", "career"],
    ["connectors", "interview", "interview"],
    ["runtime", "interview", "interview"],
  ] as const)("marks for %s shown in %s the product tab %s", (view, product, marked) => {
    // The settings belong to no product: no tab may look current beside them.
    expect(markedProduct(view, product)).toBe(marked);
  });

  it("names only known views in the page's markup", () => {
    // A misspelt key would open nothing: the page ignores keys it does not know.
    const markup = readFileSync(new URL("../index.html", import.meta.url), "utf8");
    const keys = [...markup.matchAll(/data-(?:open-view|view|panel)="([^"]*)"/g)].map((match) => match[1] as string);
    expect(keys.length).toBeGreaterThan(10);
    expect(keys.filter((key) => key !== "module" && !isViewKey(key))).toEqual([]);
    expect(isViewKey("applicationReceipt")).toBe(false);
  });
});

describe("themes and surfaces", () => {
  it.each([
    ["warm", false, "warm", "warm"],
    ["system", true, "system", "light"],
    ["system", false, "system", "dark"],
    ["sepia", true, "system", "light"],
    [null, false, "system", "dark"],
  ])("preference %j", (stored, prefersLight, preference, applied) => {
    const normal = normalizeTheme(stored);
    expect(normal).toBe(preference);
    expect(appliedTheme(normal, prefersLight)).toBe(applied);
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) Chrome/120", "web", "web"],
    ["Mozilla/5.0 (Linux; Android 14) Mobile", "mobile-web", "android"],
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)", "mobile-web", "ios"],
  ])("browser surface of %s", (agent, surface, os) => {
    const platform = browserSurface(agent);
    expect(platform).toMatchObject({ surface, os, localAutomation: false, managedSyncClient: true, remoteCommandController: true });
    expect(surfaceBanner(platform)).toMatchObject({ title: "Tracking & remote control", state: "Desktop required to execute", controllerOnly: true });
  });

  it("banners an automation computer", () => {
    expect(surfaceBanner({ ...DESKTOP_FALLBACK, os: "linux" })).toMatchObject({ title: "Automation computer", state: "linux · execution ready" });
  });
});

describe("activity filters", () => {
  const entries = [
    { id: "1", entityKind: "workspace_record", entityId: "a", action: "save", summary: "Saved Acme", occurredAt: "" },
    { id: "2", entityKind: "interview", entityId: "b", action: "archive", summary: "Archived call", occurredAt: "" },
    { id: "3", entityKind: "interview", entityId: "c", action: "save", summary: "Saved call", occurredAt: "" },
  ];
  it("matches summary, kind and action together and lists distinct choices", () => {
    expect(filterActivity(entries, { query: " INTERVIEW ", kind: "", action: "" }).map((e) => e.id)).toEqual(["2", "3"]);
    expect(filterActivity(entries, { query: "", kind: "interview", action: "save" }).map((e) => e.id)).toEqual(["3"]);
    expect(activityKinds(entries)).toEqual(["interview", "workspace_record"]);
    expect(activityActions(entries)).toEqual(["archive", "save"]);
  });
});

describe("telemetry properties", () => {
  it("keeps only null, text, finite numbers and booleans", () => {
    expect(telemetryProperties({ provider: "greenhouse", records: 3, ok: true, none: null, list: [1], nested: { a: 1 }, missing: undefined, nan: Number.NaN })).toEqual({
      provider: "greenhouse",
      records: 3,
      ok: true,
      none: null,
    });
  });
});
