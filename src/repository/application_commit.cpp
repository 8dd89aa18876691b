#include "repository/application_commit.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/text.h"
#include "common/time.h"
#include "common/url.h"
#include "common/json/decode.h"
#include "records/record_validation.h"
#include "records/writers.h"
#include "repository/encryption.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"
#include "rules/match_text.h"
#include "rules/target_state.h"
#include "records/record_kinds.h"

namespace tovrin::repository {
namespace {

using records::ApplicationResultCommitInput;
using records::WorkspaceRecord;
using records::WorkspaceRecordInput;

constexpr std::string_view kTargetKind = records::record_kind::application_target;
constexpr std::string_view kAttemptKind = records::record_kind::application_attempt;
constexpr std::string_view kReceiptKind = records::record_kind::application_receipt;
constexpr std::string_view kApplicationKind = records::record_kind::application;
constexpr std::string_view kAwaitingExecution = rules::target_state::awaiting_execution;
constexpr std::string_view kReceiptVerified = rules::target_state::receipt_verified;
constexpr std::string_view kNeedsHuman = rules::target_state::needs_human;
constexpr std::string_view kApplicationIdPrefix = "application-";

std::string match_key(const json::Value& metadata, const char* name) {
  return rules::normalize_match_text(json::string_or_empty(metadata, name));
}

bool handoff_active(const json::Value& metadata) {
  if (!metadata.is_object()) return false;
  const auto it = metadata.find("handoffActive");
  return it != metadata.end() && it->is_boolean() && it->get<bool>();
}

bool starts_with_https(std::string_view reference) {
  return text::ascii_lower(text::trim(reference)).starts_with("https://");
}

// The keys under which a claimed target meets the verified targets.
struct ClaimKeys {
  std::string url;    // canonical_url_key of the reference
  std::string job;    // normalised externalJobId
  std::string title;  // normalised title

