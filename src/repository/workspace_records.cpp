#include "repository/workspace_records.h"

#include <algorithm>

#include "common/random.h"
#include "common/text.h"
#include "common/time.h"
#include "records/record_kinds.h"
#include "rules/target_state.h"
#include "records/record_validation.h"
#include "repository/encryption.h"
#include "records/writers.h"
#include "repository/managed_sync.h"
#include "repository/repository.h"
#include "repository/side_write.h"
#include "repository/limits.h"

namespace tovrin::repository {
namespace {

using records::WorkspaceRecord;
using records::WorkspaceRecordInput;

constexpr std::string_view kReceiptKind = records::record_kind::application_receipt;

constexpr const char* kRecordColumns =
    "SELECT id,kind,title,subtitle,status,due_at,reference,private_payload,enabled,created_at,updated_at,"
    "archived_at FROM workspace_records ";

// Due records first (latest due date first), then the rest; ties by the latest
// update.
constexpr const char* kListOrder = "ORDER BY CASE WHEN due_at IS NULL THEN 1 ELSE 0 END,due_at DESC,updated_at DESC";

Result<WorkspaceRecord> read_record_row(const sqlite::Statement& row, Repository& repository) {
  WorkspaceRecord record;
  record.id = TRY(row.text(0));
  record.kind = TRY(row.text(1));
  record.title = TRY(row.text(2));
  record.subtitle = TRY(row.text(3));
  record.status = TRY(row.text(4));
  record.due_at = TRY(row.optional_text(5));
  record.reference = TRY(row.text(6));
  const std::string sealed = TRY(row.text(7));
  record.enabled = TRY(row.boolean(8));
  record.created_at = TRY(row.text(9));
  record.updated_at = TRY(row.text(10));
  record.archived_at = TRY(row.optional_text(11));
  records::PrivateRecordData data = TRY(decrypt_record_payload(repository, sealed));
  record.tags = std::move(data.tags);
  record.notes = std::move(data.notes);
  record.metadata = std::move(data.metadata);
  return record;
}

// The list order of load_records_by_kind. Only the sort keys and row ids go
// through the sorter: sorting whole rows, sealed payload included, spills a
// large kind to temporary files. Each row is then read by its id, the ids and
// the rows in one snapshot. Ties keep the order the sorter gives them, as they
// did when whole rows were sorted.
template <typename... Values>
Result<std::vector<WorkspaceRecord>> load_listed_records(
    sqlite::Connection& connection, Repository& repository, std::string_view condition, const Values&... values
) {
  std::optional<sqlite::Transaction> snapshot;
  if (sqlite3_get_autocommit(connection.handle())) snapshot.emplace(TRY(sqlite::Transaction::begin(connection)));
  sqlite::Statement order = TRY(connection.prepare(
      "SELECT rowid FROM workspace_records WHERE " + std::string(condition) + " AND archived_at IS NULL " + kListOrder
  ));
  TRY(order.bind_all(values...));
  std::vector<std::int64_t> listed;
  while (TRY(order.step())) listed.push_back(TRY(order.integer(0)));

  sqlite::Statement read = TRY(connection.prepare(std::string(kRecordColumns) + "WHERE rowid=?1"));
  std::vector<WorkspaceRecord> records;
  records.reserve(listed.size());
  for (const std::int64_t rowid : listed) {
    read.reset();
    TRY(read.bind_all(rowid));
    if (TRY(read.step())) records.push_back(TRY(read_record_row(read, repository)));
  }
  return records;
}

// A member of metadata, or nothing when the metadata is no object or lacks it.
const json::Value* member(const json::Value& metadata, const char* name) {
  if (!metadata.is_object()) return nullptr;
  const auto it = metadata.find(name);
  return it == metadata.end() ? nullptr : &*it;
}

bool same_member(const json::Value& a, const json::Value& b, const char* name) {
  const json::Value* left = member(a, name);
  const json::Value* right = member(b, name);
  if (!left || !right) return left == right;
  return *left == *right;
}

struct StoredHead {
  std::string kind;
  std::string created_at;
};

Result<std::optional<StoredHead>> load_stored_head(sqlite::Connection& connection, std::string_view id) {
  sqlite::Statement query = TRY(connection.prepare("SELECT kind,created_at FROM workspace_records WHERE id=?1"));
  TRY(query.bind_all(id));
  if (!TRY(query.step())) return std::nullopt;
  return StoredHead{TRY(query.text(0)), TRY(query.text(1))};
}

// A target whose claimed submission has not settled may have reached the
// employer: a save through save_record moves it on only as the transition
// table allows (or keeps it where it is), so no later save can put it back
// on the path to a second claim. The claim and the result commit write
// through upsert_workspace_record and keep their own state rules.
Status check_unsettled_target(sqlite::Connection& connection, const WorkspaceRecordInput& input) {
  if (!input.id) return {};
  sqlite::Statement query = TRY(connection.prepare("SELECT kind,status FROM workspace_records WHERE id=?1"));
  TRY(query.bind_all(*input.id));
  if (!TRY(query.step())) return {};
  if (TRY(query.text(0)) != records::record_kind::application_target ||
      TRY(query.text(1)) != rules::target_state::awaiting_execution)
    return {};
  const bool same_kind = input.kind == records::record_kind::application_target;
  if (same_kind && (input.status == rules::target_state::awaiting_execution ||
                    rules::is_allowed_target_transition(rules::target_state::awaiting_execution, input.status)))
    return {};
  return fail(
      "A target whose submission was started and did not finish can only be marked submitted, needs_human "
      "or temporarily_blocked"
  );
}

}  // namespace

bool identical_receipt(const WorkspaceRecord& stored, const WorkspaceRecordInput& input) {
  return stored.kind == input.kind && stored.status == input.status &&
         stored.reference == text::trim(input.reference) && same_member(stored.metadata, input.metadata, "targetId") &&
         same_member(stored.metadata, input.metadata, "authority") &&
         same_member(stored.metadata, input.metadata, "successText");
}

Result<std::vector<WorkspaceRecord>> load_records_by_kind(Repository& repository, std::string_view kind) {
  TRY(records::check_record_kind(kind));
  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  return load_records_by_kind(connection, repository, kind);
}

Result<std::vector<WorkspaceRecord>> load_records_by_kind(
    sqlite::Connection& connection, Repository& repository, std::string_view kind
) {
  return load_listed_records(connection, repository, "kind=?1", kind);
}

Result<std::vector<WorkspaceRecord>> load_records_due_between(
    sqlite::Connection& connection, Repository& repository, std::string_view kind, std::string_view first_day,
    std::string_view last_day
) {
  return load_listed_records(
      connection, repository, "kind=?1 AND substr(due_at,1,10) BETWEEN ?2 AND ?3", kind, first_day, last_day
  );
}

Result<std::vector<WorkspaceRecord>> load_records_with_status(
    sqlite::Connection& connection, Repository& repository, std::string_view kind, std::string_view status
) {
  return load_listed_records(connection, repository, "kind=?1 AND status=?2", kind, status);
}

std::optional<WorkspaceRecord> find_enabled_record(std::vector<WorkspaceRecord> records, std::string_view id) {
  for (auto& record : records) {
    if (record.id == id && record.enabled) return std::move(record);
  }
  return std::nullopt;
}

Result<std::optional<WorkspaceRecord>> load_record_by_id(
    sqlite::Connection& connection, Repository& repository, std::string_view id
) {
  sqlite::Statement query = TRY(connection.prepare(std::string(kRecordColumns) + "WHERE id=?1"));
  TRY(query.bind_all(id));
  if (!TRY(query.step())) return std::nullopt;
  return TRY(read_record_row(query, repository));
}

Result<UpsertOutcome> upsert_workspace_record(
    sqlite::Connection& connection, Repository& repository, const WorkspaceRecordInput& input, std::string_view now,
    bool accept_identical_receipt
) {
  TRY(records::validate_workspace_record(input));
  const bool generated_id = !input.id.has_value();
  const std::string id = generated_id ? random::uuid_v4() : *input.id;

  std::optional<StoredHead> stored;
  if (!generated_id) stored = TRY(load_stored_head(connection, id));

  // A stored receipt is immutable whatever kind the input names; a receipt
  // input may not take the id of any stored record.
  if (stored && (input.kind == kReceiptKind || stored->kind == kReceiptKind)) {
    std::optional<WorkspaceRecord> existing = TRY(load_record_by_id(connection, repository, id));
    if (existing) {
      if (accept_identical_receipt && existing->kind == kReceiptKind && identical_receipt(*existing, input)) {
        return UpsertOutcome{std::move(*existing), true};
      }
      return fail("Verified application receipts are immutable");
    }
  }
  const std::string created_at = stored ? stored->created_at : std::string(now);

  WorkspaceRecord record;
  record.id = id;
  record.kind = input.kind;
  record.title = text::trim_copy(input.title);
  record.subtitle = text::trim_copy(input.subtitle);
  record.status = input.status;
  record.due_at = input.due_at;
  record.reference = text::trim_copy(input.reference);
  record.tags = input.tags;
  record.notes = text::trim_copy(input.notes);
  record.metadata = input.metadata;
  record.enabled = input.enabled;
  record.created_at = created_at;
  record.updated_at = std::string(now);

  const std::string sealed =
      TRY(seal_private_text(repository, write_private_record_data({record.tags, record.notes, record.metadata})));

  sqlite::Statement write = TRY(connection.prepare(
      "INSERT INTO workspace_records VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,NULL) ON CONFLICT(id) DO UPDATE SET "
      "kind=excluded.kind,title=excluded.title,subtitle=excluded.subtitle,status=excluded.status,"
      "due_at=excluded.due_at,reference=excluded.reference,private_payload=excluded.private_payload,"
      "enabled=excluded.enabled,updated_at=excluded.updated_at,archived_at=NULL"
  ));
  TRY(write.bind_all(
      record.id, record.kind, record.title, record.subtitle, record.status, record.due_at, record.reference, sealed,
      record.enabled, record.created_at, record.updated_at
  ));
  TRY(write.run());

  TRY(insert_activity_entry(connection, record.kind, record.id, "saved", "Saved " + record.kind + ": " + record.title));
  TRY(offer_managed_sync(connection, repository, record.kind, record.id, "upsert", json::to_value(record)));
  return UpsertOutcome{std::move(record), false};
}

Result<WorkspaceRecord> save_workspace_record(Repository& repository, const WorkspaceRecordInput& input) {
  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  // The row, its activity entry and its sync offer commit together: a save
  // cut short (a failure, a kill) leaves none of them, so what the answer
  // says is what is stored.
  sqlite::Transaction transaction = TRY(sqlite::Transaction::begin(connection, "BEGIN IMMEDIATE"));
  TRY(check_unsettled_target(connection, input));
  const std::string now = time::now_rfc3339();
  UpsertOutcome outcome = TRY(upsert_workspace_record(connection, repository, input, now, false));
  TRY(transaction.commit());
  return std::move(outcome.record);
}

Status mark_record_archived(Repository& repository, std::string_view id) {
  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  // All or nothing, like a save.
  sqlite::Transaction transaction = TRY(sqlite::Transaction::begin(connection, "BEGIN IMMEDIATE"));
  sqlite::Statement find = TRY(connection.prepare("SELECT kind FROM workspace_records WHERE id=?1"));
  TRY(find.bind_all(id));
  if (!TRY(find.step())) return fail("record not found");
  const std::string kind = TRY(find.text(0));

  // One reading of the clock: the synced document carries the stored time.
  const std::string now = time::now_rfc3339();
  sqlite::Statement update =
      TRY(connection.prepare("UPDATE workspace_records SET archived_at=?1,updated_at=?1 WHERE id=?2"));
  TRY(update.bind_all(now, id));
  TRY(update.run());
  TRY(insert_activity_entry(connection, kind, id, "archived", "Archived " + kind));
  TRY(offer_managed_sync(
      connection, repository, kind, id, "archive",
      json::Value::object({{"id", id}, {"kind", kind}, {"archivedAt", now}})
  ));
  return transaction.commit();
}

Result<bool> application_record_exists(sqlite::Connection& connection, std::string_view application_id) {
  sqlite::Statement query = TRY(connection.prepare(
      "SELECT EXISTS(SELECT 1 FROM workspace_records WHERE id=?1 AND kind=?2 AND archived_at IS NULL)"
  ));
  TRY(query.bind_all(application_id, records::record_kind::application));
  TRY(query.step());
  return TRY(query.boolean(0));
}

Result<VerifiedTargetRow> read_verified_target_row(const sqlite::Statement& row) {
  return VerifiedTargetRow{TRY(row.text(0)), TRY(row.text(1)), TRY(row.text(2)), TRY(row.text(3))};
}

Result<std::vector<VerifiedTargetRow>> list_verified_target_rows(
    sqlite::Connection& connection, std::string_view target_id
) {
  sqlite::Statement query =
      TRY(connection.prepare("SELECT id,title,reference,private_payload FROM workspace_records WHERE kind=?2 AND "
                             "status=?3 AND archived_at IS NULL AND id<>?1"));
  TRY(query.bind_all(target_id, records::record_kind::application_target, rules::target_state::receipt_verified));
  std::vector<VerifiedTargetRow> rows;
  while (TRY(query.step())) rows.push_back(TRY(read_verified_target_row(query)));
  return rows;
}

}  // namespace tovrin::repository
