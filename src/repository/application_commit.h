#pragma once
// The two transactions of an application submission: the claim, which moves
// a target to "awaiting_execution" at most once, and the result commit, which
// stores the attempt, receipt, application and target of one result together
// or not at all. A verified receipt is the only proof that an application was
// submitted, so neither may lose, duplicate or downgrade one.
//
// Both make their pure checks first, then take the operation lock and do all
// their reads and writes in one BEGIN IMMEDIATE transaction: the write lock is
// taken before the first read, so another connection cannot commit between
// the read and the write (a deferred transaction would fail at once with a
// stale snapshot instead of waiting its turn).

#include <optional>
#include <string_view>
#include <vector>

#include "common/json/decode.h"
#include "common/result.h"
#include "records/inputs.h"
#include "records/types.h"
#include "records/writers.h"
#include "repository/sqlite.h"

namespace tovrin::repository {

class Repository;

struct SubmissionClaim {
  records::WorkspaceRecord target;  // as stored once claimed
};

// Claims the target described by `input` (as it is to be stored once claimed:
// status "awaiting_execution"). Yields the stored target.
Result<SubmissionClaim> claim_submission(Repository& repository, const records::WorkspaceRecordInput& input);

struct ApplicationCommitOutcome {
  std::vector<records::WorkspaceRecord> records;  // attempt, receipt, application, target (those present)
  bool idempotent = false;                        // an identical verified receipt was already stored
};

// The answers: {"target":record} and
// {"records":[records in the order written],"idempotent":bool}.
const json::StructSpec<SubmissionClaim>& json_struct(json::Tag<SubmissionClaim>);
const json::StructSpec<ApplicationCommitOutcome>& json_struct(json::Tag<ApplicationCommitOutcome>);

// Commits one execution result. Also the storage step of the receipt
// reconciliation tool; replaying an identical verified result is harmless.
Result<ApplicationCommitOutcome> commit_application_records(
    Repository& repository, const records::ApplicationResultCommitInput& input
);

// Before a submission goes out: the stored target must be an
// application_target that the page claimed ("awaiting_execution") and has no
// live application record yet, whatever the page sent. Reads only, under the
// operation lock.
Status check_execution_claim(Repository& repository, std::string_view target_id);

// The stored record, or "Application target was not found" when there is none.
Result<records::WorkspaceRecord> require_application_target(Result<std::optional<records::WorkspaceRecord>> loaded);

}  // namespace tovrin::repository
