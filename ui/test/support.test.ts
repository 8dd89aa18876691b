// Help, support tickets, the migration card and the assistant.
import { describe, expect, it } from "vitest";
import {
  assistantStep,
  deliveredTicketInput,
  filterFaq,
  isWorkspaceUuid,
  migrationCard,
  readAssistantResponse,
  readMigrationStatus,
  settingsInput,
  supportCategory,
  SUPPORT_TOPICS,
  supportTicketInput,
  ticketLabel,
} from "../src/logic/support";
import type { WorkspaceRecord } from "../src/types";

describe("help and support", () => {
  it("finds one article for SQLite, in any case, and every article for nothing", () => {
    expect(filterFaq("sqlite").map((article) => article.title)).toEqual(["Where is my data?"]);
    expect(filterFaq("  SQLITE ").map((article) => article.title)).toEqual(["Where is my data?"]);
    expect(filterFaq("")).toHaveLength(7);
    // The transcriber's "not installed" message sends the user to this one.
    expect(filterFaq("speech models").map((article) => article.title)).toEqual(["Speech models"]);
    expect(filterFaq("ggml-base.en.bin").map((article) => article.title)).toEqual(["Speech models"]);
    expect(filterFaq("zebra")).toEqual([]);
  });

  it.each([
    ["Account & connectors", "account"],
    ["Applications & sync", "product"],
    ["Interviews & assessments", "product"],
    ["Billing & license", "billing"],
    ["Bug report", "product"],
    ["Billing for my Account", "billing"],
  ])("%s is sent as %s", (topic, category) => {
    expect(supportCategory(topic)).toBe(category);
  });

  it("offers the five topics", () => {
    expect(SUPPORT_TOPICS).toHaveLength(5);
  });

  it("saves a ticket locally first, then marks it delivered with the receipt", () => {
    const first = supportTicketInput("Bug report", "It broke twice");
    expect(first).toEqual({
      id: null,
      kind: "support_ticket",
      title: "Bug report",
      subtitle: "Pending verified support delivery",
      status: "open",
      dueAt: null,
      reference: "Local support queue",
      tags: ["support", "pending-delivery"],
      notes: "It broke twice",
      metadata: { createdFrom: "help", deliveryState: "local-only", category: "product" },
      enabled: true,
    });
    const saved = { ...first, id: "t-1", createdAt: "x", updatedAt: "x", archivedAt: null } as WorkspaceRecord;
    expect(deliveredTicketInput(saved, { id: "rcpt-abcdef123", status: "received", createdAt: "2026-03-10T12:00:00Z" })).toMatchObject({
      id: "t-1",
      subtitle: "Delivered to Tovrin support",
      status: "submitted",
      reference: "rcpt-abcdef123",
      tags: ["support", "delivered"],
      metadata: { createdFrom: "help", category: "product", deliveryState: "delivered", remoteTicketId: "rcpt-abcdef123", deliveredAt: "2026-03-10T12:00:00Z" },
    });
    expect(ticketLabel("abcdef12-3456")).toBe("ABCDEF12");
  });

  it("saves one typed alias as a one-element list", () => {
    expect(settingsInput("Ada", "ada@example.com", ["", "alias@example.com"], true)).toEqual({
      profileName: "Ada",
      primaryEmail: "ada@example.com",
      emailAliases: ["alias@example.com"],
      telemetryEnabled: true,
    });
  });
});

describe("the workspace UUID", () => {
  it.each([
    ["00000000-0000-4000-8000-000000000000", true],
    ["  6F9619FF-8B86-1011-B42D-00C04FC964FF ", true],
    ["6f9619ff-8b86-5011-a42d-00c04fc964ff", true],
    ["6f9619ff-8b86-3011-942d-00c04fc964ff", true],
    ["6f9619ff-8b86-6011-b42d-00c04fc964ff", false],
    ["6f9619ff-8b86-0011-b42d-00c04fc964ff", false],
    ["6f9619ff-8b86-4011-c42d-00c04fc964ff", false],
    ["6f9619ff-8b86-4011-742d-00c04fc964ff", false],
    ["6f9619ff8b864011b42d00c04fc964ff", false],
    ["{6f9619ff-8b86-4011-b42d-00c04fc964ff}", false],
    ["6f9619ff-8b86-4011-b42d-00c04fc964fg", false],
    ["", false],
  ])("%j is %s", (text, valid) => {
    expect(isWorkspaceUuid(text)).toBe(valid);
  });
});

