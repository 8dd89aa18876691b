#include "bin/tovrin-reconcile-receipts/reconcile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "common/base64.h"
#include "common/private_files.h"
#include "common/text.h"
#include "common/time.h"
#include "records/record_kinds.h"
#include "repository/application_commit.h"
#include "repository/maintenance_lock.h"
#include "repository/repository.h"
#include "repository/secret_store.h"
#include "repository/workspace_records.h"
#include "rules/target_state.h"

namespace tovrin::reconcile {
namespace {

using namespace tovrin::repository;
namespace record_kind = records::record_kind;
namespace target_state = rules::target_state;
using records::ApplicationResultCommitInput;
using records::WorkspaceRecord;
using records::WorkspaceRecordInput;

constexpr std::size_t kMaxReceiptsFileBytes = 64u << 20;
constexpr std::size_t kMaxKeyFileBytes = 64u << 10;
constexpr std::string_view kApprovalMode = "receipt_reconciliation";

// The whole file's bytes, or the operating system's error text. Whether
// they are text is for the caller to say.
Result<std::string> read_file(const std::string& path, std::size_t max_bytes, std::string_view what) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return fail(std::strerror(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > max_bytes) break;  // reported by the size check below
  }
  ::close(fd);
  if (text.size() > max_bytes) return fail(std::string(what) + " exceeds " + std::to_string(max_bytes) + " bytes");
  return text;
}

// A sorted set of the tags with the extra ones added.
std::vector<std::string> tag_set(const std::vector<std::string>& tags, std::initializer_list<std::string_view> extra) {
  std::set<std::string> set(tags.begin(), tags.end());
  for (std::string_view tag : extra) set.emplace(tag);
  return {set.begin(), set.end()};
}

WorkspaceRecordInput record_of(
    const WorkspaceRecord& target, std::string id, std::string_view kind, std::string_view status
) {
  WorkspaceRecordInput record;
  record.id = std::move(id);
  record.kind = std::string(kind);
  record.title = target.title;
  record.subtitle = target.subtitle;
  record.status = std::string(status);
  record.enabled = true;
  return record;
}

Status write_line(std::FILE* out, const std::string& line) {
  if (std::fputs(line.c_str(), out) < 0 || std::fputc('\n', out) == EOF || std::fflush(out) != 0) {
    return fail(std::string("cannot write to standard output: ") + std::strerror(errno));
  }
  return {};
}

// Whether this tool already reconciled the receipt: its target is verified by
// it, and the stored receipt is the one the commit would write. Rewriting
// then would copy the first run's members from the target into the
// application and log every save again, so a rerun leaves it as it is.
Result<bool> already_reconciled(
    Repository& repository, const WorkspaceRecord& target, const records::WorkspaceRecordInput& receipt
) {
  if (target.status != target_state::receipt_verified || !target.metadata.is_object()) return false;
  const auto receipt_id = target.metadata.find("receiptId");
  const auto mode = target.metadata.find("approvalMode");
  if (receipt_id == target.metadata.end() || *receipt_id != json::Value(*receipt.id) || mode == target.metadata.end() ||
      *mode != json::Value(kApprovalMode))
    return false;
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  const std::optional<WorkspaceRecord> stored = TRY(load_record_by_id(connection, repository, *receipt.id));
  return stored && identical_receipt(*stored, receipt);
}

Result<std::unique_ptr<Repository>> open_workspace(const Arguments& arguments) {
  if (arguments.key_file) {
    const std::string text = TRY(read_file(*arguments.key_file, kMaxKeyFileBytes, "maintenance data key file"));
    TRY(text::check_outside_text(text, kMaxKeyFileBytes, "maintenance data key file"));
    const crypto::Key key = TRY(decode_key_file(text));
    return open_repository(arguments.app_data, make_libsecret_store(), key);
  }
  return open_repository(arguments.app_data, make_libsecret_store());
}

}  // namespace

const json::StructSpec<VerifiedReceipt>& json_struct(json::Tag<VerifiedReceipt>) {
  static const json::StructSpec<VerifiedReceipt> spec(
      "VerifiedReceipt",
      {
          json::field<&VerifiedReceipt::id>("id"),
          json::field<&VerifiedReceipt::target_id>("targetId"),
          json::field<&VerifiedReceipt::authority>("authority"),
          json::field<&VerifiedReceipt::external_receipt_id>("externalReceiptId", json::Presence::defaulted),
          json::field<&VerifiedReceipt::proof_url>("proofUrl"),
          json::field<&VerifiedReceipt::success_text>("successText"),
          json::field<&VerifiedReceipt::received_at>("receivedAt"),
      },
      json::Length::exact
  );
  return spec;
}

Result<Arguments> parse_arguments(std::span<const std::string_view> args) {
  if (args.empty()) return fail("app-data path is required");
  if (args.size() == 1) return fail("receipt JSON path is required");
  if (args.size() > 3) return fail("usage: tovrin-reconcile-receipts APP_DATA RECEIPTS_JSON [KEY_FILE]");
  Arguments arguments{std::string(args[0]), std::string(args[1]), std::nullopt};
  if (args.size() == 3) arguments.key_file = std::string(args[2]);
  return arguments;
}

Result<std::vector<VerifiedReceipt>> decode_receipts(std::string_view text) {
  return json::decode_text<std::vector<VerifiedReceipt>>(text);
}

