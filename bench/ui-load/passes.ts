// The passes every workspace load runs, over lists the bench builds: the
// target repair decisions, the key sets, and the profile-documents check.
import { compactedReasonsInput, recoveredTargetInput } from "../../ui/src/logic/application-flow";
import { applicationKeySets } from "../../ui/src/logic/application-keys";
import { bootstrapProfileDocumentsPlan } from "../../ui/src/logic/profile";
import { emptyRecordLists } from "../../ui/src/logic/records";
import type { WorkspaceRecord } from "../../ui/src/types";

function record(kind: string, index: number, fields: Partial<WorkspaceRecord>): WorkspaceRecord {
  return {
    id: `${kind}-${index}`,
    kind,
    title: `Company ${index % 900}`,
    subtitle: `Role ${index % 37}`,
    status: "qualified",
    dueAt: null,
    reference: `https://jobs.example.com/company-${index % 900}/role-${index}`,
    tags: ["research"],
    notes: "",
    metadata: {},
    enabled: true,
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    archivedAt: null,
    ...fields,
  };
}

const STATES = ["qualified", "prepared", "needs_human", "awaiting_execution", "receipt_verified", "discovered"];

export function workspace(targets: number) {
  const lists = emptyRecordLists();
  for (let i = 0; i < targets; i += 1) {
    const status = STATES[i % STATES.length] as string;
    lists.application_target.push(
      record("application_target", i, {
        status,
        metadata: {
          externalJobId: i % 3 === 0 ? `REQ-${i}` : "",
          humanReasons: status === "needs_human" ? ["Unknown required question", "x".repeat(i % 2 === 0 ? 120 : 300)] : [],
          executionStartedAt: "2026-12-14T10:05:00.000Z",
          qualificationPolicyVersion: 5,
        },
      }),
    );
  }
  for (let i = 0; i < targets / 5; i += 1) {
    lists.application.push(record("application", i, { metadata: { targetId: `application_target-${i * 5}` } }));
    lists.application_receipt.push(record("application_receipt", i, { metadata: { targetId: `application_target-${i * 5}` } }));
  }
  lists.candidate_profile.push(record("candidate_profile", 0, { metadata: { resumePath: "/cv.pdf", documentLibraryMigratedAt: "2026-01-01T00:00:00Z" } }));
  return lists;
}

/** One load's passes; answers a count so that nothing is optimised away. */
export function loadPasses(lists: ReturnType<typeof workspace>, now: Date): number {
  let writes = 0;
  for (const target of lists.application_target) {
    if (compactedReasonsInput(target, now)) writes += 1;
    if (recoveredTargetInput(target, now)) writes += 1;
  }
  // A load stores fresh lists: the key sets are built anew each time.
  const sets = applicationKeySets({ ...lists });
  const plan = bootstrapProfileDocumentsPlan(lists.candidate_profile, lists.document, now);
  return writes + sets.known.size + sets.completed.size + (plan.kind === "none" ? 0 : 1);
}
