// A stand-in for the desktop's command function, injected the way the
// desktop injects its own (a frozen global defined before the page's script
// runs). It keeps records in memory, records every call, and can be told to
// fail or hold a command. Used until the dispatch harness links the real
// dispatcher and repository.

export interface FakeCall {
  name: string;
  args: Record<string, unknown>;
}

// Runs inside the page; must not close over anything outside itself.
function install(): void {
  type Rec = Record<string, unknown> & { id: string; kind: string; title: string; archivedAt: string | null };
  const records: Rec[] = [];
  const activity: Array<Record<string, string>> = [];
  let settings: Record<string, unknown> = { profileName: "", primaryEmail: "", emailAliases: [], telemetryEnabled: false, updatedAt: "2026-01-01T00:00:00Z" };
  let serial = 0;
  const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  const failures: Record<string, string> = {};
  const held: Record<string, Array<() => void>> = {};
  const holding = new Set<string>();
  const w = window as unknown as Record<string, unknown>;
  w["__fake"] = {
    calls,
    records,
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
  const answer = (name: string, args: Record<string, unknown>): unknown => {
    switch (name) {
      case "get_platform_capabilities":
        return { surface: "desktop", os: "linux", localAutomation: true, managedSyncClient: true, remoteCommandController: false, interviewCapture: true, privateView: false };
      case "runtime_status":
        return { running: false, components: [], failures: [] };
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
        activity.unshift({ id: `act-${activity.length + 1}`, entityKind: "workspace_record", entityId: stored.id, action: existing ? "update" : "create", summary: `Saved ${title}`, occurredAt: stamp });
        return { ...stored };
      }
      case "archive_record": {
        const found = records.find((r) => r.id === args["id"]);
        if (!found) throw "record not found";
        found.archivedAt = now();
        activity.unshift({ id: `act-${activity.length + 1}`, entityKind: "workspace_record", entityId: found.id, action: "archive", summary: `Archived ${found.title}`, occurredAt: now() });
        return null;
      }
      case "set_connector_secret":
        return null;
      default:
        throw `Command ${name} not found`;
    }
  };
  const invoke = (name: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    const run = () =>
      new Promise<unknown>((resolve, reject) => {
        const failure = failures[name] ?? failures[`${name}:${String(args["kind"] ?? "")}`];
        if (failure !== undefined) return reject(failure);
        try {
          resolve(answer(name, args));
        } catch (error) {
          reject(error);
        }
      });
    if (!holding.has(name)) return run();
    return new Promise((resolve, reject) => {
      (held[name] ??= []).push(() => run().then(resolve, reject));
    });
  };
  Object.defineProperty(window, "__TOVRIN__", { value: Object.freeze({ invoke }), writable: false, configurable: false });
}

export const FAKE_DESKTOP_SCRIPT = `(${install.toString()})();`;
