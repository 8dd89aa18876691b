// The one way a view runs an operation: the order of its steps, what the
// user is told, and what the button shows on every way out. The page's DOM
// is stood in for by the few calls the feedback module makes; the command
// function is the desktop's global, as the window injects it.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DESKTOP_GLOBAL } from "../src/desktop";
import type { Operation } from "../src/shell/feedback";

type Feedback = typeof import("../src/shell/feedback");

/** A button as setButtonBusy touches it, logging what it shows. */
function fakeButton(label: string, log: string[]) {
  const state = { textContent: label, disabled: false, busy: false };
  return Object.assign(state, {
    setAttribute(name: string) {
      if (name === "aria-busy") {
        state.busy = true;
        log.push(`busy ${state.textContent}`);
      }
    },
    removeAttribute(name: string) {
      if (name === "aria-busy") {
        state.busy = false;
        log.push(`idle ${state.textContent}`);
      }
    },
  });
}

/** Loads the feedback module afresh with (or without) the desktop's command function. */
async function load(log: string[], desktop: boolean): Promise<Feedback> {
  vi.resetModules();
  vi.unstubAllGlobals();
  const toasts = {
    append(toast: { className: string; textContent: string }) {
      log.push(`toast ${toast.className.replace("toast toast-", "")}: ${toast.textContent}`);
    },
  };
  vi.stubGlobal("document", {
    querySelector: (selector: string) => (selector === "#toasts" ? toasts : null),
    createElement: () => ({ className: "", textContent: "", setAttribute() {}, classList: { add() {}, remove() {} }, remove() {} }),
  });
  vi.stubGlobal("requestAnimationFrame", () => 0);
  vi.stubGlobal("location", { protocol: "tovrin:", origin: "tovrin://localhost" });
  if (desktop) {
    vi.stubGlobal(DESKTOP_GLOBAL, {
      invoke: async (name: string) => {
        log.push(`invoke ${name}`);
        if (name === "fail") throw new Error("refused");
        return { name };
      },
    });
  }
  return import("../src/shell/feedback");
}

describe("runOperation", () => {
  let log: string[];
  beforeEach(() => {
    log = [];
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("runs its steps in order and restores the button after success", async () => {
    const { runOperation } = await load(log, true);
    const button = fakeButton("Save", log);
    const result = await runOperation({
      ready: () => {
        log.push("ready");
        return "checked";
      },
      button: button as unknown as HTMLButtonElement,
      busy: "Saving…",
      run: async (invoke, found) => {
        log.push(`run ${found}`);
        return invoke("save_record" as never, {} as never);
      },
      done: (answer) => `saved ${JSON.stringify(answer)}`,
      failed: () => "not reached",
      finally: (found) => log.push(`finally ${found}`),
    });
    expect(result).toEqual({ name: "save_record" });
    expect(log).toEqual(["ready", "busy Saving…", "run checked", "invoke save_record", 'toast success: saved {"name":"save_record"}', "idle Save", "finally checked"]);
    expect(button).toMatchObject({ textContent: "Save", disabled: false, busy: false });
  });

  it("tells a failure in the error tone, or leaves the telling to its handler", async () => {
    const { runOperation } = await load(log, true);
    const cases: Array<[Operation<unknown>["failed"], string[]]> = [
      [(error) => `Could not save: ${(error as Error).message}`, ["toast error: Could not save: refused"]],
      [
        (error) => {
          log.push(`line ${(error as Error).message}`);
        },
        ["line refused"],
      ],
      [async () => "told later", ["toast error: told later"]],
    ];
    for (const [failed, told] of cases) {
      log.length = 0;
      const button = fakeButton("Save", log);
      const result = await runOperation({
        button: button as unknown as HTMLButtonElement,
        keepBusy: true,
        run: (invoke) => invoke("fail" as never, {} as never),
        done: "not reached",
        failed,
      });
      expect(result).toBeUndefined();
      // A failure restores the button even when success would have kept it busy.
      expect(log).toEqual(["busy Working…", "invoke fail", ...told, "idle Save"]);
    }
  });

  it("keeps the button busy after success when the view redraws it", async () => {
    const { runOperation } = await load(log, true);
    const button = fakeButton("Archive", log);
    await runOperation({ button: button as unknown as HTMLButtonElement, busy: "Archiving…", keepBusy: true, run: async () => "ok" });
    expect(log).toEqual(["busy Archiving…"]);
    expect(button.disabled).toBe(true);
  });

  it("stops before anything shows when ready says no, and does nothing at all without the desktop", async () => {
    for (const desktop of [true, false]) {
      log.length = 0;
      const { runOperation } = await load(log, desktop);
      const button = fakeButton("Go", log);
      const answers: Array<() => false | Promise<false>> = [() => false, async () => false];
      for (const ready of answers) {
        const result = await runOperation({
          ready: () => {
            log.push("asked");
            return ready();
          },
          button: button as unknown as HTMLButtonElement,
          run: async () => log.push("ran"),
          finally: () => log.push("finally"),
        });
        expect(result).toBeUndefined();
      }
      expect(log).toEqual(desktop ? ["asked", "asked"] : []);
    }
  });

  it("hands a failure without a handler on to the caller once the button is restored", async () => {
    const { runOperation } = await load(log, true);
    const button = fakeButton("Go", log);
    await expect(runOperation({ button: button as unknown as HTMLButtonElement, run: (invoke) => invoke("fail" as never, {} as never), finally: () => log.push("finally") })).rejects.toThrow(
      "refused",
    );
    expect(log).toEqual(["busy Working…", "invoke fail", "idle Go", "finally"]);
  });

  it("finds a button given as a function only after ready, from what ready found", async () => {
    const { runOperation } = await load(log, true);
    const redrawn = fakeButton("Upload", log);
    await runOperation({
      ready: () => {
        log.push("ready");
        return redrawn;
      },
      button: (found) => found as unknown as HTMLButtonElement,
      run: async () => log.push("run"),
    });
    expect(log).toEqual(["ready", "busy Working…", "run", "idle Upload"]);
  });

  it("starts the work within the call when ready answers at once", async () => {
    const { runOperation } = await load(log, true);
    const pending = runOperation({
      ready: () => true,
      run: async () => {
        log.push("run");
      },
    });
    // Nothing awaited yet: a caller that reads state right after the call sees the work begun.
    expect(log).toEqual(["run"]);
    await pending;
  });
});
