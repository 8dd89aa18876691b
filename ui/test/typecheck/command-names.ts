// Compiled with the page (tsconfig includes this folder): a command name
// outside the desktop's table must not compile, nor may arguments of another
// shape, and each answer has its command's type.
import type { Invoke } from "../../src/commands";
import type { Interview, WorkspaceRecord, WorkspaceRecordInput } from "../../src/types";

export async function misspeltCommandsDoNotCompile(invoke: Invoke, input: WorkspaceRecordInput): Promise<void> {
  const saved: WorkspaceRecord = await invoke("save_record", { input });
  const listed: WorkspaceRecord[] = await invoke("list_records", { kind: "goal" });
  void [saved, listed];
  // Commands without arguments, or with only optional ones, may go without.
  await invoke("list_interviews");
  await invoke("list_activity");
  await invoke("list_activity", { limit: null });
  // @ts-expect-error: "save_records" is not a command
  void invoke("save_records", {});
  // @ts-expect-error: command names are snake_case
  void invoke("listActivity", {});
  // @ts-expect-error: save_record needs its input
  void invoke("save_record");
  // @ts-expect-error: the input of save_record is a whole record input
  void invoke("save_record", { input: {} });
  // @ts-expect-error: "goals" is no record kind
  void invoke("list_records", { kind: "goals" });
  // @ts-expect-error: "enabled" is a boolean
  void invoke("set_private_view", { enabled: "yes", assistancePermitted: false });
  // @ts-expect-error: the settings are no interview
  const wrong: Interview = await invoke("get_settings");
  void wrong;
}
