// The desktop's command function as the page meets it: a frozen global
// defined before the page's script runs. Two transports sit behind it:
// - "http": POST /invoke on the page's own origin, which the test server
//   hands to the dispatch harness (the real dispatcher and repository);
// - "memory": a small in-page stand-in, used when the build has no harness.
// Either way every call and answer is recorded, and a test can make a
// command fail or hold it until released.

export interface FakeCall {
  name: string;
  args: Record<string, unknown>;
  answer?: unknown;
  error?: string;
}

export type Transport = "http" | "memory";

// Runs inside the page; must not close over anything outside itself.
function install(transport: Transport): void {
  type Rec = Record<string, unknown> & { id: string; kind: string; title: string; archivedAt: string | null };
  const records: Rec[] = [];
  const activity: Array<Record<string, string>> = [];
  let settings: Record<string, unknown> = { profileName: "", primaryEmail: "", emailAliases: [], telemetryEnabled: false, updatedAt: "2026-01-01T00:00:00Z" };
  let serial = 0;
  const calls: Array<Record<string, unknown>> = [];
  const failures: Record<string, string> = {};
  const held: Record<string, Array<() => void>> = {};
  const holding = new Set<string>();
  const w = window as unknown as Record<string, unknown>;
  w["__fake"] = {
    calls,
    fail: (key: string, message: string) => {
      failures[key] = message;
    },
    heal: (key: string) => {
      delete failures[key];
    },
    hold: (name: string) => holding.add(name),
    release: (name: string) => {
      holding.delete(name);
      for (const go of held[name] ?? []) go();
      held[name] = [];
    },
    seed: (list: Rec[]) => {
      records.push(...list);
    },
  };
  const now = () => new Date().toISOString();
  const memory = (name: string, args: Record<string, unknown>): unknown => {
    switch (name) {
      case "get_platform_capabilities":
        return { surface: "desktop", os: "linux", localAutomation: true, managedSyncClient: true, remoteCommandController: false, interviewCapture: true, privateView: false };
      case "runtime_status":
        return { running: false, components: [], failures: [] };
      case "check_secret_service":
        return null;
      case "list_interviews":
      case "list_notifications":
        return [];
      case "list_records":
        return records.filter((r) => r.kind === args["kind"] && r.archivedAt === null).map((r) => ({ ...r }));
      case "list_activity":
        return activity.slice(0, Number(args["limit"] ?? 100));
      case "get_settings":
        return settings;
      case "save_settings":
        settings = { ...(args["input"] as object), updatedAt: now() };
        return settings;
      case "save_record": {
        const input = args["input"] as Rec & { id: string | null };
        const title = String(input.title ?? "");
        if (title.trim().length === 0 || Array.from(title).length > 160) throw "title must contain 1–160 characters";
        const existing = input.id ? records.find((r) => r.id === input.id) : undefined;
        const stamp = now();
        const stored: Rec = { ...input, id: input.id ?? `rec-${++serial}`, createdAt: (existing?.["createdAt"] as string) ?? stamp, updatedAt: stamp, archivedAt: null };
        if (existing) records.splice(records.indexOf(existing), 1, stored);
        else records.push(stored);
        activity.unshift({ id: `act-${activity.length + 1}`, entityKind: stored.kind, entityId: stored.id, action: "saved", summary: `Saved ${stored.kind}: ${title.trim()}`, occurredAt: stamp });
        return { ...stored };
      }
      case "archive_record": {
        const found = records.find((r) => r.id === args["id"]);
        if (!found) throw "record not found";
        found.archivedAt = now();
        activity.unshift({ id: `act-${activity.length + 1}`, entityKind: found.kind, entityId: found.id, action: "archived", summary: `Archived ${found.kind}`, occurredAt: now() });
        return null;
      }
      case "set_connector_secret":
        return null;
      default:
        throw `Command ${name} not found`;
    }
  };
  const http = async (name: string, args: Record<string, unknown>): Promise<unknown> => {
    const response = await fetch("/invoke", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ name, args }) });
    const answer = (await response.json()) as { ok: boolean; value?: unknown; error?: string };
    if (answer.ok) return answer.value;
    throw answer.error ?? "command failed";
  };
  const invoke = (name: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    const call: Record<string, unknown> = { name, args: JSON.parse(JSON.stringify(args)) };
    calls.push(call);
    const run = async () => {
      const failure = failures[name] ?? failures[`${name}:${String(args["kind"] ?? "")}`];
      if (failure !== undefined) throw failure;
      // The live-session runtime has no desktop command yet; the stand-in
      // answers its status so the real commands decide everything else.
      if (transport === "http" && name !== "runtime_status") return http(name, args);
      return memory(name, args);
    };
    const settle = (promise: Promise<unknown>) =>
      promise.then(
        (answer) => {
          call["answer"] = answer;
          return answer;
        },
        (error: unknown) => {
          call["error"] = String(error);
          throw error;
        },
      );
    if (!holding.has(name)) return settle(run());
    return settle(new Promise((resolve, reject) => (held[name] ??= []).push(() => run().then(resolve, reject))));
  };
  Object.defineProperty(window, "__TOVRIN__", { value: Object.freeze({ invoke }), writable: false, configurable: false });
}

export function desktopScript(transport: Transport): string {
  return `(${install.toString()})(${JSON.stringify(transport)});`;
}
