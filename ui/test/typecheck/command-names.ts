// Compiled with the page (tsconfig includes this folder): a command name
// outside the desktop's table must not compile.
import type { Invoke } from "../../src/commands";

export function misspeltCommandsDoNotCompile(invoke: Invoke): void {
  void invoke("save_record", { input: {} });
  // @ts-expect-error: "save_records" is not a command
  void invoke("save_records", {});
  // @ts-expect-error: command names are snake_case
  void invoke("listActivity", {});
}
