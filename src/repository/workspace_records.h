#pragma once
// Workspace records (the fourteen kinds).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/inputs.h"
#include "records/types.h"
#include "repository/activity.h"
#include "repository/sqlite.h"

namespace tovrin::repository {

class Repository;

// The non-archived records of one kind: due records first (latest due date
// first), then the rest; ties by the latest update. Takes the operation lock.
Result<std::vector<records::WorkspaceRecord>> load_records_by_kind(Repository& repository, std::string_view kind);
// The same on the caller's connection, for a kind already checked.
Result<std::vector<records::WorkspaceRecord>> load_records_by_kind(
    sqlite::Connection& connection, Repository& repository, std::string_view kind
);
// Of those, in the same order: the records whose due date-time text starts
// with a day from first_day to last_day ("YYYY-MM-DD", compared as text), and
// the records with one status.
Result<std::vector<records::WorkspaceRecord>> load_records_due_between(
    sqlite::Connection& connection, Repository& repository, std::string_view kind, std::string_view first_day,
    std::string_view last_day
);
Result<std::vector<records::WorkspaceRecord>> load_records_with_status(
    sqlite::Connection& connection, Repository& repository, std::string_view kind, std::string_view status
);

// The first record with that id whose enabled flag is set.
std::optional<records::WorkspaceRecord> find_enabled_record(
    std::vector<records::WorkspaceRecord> records, std::string_view id
);

// One record by id, archived or not, on the caller's connection.
Result<std::optional<records::WorkspaceRecord>> load_record_by_id(
    sqlite::Connection& connection, Repository& repository, std::string_view id
);

// Whether a save of `input` over the stored receipt would write the receipt
// it already is (kind, status, reference, target, authority, success text).
bool identical_receipt(const records::WorkspaceRecord& stored, const records::WorkspaceRecordInput& input);

struct UpsertOutcome {
  records::WorkspaceRecord record;
  bool already_stored = false;  // an identical verified receipt was found; nothing was written
};

// Validates, seals and writes one record, adds its "saved" activity entry and
// offers it to the sync outbox, on the caller's connection (and transaction,
// when there is one). A stored application receipt never changes: any save of
// its id is refused, except the identical re-save that
// accept_identical_receipt admits, which writes nothing.
Result<UpsertOutcome> upsert_workspace_record(
    sqlite::Connection& connection, Repository& repository, const records::WorkspaceRecordInput& input,
    std::string_view now, bool accept_identical_receipt
);

// Body of save_record: the lock, a connection, one reading of the clock, and
// one transaction, so the record, its activity entry and its sync offer are
// stored together or not at all.
Result<records::WorkspaceRecord> save_workspace_record(
    Repository& repository, const records::WorkspaceRecordInput& input
);

// Body of archive_record, in one transaction like a save.
Status mark_record_archived(Repository& repository, std::string_view id);

// Reads for the application claim, on the caller's connection.
// Whether a non-archived record of kind "application" has that id.
Result<bool> application_record_exists(sqlite::Connection& connection, std::string_view application_id);

struct VerifiedTargetRow {
  std::string id;
  std::string title;
  std::string reference;
  std::string private_payload;  // sealed
};
Result<VerifiedTargetRow> read_verified_target_row(const sqlite::Statement& row);
// Every non-archived application_target with status "receipt_verified" whose
// id differs from target_id, in the order the database returns them.
Result<std::vector<VerifiedTargetRow>> list_verified_target_rows(
    sqlite::Connection& connection, std::string_view target_id
);

}  // namespace tovrin::repository
