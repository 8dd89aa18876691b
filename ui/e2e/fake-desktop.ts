// The desktop's command function as the page meets it: a frozen global
// defined before the page's script runs. Every call goes to POST /invoke on
// the page's own origin, which the test server hands to the dispatch harness
// (the real dispatcher and repository, with scripted stand-ins for commands
// whose bodies have not landed). Every call and answer is recorded in the
// page, and a test can make a command fail in the page (by name, or by name
// and kind for list_records) or hold it until released.

export interface FakeCall {
  name: string;
  args: Record<string, unknown>;
  answer?: unknown;
  error?: string;
}

// Runs inside the page; must not close over anything outside itself.
function install(): void {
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
      return http(name, args);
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

export function desktopScript(): string {
  return `(${install.toString()})();`;
}