  // Equal titles count even when both normalise to nothing: the normal form
  // keeps only ASCII letters and digits, so a title in another script has an
  // empty key, and ignoring it would let a second application to the same
  // requisition go out under another URL. Refusing errs on the safe side.
  bool matches_job(std::string_view other_job, std::string_view other_title) const {
    return !job.empty() && job == other_job && title == other_title;
  }
};

// The first other target with a verified receipt for the same requisition,
// matched by job id and title or by canonical URL: the claim refuses while
// one exists, so one requisition is never applied for twice, even when it is
// listed under another URL or saved as a second target.
Result<std::optional<std::string>> find_verified_duplicate(
    sqlite::Connection& connection, Repository& repository, std::string_view target_id, const ClaimKeys& keys
) {
  for (const VerifiedTargetRow& row : TRY(list_verified_target_rows(connection, target_id))) {
    const records::PrivateRecordData data = TRY(decrypt_record_payload(repository, row.private_payload));
    const bool same_job =
        keys.matches_job(match_key(data.metadata, "externalJobId"), rules::normalize_match_text(row.title));
    if (same_job || canonical_url_key(row.reference) == keys.url) return row.id;
  }
  return std::nullopt;
}

Status check_result_record(const WorkspaceRecordInput& record, std::string_view target_id) {
  // A target ID that is no text references no target, not even one with an
  // empty ID.
  const json::Value& metadata = record.metadata;
  const bool references = metadata.contains("targetId") && metadata["targetId"].is_string() &&
                          json::string_or_empty(metadata, "targetId") == target_id;
  if (!references) return fail("Application result records must reference the same target");
  return records::validate_workspace_record(record);
}

Status check_result_shape(const ApplicationResultCommitInput& input) {
  if (!input.receipt) {
    if (input.application || input.target.status != kNeedsHuman || input.attempt.status != kNeedsHuman) {
      return fail("Unverified application results must remain a needs_human handoff");
    }
    return {};
  }
  if (input.target.status != kReceiptVerified || !input.application ||
      input.application->status != rules::target_state::submitted || input.attempt.status != kReceiptVerified) {
    return fail("Verified application results require a receipt, submitted application and receipt_verified target");
  }
  const std::string provider = match_key(input.target.metadata, "provider");
  if (!provider.empty() && provider != match_key(input.receipt->metadata, "authority")) {
    return fail("Application receipt authority does not match the target provider");
  }
  return {};
}

// Whether the stored target may take an execution result at all: only from
// the states a run can leave it in. A verified target takes only another
// verified result: an unverified one would overwrite the proof of submission
// with "needs_human".
Status check_stored_target_state(const WorkspaceRecord& stored, bool verified_result) {
  static constexpr std::array<std::string_view, 5> kAccepted = {
      rules::target_state::prepared, rules::target_state::qualified, kNeedsHuman, kReceiptVerified, kAwaitingExecution};
  const bool accepted = std::ranges::find(kAccepted, stored.status) != kAccepted.end();
  if (!accepted || (stored.status == kReceiptVerified && !verified_result)) {
    return fail("Target state " + stored.status + " cannot commit an execution result");
  }
  return {};
}

}  // namespace

Result<WorkspaceRecord> require_application_target(Result<std::optional<WorkspaceRecord>> loaded) {
  std::optional<WorkspaceRecord> record = TRY(std::move(loaded));
  if (!record) return fail("Application target was not found");
  return std::move(*record);
}

Status check_execution_claim(Repository& repository, std::string_view target_id) {
  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  // One snapshot for both reads.
  sqlite::Transaction snapshot = TRY(sqlite::Transaction::begin(connection));
  const WorkspaceRecord stored = TRY(require_application_target(load_record_by_id(connection, repository, target_id)));
  if (stored.kind != kTargetKind || stored.status != kAwaitingExecution)
    return fail("Application execution requires a claimed awaiting_execution target");
  if (TRY(application_record_exists(connection, std::string(kApplicationIdPrefix) + std::string(target_id))))
    return fail("This target already has a submitted application record");
  return {};
}

Result<SubmissionClaim> claim_submission(Repository& repository, const WorkspaceRecordInput& input) {
  if (input.kind != kTargetKind || input.status != kAwaitingExecution) {
    return fail("Application submission claims require an awaiting_execution target");
  }
  TRY(records::validate_workspace_record(input));
  if (!input.id) return fail("Application submission target ID is required");
  const std::string& id = *input.id;
  const ClaimKeys keys{
      canonical_url_key(input.reference), match_key(input.metadata, "externalJobId"),
      rules::normalize_match_text(input.title)};
  if (keys.url.empty() || !starts_with_https(input.reference)) {
    return fail("Application submission requires an authoritative HTTPS role URL");
  }

  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  sqlite::Transaction transaction = TRY(sqlite::Transaction::begin(connection, "BEGIN IMMEDIATE"));

  const WorkspaceRecord stored = TRY(require_application_target(load_record_by_id(connection, repository, id)));
  if (stored.kind != kTargetKind) return fail("Application submission target has an invalid record kind");
  if (handoff_active(stored.metadata)) {
    return fail("This target has an active human handoff; resume its existing tab instead");
  }
  if (stored.status != rules::target_state::prepared && stored.status != rules::target_state::qualified) {
    return fail("Target state " + stored.status + " cannot start a new application submission");
  }
  if (TRY(application_record_exists(connection, std::string(kApplicationIdPrefix) + id))) {
    return fail("This target already has a submitted application record");
  }
  if (auto duplicate = TRY(find_verified_duplicate(connection, repository, id, keys))) {
    return fail("Employer requisition already has a verified receipt on target " + *duplicate);
  }

  const std::string now = time::now_rfc3339();
  UpsertOutcome outcome = TRY(upsert_workspace_record(connection, repository, input, now, false));
  TRY(transaction.commit());
  return SubmissionClaim{std::move(outcome.record)};
}

Result<ApplicationCommitOutcome> commit_application_records(
    Repository& repository, const ApplicationResultCommitInput& input
) {
  if (input.attempt.kind != kAttemptKind || input.target.kind != kTargetKind ||
      (input.receipt && input.receipt->kind != kReceiptKind) ||
      (input.application && input.application->kind != kApplicationKind)) {
    return fail("Application result transaction contains an invalid record kind");
  }
  if (!input.target.id) return fail("Application result target ID is required");
  const std::string& target_id = *input.target.id;
  TRY(check_result_record(input.attempt, target_id));
  TRY(check_result_record(input.target, target_id));
  if (input.receipt) TRY(check_result_record(*input.receipt, target_id));
  if (input.application) TRY(check_result_record(*input.application, target_id));
  TRY(check_result_shape(input));

  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  sqlite::Transaction transaction = TRY(sqlite::Transaction::begin(connection, "BEGIN IMMEDIATE"));

  if (auto stored = TRY(load_record_by_id(connection, repository, target_id))) {
    TRY(check_stored_target_state(*stored, input.receipt.has_value()));
  }

  const std::string now = time::now_rfc3339();
  ApplicationCommitOutcome outcome;
  auto store = [&](const WorkspaceRecordInput& record) -> Status {
    UpsertOutcome stored = TRY(upsert_workspace_record(connection, repository, record, now, true));
    outcome.idempotent = outcome.idempotent || stored.already_stored;
    outcome.records.push_back(std::move(stored.record));
    return {};
  };
  TRY(store(input.attempt));
  if (input.receipt) TRY(store(*input.receipt));
  if (input.application) TRY(store(*input.application));
  TRY(store(input.target));
  TRY(transaction.commit());
  return outcome;
}

const json::StructSpec<SubmissionClaim>& json_struct(json::Tag<SubmissionClaim>) {
  static const json::StructSpec<SubmissionClaim> spec(
      "SubmissionClaim",
      {
          json::field<&SubmissionClaim::target>("target"),
      }
  );
  return spec;
}

const json::StructSpec<ApplicationCommitOutcome>& json_struct(json::Tag<ApplicationCommitOutcome>) {
  using T = ApplicationCommitOutcome;
  static const json::StructSpec<T> spec(
      "ApplicationCommitOutcome",
      {
          json::field<&T::records>("records"),
          json::field<&T::idempotent>("idempotent"),
      }
  );
  return spec;
}

}  // namespace tovrin::repository