describe("the migration card", () => {
  const status = { migrationId: "m1", workspaceId: "w1", phase: "local_export_verified", recordCount: 12, pendingEnvelopes: 12, createdAt: "2026-03-10T12:00:00Z" };
  const format = () => "Tue 10 Mar";

  it("reads a status and nothing else", () => {
    expect(readMigrationStatus(status)).toEqual(status);
    expect(readMigrationStatus(null)).toBeNull();
    expect(readMigrationStatus({ ...status, recordCount: "12" })).toBeNull();
  });

  it.each([
    ["none", null, true, { badge: "local only", line: "No managed migration has been prepared on this device.", uploadShown: false, rollbackShown: false }],
    ["prepared", { ...status, phase: "prepared" }, true, { badge: "prepared", badgeStyle: "prepared", uploadShown: false, rollbackShown: true }],
    [
      "verified with a connector",
      status,
      true,
      { badge: "local export verified", badgeStyle: "connected", uploadShown: true, rollbackShown: true, uploadTitle: "Upload through the verified managed workspace connector" },
    ],
    ["verified without one", status, false, { uploadShown: false, uploadTitle: "Connect and verify Tovrin managed workspace first" }],
    ["round trip", { ...status, phase: "cloud_roundtrip_verified" }, true, { badge: "cloud roundtrip verified", uploadShown: false, rollbackShown: true }],
    ["rolled back", { ...status, phase: "rolled_back" }, true, { badge: "rolled back", rollbackShown: false }],
  ])("%s", (_, given, ready, expected) => {
    expect(migrationCard(given, ready, format)).toMatchObject(expected);
  });

  it("writes the status line and keeps an unknown phase out of the class names", () => {
    expect(migrationCard(status, true, format).line).toBe("12 records · 12 encrypted envelopes pending · prepared Tue 10 Mar");
    expect(migrationCard({ ...status, phase: "x y" }, true, format).badgeStyle).toBe("local");
  });
});

describe("the career assistant", () => {
  it("passes on only the actions the page may offer, three at most", () => {
    const response = readAssistantResponse({
      answer: "Focus on Acme.",
      actions: [
        { type: "open", target: "reports", label: "Open reports" },
        { type: "open", target: "settings", label: "Bad target" },
        { type: "sync", target: "apply", label: "Bad sync" },
        { type: "open", target: "apply", label: "  " },
        { type: "run", target: "career", label: "Bad type" },
        { type: "sync", target: "career", label: "Sync now", extra: 1 },
        { type: "open", target: "interview", label: "Interviews" },
        { type: "open", target: "view", label: "Fourth" },
      ],
    });
    expect(response).toEqual({
      answer: "Focus on Acme.",
      actions: [
        { type: "open", target: "reports", label: "Open reports" },
        { type: "sync", target: "career", label: "Sync now" },
        { type: "open", target: "interview", label: "Interviews" },
      ],
    });
    expect(readAssistantResponse({ answer: "Nothing to do." }).actions).toEqual([]);
  });

  it.each([
    [{ type: "sync", target: "career", label: "x" }, { kind: "sync" }],
    [
      { type: "open", target: "reports", label: "x" },
      { kind: "view", view: "reports", product: "career" },
    ],
    [
      { type: "open", target: "connectors", label: "x" },
      { kind: "view", view: "connectors", product: "apply" },
    ],
    [
      { type: "open", target: "assess", label: "x" },
      { kind: "product", product: "assess" },
    ],
  ] as const)("%j leads to %j", (action, step) => {
    expect(assistantStep(action)).toEqual(step);
  });
});
