import { describe, expect, it } from "vitest";
import { storedInterview, storedRecord } from "./fixtures";
import { runSearch, searchItems, searchScore, searchSummary, kindBadge, normalizeQuery, type SearchRequest } from "../src/logic/search";
import { emptyRecordLists } from "../src/logic/records";
import type { Interview, WorkspaceRecord } from "../src/types";

let serial = 0;
function record(kind: string, title: string, extra: Partial<WorkspaceRecord> = {}): WorkspaceRecord {
  serial += 1;
  return storedRecord(kind, `r${serial}`, { title, subtitle: "", status: "saved", reference: "", ...extra });
}

function interview(title: string, extra: Partial<Interview> = {}): Interview {
  return storedInterview({ id: `i-${title}`, title, company: "Acme", role: "Engineer", startsAt: "2026-03-01T10:00:00Z", updatedAt: "2026-01-02T00:00:00Z", ...extra });
}

const everything: SearchRequest = { query: "", type: "all", favouritesOnly: false, order: "relevance" };

describe("search score", () => {
  it.each([
    ["equal title", { title: "Acme", searchText: "acme" }, "acme", 100],
    ["title prefix", { title: "Acme Robotics", searchText: "acme robotics" }, "acme", 60],
    ["title contains", { title: "Big Acme Co", searchText: "big acme co" }, "acme", 35],
    ["notes or tags", { title: "Robotics", searchText: "robotics note about acme" }, "acme", 10],
    ["no match", { title: "Robotics", searchText: "robotics" }, "acme", 0],
    ["no query", { title: "Robotics", searchText: "robotics" }, "", 1],
    ["title compared in lower case", { title: "ACME", searchText: "acme" }, "acme", 100],
  ])("%s", (_name, item, query, score) => {
    expect(searchScore(item, query)).toBe(score);
  });

  it("ranks equal over prefix over contains over notes, and ties by recent update", () => {
    const lists = emptyRecordLists();
    lists.application = [
      record("application", "Notes only", { notes: "mentions stripe", updatedAt: "2026-05-01T00:00:00Z" }),
      record("application", "Big Stripe", { updatedAt: "2026-05-01T00:00:00Z" }),
      record("application", "Stripe Payments"),
      record("application", "stripe"),
      record("application", "Old Stripe Co", { updatedAt: "2025-01-01T00:00:00Z" }),
    ];
    const titles = runSearch(searchItems(lists, []), { ...everything, query: "  Stripe " }).shown.map((entry) => entry.item.title);
    expect(titles).toEqual(["stripe", "Stripe Payments", "Big Stripe", "Old Stripe Co", "Notes only"]);
  });
});

describe("search items and filters", () => {
  it("never finds profiles, attempts or outbox entries", () => {
    const lists = emptyRecordLists();
    lists.candidate_profile = [record("candidate_profile", "Ada Lovelace")];
    lists.application_attempt = [record("application_attempt", "Ada attempt")];
    lists.application_outbox = [record("application_outbox", "Ada outbox")];
    lists.goal = [record("goal", "Ada goal")];
    const found = runSearch(searchItems(lists, []), { ...everything, query: "ada" }).shown.map((entry) => entry.item.kind);
    expect(found).toEqual(["goal"]);
  });

  it("finds interviews with their start as due date, and filters by type and favourites", () => {
    const lists = emptyRecordLists();
    lists.application = [record("application", "Acme application", { metadata: { favorite: true } })];
    const items = searchItems(lists, [interview("Acme interview", { favorite: true }), interview("Other", { company: "Initech" })]);
    const acmeInterview = items.find((item) => item.title === "Acme interview");
    expect(acmeInterview?.kind).toBe("interview");
    expect(acmeInterview?.dueAt).toBe("2026-03-01T10:00:00Z");
    expect(runSearch(items, { ...everything, query: "acme", type: "interview" }).shown.map((e) => e.item.title)).toEqual(["Acme interview"]);
    expect(runSearch(items, { ...everything, favouritesOnly: true }).total).toBe(2);
  });

  it("draws at most 100 results while the summary counts them all", () => {
    const lists = emptyRecordLists();
    lists.goal = Array.from({ length: 150 }, (_, n) => record("goal", `Goal ${n}`, { notes: "quarterly" }));
    const outcome = runSearch(searchItems(lists, []), { ...everything, query: "Quarterly" });
    expect(outcome.total).toBe(150);
    expect(outcome.shown).toHaveLength(100);
    expect(outcome.summary).toBe("150 results for “Quarterly”");
  });

  it("orders by the record orders when asked", () => {
    const lists = emptyRecordLists();
    lists.goal = [record("goal", "b", { dueAt: "2026-02-01T00:00:00Z" }), record("goal", "a"), record("goal", "c", { dueAt: "2026-01-01T00:00:00Z" })];
    const items = searchItems(lists, []);
    expect(runSearch(items, { ...everything, order: "title" }).shown.map((e) => e.item.title)).toEqual(["a", "b", "c"]);
    expect(runSearch(items, { ...everything, order: "due" }).shown.map((e) => e.item.title)).toEqual(["c", "b", "a"]);
  });
});

describe("search texts", () => {
  it.each([
    [0, "", "0 results across the workspace"],
    [1, "", "1 result across the workspace"],
    [2, "  Acme  ", "2 results for “Acme”"],
    [1, "<b>x</b>", "1 result for “<b>x</b>”"],
  ])("%i results for %j", (count, query, text) => {
    expect(searchSummary(count, query)).toBe(text);
  });

  it("badges and query limits", () => {
    expect(kindBadge("interview")).toBe("I");
    expect(kindBadge("application_receipt")).toBe("A");
    expect(normalizeQuery(" X".repeat(150))).toHaveLength(200);
  });
});
