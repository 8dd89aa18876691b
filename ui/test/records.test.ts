import { describe, expect, it } from "vitest";
import { storedRecord } from "./fixtures";
import { confirmPendingReview, filterRecords, isFavourite, managedConnector, recordDetail, recordInput, recordSearchText, settingsFillFromProfile, sortRecords } from "../src/logic/records";
import { fromLocalInput, normalizeMatchText, splitTags, toLocalInput, formatWhen, initialsOf } from "../src/logic/text";
import type { WorkspaceRecord } from "../src/types";

function record(title: string, extra: Partial<WorkspaceRecord> = {}): WorkspaceRecord {
  return storedRecord("goal", title, { title, subtitle: "", status: "planned", reference: "", ...extra });
}

describe("sortRecords", () => {
  const a = record("alpha", { status: "planned", dueAt: null, updatedAt: "2026-01-03T00:00:00Z" });
  const b = record("Beta", { status: "active", dueAt: "2026-02-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" });
  const c = record("gamma", { status: "blocked", dueAt: "2026-01-15T00:00:00Z", updatedAt: "", createdAt: "2026-01-02T00:00:00Z" });
  it.each([
    ["title", ["alpha", "Beta", "gamma"]],
    ["status", ["Beta", "gamma", "alpha"]],
    ["due", ["gamma", "Beta", "alpha"]],
    ["updated", ["alpha", "gamma", "Beta"]],
    ["anything else", ["alpha", "gamma", "Beta"]],
  ])("%s", (mode, order) => {
    expect([b, c, a].sort((x, y) => sortRecords(x, y, mode)).map((r) => r.title)).toEqual(order);
  });

  it("uses an interview's start when it has no due date", () => {
    const interview = { title: "call", startsAt: "2026-01-10T00:00:00Z" };
    expect([b, interview].sort((x, y) => sortRecords(x, y, "due")).map((r) => r.title)).toEqual(["call", "Beta"]);
  });
});

describe("record texts and inputs", () => {
  it("builds the search text from the non-empty parts in lower case", () => {
    expect(recordSearchText(record("Acme", { subtitle: "", status: "Saved", reference: "https://X", notes: "N", tags: ["Remote", ""] }))).toBe("acme saved https://x n remote");
  });

  it("fills a record input with defaults under the overrides", () => {
    const stored = { ...record("Acme"), subtitle: undefined, reference: undefined, tags: undefined, notes: undefined, metadata: undefined } as unknown as WorkspaceRecord;
    expect(recordInput(stored, { status: "active" })).toEqual({
      id: "Acme",
      kind: "goal",
      title: "Acme",
      subtitle: "",
      status: "active",
      dueAt: null,
      reference: "",
      tags: [],
      notes: "",
      metadata: {},
      enabled: true,
    });
  });

  it.each([
    [" backend ,  remote,, ,priority ", ["backend", "remote", "priority"]],
    ["", []],
    [",,,", []],
    ["<img src=x>", ["<img src=x>"]],
  ])("splits tags %j", (text, tags) => {
    expect(splitTags(text)).toEqual(tags);
  });

  it("confirms a pending review and leaves other metadata alone", () => {
    const now = new Date("2026-04-01T12:00:00Z");
    expect(confirmPendingReview({ reviewState: "pending", a: 1 }, now)).toEqual({ reviewState: "confirmed", reviewedAt: "2026-04-01T12:00:00.000Z", a: 1 });
    expect(confirmPendingReview({ reviewState: "confirmed" }, now)).toEqual({ reviewState: "confirmed" });
  });

  it("describes a row, or says there is nothing more", () => {
    expect(recordDetail(record("x"), () => "DATE")).toBe("No additional details");
    expect(recordDetail(record("x", { subtitle: "Role", dueAt: "2026-01-01T00:00:00Z", tags: ["a", "b"] }), () => "DATE")).toBe("Role · DATE · a · b");
  });

  it("filters by query, status and favourites", () => {
    const list = [record("Acme", { status: "active", metadata: { favorite: true } }), record("Initech", { status: "active" }), record("Acme two", { status: "planned" })];
    expect(filterRecords(list, { query: " ACME ", status: "", favouritesOnly: false, sort: "title" }).map((r) => r.title)).toEqual(["Acme", "Acme two"]);
    expect(filterRecords(list, { query: "", status: "active", favouritesOnly: true, sort: "title" }).map((r) => r.title)).toEqual(["Acme"]);
  });

  it("knows favourites and the managed connector", () => {
    expect(isFavourite({ favorite: true })).toBe(true);
    expect(isFavourite({ metadata: { favorite: "true" } })).toBe(false);
    const connectors = [
      record("off", { kind: "connector", status: "connected", enabled: false, metadata: { connectorType: "tovrin-cloud" } }),
      record("google", { kind: "connector", status: "connected", metadata: { connectorType: "google" } }),
      record("cloud", { kind: "connector", status: "connected", metadata: { connectorType: "tovrin-cloud" } }),
    ];
    expect(managedConnector(connectors)?.title).toBe("cloud");
  });
});

describe("settings fill from the candidate profile", () => {
  const profile = (extra: Partial<WorkspaceRecord>) => record("Profile title", { kind: "candidate_profile", status: "verified", ...extra });
  it.each([
    [
      "no primary e-mail yet",
      { primaryEmail: "", telemetryEnabled: true },
      [profile({ metadata: { primaryEmail: "a@b.c", fullName: "Ada L", emailAliases: ["x@b.c"] } })],
      { profileName: "Ada L", primaryEmail: "a@b.c", emailAliases: ["x@b.c"], telemetryEnabled: true },
    ],
    ["title when no full name", null, [profile({ metadata: { primaryEmail: "a@b.c" } })], { profileName: "Profile title", primaryEmail: "a@b.c", emailAliases: [], telemetryEnabled: false }],
    ["settings already have an e-mail", { primaryEmail: "z@b.c" }, [profile({ metadata: { primaryEmail: "a@b.c" } })], null],
    ["profile without e-mail", { primaryEmail: "" }, [profile({ metadata: {} })], null],
    ["no profile", { primaryEmail: "" }, [], null],
  ])("%s", (_name, settings, profiles, expected) => {
    expect(settingsFillFromProfile(settings, profiles)).toEqual(expected);
  });

  it("prefers the first enabled verified profile", () => {
    const first = profile({ status: "draft", metadata: { primaryEmail: "draft@b.c" } });
    const verified = profile({ metadata: { primaryEmail: "verified@b.c" } });
    expect(settingsFillFromProfile(null, [first, verified])?.primaryEmail).toBe("verified@b.c");
  });
});

describe("dates and names", () => {
  it("round-trips local date-time inputs", () => {
    const local = toLocalInput("2026-03-04T05:06:00Z");
    expect(local).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/);
    expect(fromLocalInput(local)).toBe("2026-03-04T05:06:00.000Z");
    expect(toLocalInput("nonsense")).toBe("");
    expect(fromLocalInput("")).toBeNull();
  });

  it("formats dates or says they are invalid", () => {
    expect(formatWhen("not a date")).toBe("Invalid date");
    expect(formatWhen("2026-03-04T05:06:00Z", "en-GB")).toMatch(/Mar/);
  });

  it("normalises match text like the desktop", () => {
    expect(normalizeMatchText("  Acme, Inc. ")).toBe("acme inc");
    expect(normalizeMatchText("Zürich—Büro")).toBe("z rich b ro");
    expect(normalizeMatchText("\u212Aelvin")).toBe("kelvin");
    expect(initialsOf("ada  lovelace king")).toBe("AL");
  });
});
