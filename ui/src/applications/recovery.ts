// The repair every load runs over the targets before they are stored:
// compacted hand-off reasons, older state names, and submissions whose
// result was never stored.
import { compactedReasonsInput, recoveredTargetInput } from "../logic/application-flow";
import type { WorkspaceRecord } from "../types";
import type { Invoke } from "../commands";
import { setLoadPass } from "../shell/workspace";
import { submissionRunningHere } from "./selection";

/** Repairs the targets that need it; answers the list with the stored answers in their place. */
export async function recoverInterruptedApplicationTargets(targets: readonly WorkspaceRecord[], command: Invoke, now: () => Date = () => new Date()): Promise<WorkspaceRecord[]> {
  const repaired: WorkspaceRecord[] = [];
  for (const original of targets) {
    let target = original;
    const compacted = compactedReasonsInput(target, now());
    if (compacted) target = await command("save_record", { input: compacted });
    // A submission still running in this page is not interrupted, however long it takes.
    const recovered = submissionRunningHere(target.id) ? null : recoveredTargetInput(target, now());
    if (recovered) target = await command("save_record", { input: recovered });
    repaired.push(target);
  }
  return repaired;
}

setLoadPass("targets", async (lists, command) => {
  lists.application_target = await recoverInterruptedApplicationTargets(lists.application_target, command);
});
