import { defineConfig } from "vitest/config";
import { pageDefines } from "./identity.mjs";

export default defineConfig({
  define: pageDefines(),
  test: {
    include: ["test/**/*.test.ts"],
    environment: "node",
    testTimeout: 10_000,
  },
});
