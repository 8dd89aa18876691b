// The shell's event channels and view registry, which need no document.
import { afterEach, describe, expect, it, vi } from "vitest";
import { Channel } from "../src/shell/events";
import { registerOverlay, registerView, viewEntry } from "../src/shell/registry";

describe("a shell event channel", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("reaches every listener in order even when one throws, and reports that error on its own turn", () => {
    const reported: unknown[] = [];
    vi.stubGlobal("queueMicrotask", (task: () => void) => {
      try {
        task();
      } catch (error) {
        reported.push(error);
      }
    });
    const channel = new Channel<number>();
    const seen: string[] = [];
    channel.listen((n) => seen.push(`first ${n}`));
    channel.listen(() => {
      throw new Error("bad event");
    });
    channel.listen((n) => seen.push(`third ${n}`));
    expect(() => channel.send(7)).not.toThrow();
    channel.send(8);
    expect(seen).toEqual(["first 7", "third 7", "first 8", "third 8"]);
    expect(reported.map((error) => (error as Error).message)).toEqual(["bad event", "bad event"]);
  });

  it("does not call a listener added during a send until the next one", () => {
    const channel = new Channel<void>();
    let late = 0;
    channel.listen(() => channel.listen(() => (late += 1)));
    channel.send();
    expect(late).toBe(0);
    channel.send();
    expect(late).toBe(1);
  });
});

describe("the view registry", () => {
  it("keeps one view per key, panel or overlay", () => {
    const drawn: HTMLElement[] = [];
    registerView("reports", (panel) => drawn.push(panel));
    registerOverlay("settings", () => undefined);
    expect(viewEntry("reports")?.kind).toBe("panel");
    expect(viewEntry("settings")?.kind).toBe("overlay");
    expect(viewEntry("career")).toBeUndefined();
    // A second view for a key would make the winner depend on import order.
    expect(() => registerView("reports", () => undefined)).toThrow("view reports is registered twice");
    expect(() => registerView("settings", () => undefined)).toThrow("view settings is registered twice");
  });
});
