#pragma once
// Bodies and answers of the commands claim_application_submission {input}
// and commit_application_result {input}. The dispatcher decodes `input`,
// calls the body with the shared Repository and resolves the call with the
// answer's text (or rejects it with the message).

#include "common/result.h"
#include "records/inputs.h"
#include "records/types.h"
#include "records/writers.h"
#include "repository/application_commit.h"

namespace tovrin {
class Repository;
}

namespace tovrin::commands {

Result<records::WorkspaceRecord> claim_application_submission(Repository& repository,
                                                              const records::WorkspaceRecordInput& input);
Result<ApplicationCommitOutcome> commit_application_result(Repository& repository,
                                                           const records::ApplicationResultCommitInput& input);

// {"target":record}
records::CommandAnswer respond_claim(const Result<records::WorkspaceRecord>& body);
// {"records":[records in the order written],"idempotent":bool}
records::CommandAnswer respond_commit(const Result<ApplicationCommitOutcome>& body);

}  // namespace tovrin::commands
