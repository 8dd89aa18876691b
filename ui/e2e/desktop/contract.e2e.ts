// The page's command contract held to the desktop's own. The dispatch
// harness serves the desktop's command table, so the names it lists are the
// names the desktop serves, and the keys it lists for each answer type are
// the keys the desktop's writers write, in their order.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ANSWER_KEYS, COMMAND_NAMES } from "../../src/commands";
import { HarnessProcess, loopbackFetch } from "../support";
import { WAIT_LIMIT } from "../wait";

const HARNESS = process.env["TOVRIN_DISPATCH_HARNESS"];

describe.skipIf(!HARNESS)("the page's command contract against the desktop's table", () => {
  let harness: HarnessProcess;

  beforeAll(async () => {
    harness = new HarnessProcess(HARNESS ?? "");
    await harness.start();
  });

  afterAll(async () => {
    await harness?.stop();
  });

  async function get(path: string): Promise<unknown> {
    const response = await loopbackFetch(harness.origin + path, { signal: AbortSignal.timeout(WAIT_LIMIT) });
    expect(response.status, path).toBe(200);
    return response.json();
  }

  it("calls exactly the commands the desktop serves", async () => {
    const { commands } = (await get("/commands")) as { commands: string[] };
    expect(commands).toEqual([...COMMAND_NAMES].sort());
  });

  it("reads each answer type with the keys the desktop writes, in the order written", async () => {
    const written = (await get("/answer-keys")) as Record<string, string[]>;
    expect(Object.keys(written).sort()).toEqual(Object.keys(ANSWER_KEYS).sort());
    for (const [type, keys] of Object.entries(written)) expect(ANSWER_KEYS[type], type).toEqual(keys);
  });
});
