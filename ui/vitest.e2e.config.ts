import { defineConfig } from "vitest/config";
import { CASE_LIMIT, WAIT_LIMIT } from "./e2e/wait";

// The end-to-end suites drive a real headless Chromium; each file starts its
// own browser and servers, so files run one after another to stay light on a
// shared machine. Every wait, Playwright's and expect.poll's, has the one
// limit of e2e/wait.ts.
export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    testTimeout: CASE_LIMIT,
    hookTimeout: CASE_LIMIT,
    fileParallelism: false,
    expect: { poll: { timeout: WAIT_LIMIT } },
  },
});
