import { defineConfig } from "vitest/config";

// The end-to-end suites drive a real headless Chromium; each file starts its
// own browser and servers, so files run one after another to stay light on a
// shared machine.
export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