Result<crypto::Key> decode_key_file(std::string_view text) {
  auto bytes = base64::decode(text::trim(text));
  if (!bytes) return fail("maintenance data key is invalid");
  crypto::Key key{};
  if (bytes->size() != key.size()) return fail("maintenance data key has the wrong length");
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<ApplicationResultCommitInput> build_commit(
    const VerifiedReceipt& receipt, const WorkspaceRecord& target, std::string_view now
) {
  if (!target.metadata.is_object()) return fail("target metadata must be an object");
  const std::string approval_id = "receipt-reconciliation-" + receipt.id;
  const std::string attempt_id = "attempt-" + receipt.id;

  ApplicationResultCommitInput commit;

  commit.attempt = record_of(target, attempt_id, record_kind::application_attempt, target_state::receipt_verified);
  commit.attempt.reference = target.reference;
  commit.attempt.tags = {"hosted-ats", std::string(target_state::receipt_verified)};
  commit.attempt.metadata = json::Value::object({
      {"targetId", target.id},
      {"authority", receipt.authority},
      {"resultState", target_state::receipt_verified},
      {"attemptedAt", receipt.received_at},
      {"approvalId", approval_id},
      {"approvalMode", kApprovalMode},
      {"handoffActive", false},
      {"handoff", nullptr},
  });

  WorkspaceRecordInput& stored_receipt = commit.receipt.emplace(
      record_of(target, receipt.id, record_kind::application_receipt, target_state::receipt_verified)
  );
  stored_receipt.reference = receipt.proof_url;
  stored_receipt.tags = {"authoritative", receipt.authority};
  stored_receipt.notes = receipt.success_text;
  stored_receipt.metadata = json::Value::object({
      {"id", receipt.id},
      {"targetId", receipt.target_id},
      {"authority", receipt.authority},
      {"externalReceiptId", receipt.external_receipt_id},
      {"proofUrl", receipt.proof_url},
      {"successText", receipt.success_text},
      {"receivedAt", receipt.received_at},
      {"approvalId", approval_id},
  });

  WorkspaceRecordInput& application = commit.application.emplace(
      record_of(target, "application-" + target.id, record_kind::application, target_state::submitted)
  );
  application.reference = receipt.proof_url;
  application.tags = tag_set(target.tags, {target_state::submitted, receipt.authority});
  application.notes = receipt.success_text;
  application.metadata = target.metadata;
  application.metadata["targetId"] = target.id;
  application.metadata["attemptId"] = attempt_id;
  application.metadata["receiptId"] = receipt.id;
  application.metadata["appliedAt"] = receipt.received_at;
  application.metadata["authoritativeReceiptUrl"] = receipt.proof_url;
  application.metadata["syncSource"] = "tovrin_execution";
  application.metadata["approvalId"] = approval_id;

  commit.target = record_of(target, target.id, record_kind::application_target, target_state::receipt_verified);
  commit.target.due_at = target.due_at;
  commit.target.reference = target.reference;
  commit.target.tags = tag_set(target.tags, {target_state::receipt_verified});
  commit.target.notes = target.notes;
  commit.target.enabled = target.enabled;
  commit.target.metadata = target.metadata;
  commit.target.metadata["targetId"] = target.id;
  commit.target.metadata["humanReasons"] = json::Value::array();
  commit.target.metadata["receiptId"] = receipt.id;
  commit.target.metadata["executionFinishedAt"] = now;
  commit.target.metadata["approvalId"] = approval_id;
  commit.target.metadata["approvalMode"] = kApprovalMode;
  commit.target.metadata["handoffActive"] = false;
  commit.target.metadata["handoff"] = nullptr;
  return commit;
}

std::string quote_message(std::string_view message) { return text::debug_quote(message); }

Status run(const Arguments& arguments, std::FILE* out) {
  // The JSON reader is the UTF-8 check: bytes that are not UTF-8 fail with
  // its message and position ("invalid unicode code point" inside a string,
  // a syntax fault outside one).
  const std::string text = TRY(read_file(arguments.receipts_json, kMaxReceiptsFileBytes, "receipts file"));
  const std::vector<VerifiedReceipt> receipts = TRY(decode_receipts(text));

  // Nothing touches the database before the maintenance lock is held.
  const std::filesystem::path app_data(arguments.app_data);
  TRY(create_private_directories(app_data));
  const MaintenanceLock lock = TRY(MaintenanceLock::acquire(app_data / kDatabaseFileName));
  std::unique_ptr<Repository> repository = TRY(open_workspace(arguments));

  std::vector<WorkspaceRecord> targets = TRY(load_records_by_kind(*repository, record_kind::application_target));
  for (const VerifiedReceipt& receipt : receipts) {
    const auto target = std::ranges::find(targets, receipt.target_id, &WorkspaceRecord::id);
    if (target == targets.end()) return fail("target " + receipt.target_id + " was not found");
    const std::string now = time::now_rfc3339();
    const ApplicationResultCommitInput commit = TRY(build_commit(receipt, *target, now));
    if (!TRY(already_reconciled(*repository, *target, *commit.receipt))) {
      TRY(commit_application_records(*repository, commit));
      // A later receipt of the same target in this file sees it as stored.
      sqlite::Connection connection = TRY(open_database_connection(repository->database_path()));
      if (auto stored = TRY(load_record_by_id(connection, *repository, target->id))) *target = std::move(*stored);
    }
    TRY(write_line(out, "reconciled " + target->id));
  }
  // The workspace key comes from the secure store even with a key file; when
  // it cannot be had, say so rather than leave the managed copy silently short.
  if (const std::uint64_t unqueued = repository->unqueued_sync_count(); unqueued > 0) {
    const std::string line =
        "Warning: " + std::to_string(unqueued) + " committed records were not queued for the managed workspace\n";
    std::fputs(line.c_str(), stderr);
  }
  return {};
}

}  // namespace tovrin::reconcile
