#include "managed/outbox.h"

#include <sqlite3.h>

#include <algorithm>

#include "common/json/reader.h"
#include "common/uuid.h"
#include "repository/repository.h"

namespace tovrin::managed {
namespace {

using repository::Repository;

Result<sqlite::Connection> connect(Repository& repository) {
  return repository::open_database_connection(repository.database_path());
}

Result<std::optional<std::int64_t>> optional_sequence(const sqlite::Statement& row, int column) {
  if (row.is_null(column)) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(TRY(row.integer(column)));
}

Status mark(
    Repository& repository, const char* sql, std::int64_t sequence, std::string_view not_found, const auto&... keys
) {
  if (sequence < 1) return fail("managed sequence must be positive");
  sqlite::Connection connection = TRY(connect(repository));
  // A mark lost to a power cut only leaves its row pending: the next upload
  // finds the service's copy and marks it again. So a mark does not wait for
  // the disk, which an upload of thousands of rows would otherwise do per row.
  TRY(connection.exec("PRAGMA synchronous=NORMAL;"));
  sqlite::Statement update = TRY(connection.prepare(sql));
  TRY(update.bind_all(sequence, keys...));
  TRY(update.run());
  if (sqlite3_changes(connection.handle()) != 1) return fail(std::string(not_found));
  return {};
}

}  // namespace

Result<std::vector<OutboxEnvelope>> read_migration_outbox(Repository& repository, std::string_view migration_id) {
  if (!uuid::is_uuid(migration_id)) return fail("migration identifier must be a UUID");
  sqlite::Connection connection = TRY(connect(repository));
  sqlite::Statement rows = TRY(
      connection.prepare("SELECT envelope_json,uploaded_sequence FROM managed_migration_outbox WHERE migration_id=?1 "
                         "ORDER BY entity_kind,record_id,revision")
  );
  TRY(rows.bind_all(migration_id));
  std::vector<OutboxEnvelope> out;
  while (TRY(rows.step())) {
    const std::string stored = TRY(rows.text(0));
    Result<repository::ManagedEnvelope> envelope = repository::read_managed_envelope(stored);
    if (!envelope) return fail("stored managed envelope is invalid: " + envelope.error());
    const std::optional<std::int64_t> sequence = TRY(optional_sequence(rows, 1));
    out.push_back({std::move(*envelope), sequence});
  }
  return out;
}

Result<std::vector<SyncOutboxEnvelope>> read_sync_outbox(Repository& repository, std::string_view migration_id) {
  sqlite::Connection connection = TRY(connect(repository));
  sqlite::Statement rows = TRY(connection.prepare(
      "SELECT operation,envelope_json,uploaded_sequence FROM managed_sync_outbox WHERE migration_id=?1 "
      "ORDER BY created_at,entity_kind,record_id,revision"
  ));
  TRY(rows.bind_all(migration_id));
  std::vector<SyncOutboxEnvelope> out;
  while (TRY(rows.step())) {
    std::string operation = TRY(rows.text(0));
    const std::string stored = TRY(rows.text(1));
    repository::ManagedEnvelope envelope = TRY(repository::read_managed_envelope(stored));
    const std::optional<std::int64_t> sequence = TRY(optional_sequence(rows, 2));
    out.push_back({std::string(migration_id), std::move(operation), std::move(envelope), sequence});
  }
  return out;
}

Status mark_migration_envelope_uploaded(
    Repository& repository, std::string_view migration_id, std::string_view record_id, std::int64_t revision,
    std::int64_t sequence
) {
  return mark(
      repository,
      "UPDATE managed_migration_outbox SET uploaded_sequence=?1 WHERE migration_id=?2 AND record_id=?3 "
      "AND revision=?4",
      sequence, "managed migration envelope was not found", migration_id, record_id, revision
  );
}

Status mark_sync_envelope_uploaded(
    Repository& repository, std::string_view migration_id, std::string_view entity_kind, std::string_view record_id,
    std::int64_t revision, std::int64_t sequence
) {
  return mark(
      repository,
      "UPDATE managed_sync_outbox SET uploaded_sequence=?1 WHERE migration_id=?2 AND entity_kind=?3 "
      "AND record_id=?4 AND revision=?5",
      sequence, "managed sync envelope was not found", migration_id, entity_kind, record_id, revision
  );
}

Result<repository::ManagedEnvelope> reseal_migration_envelope(
    Repository& repository, std::string_view migration_id, std::string_view workspace_id,
    const repository::ManagedEnvelope& envelope, std::int64_t revision
) {
  const std::string plaintext = TRY(repository::open_managed_envelope(repository, workspace_id, envelope));
  Result<json::Value> payload = json::parse(plaintext);
  if (!payload) return fail("managed envelope JSON is invalid: " + payload.error());
  repository::SealedEnvelope sealed = TRY(repository::encrypt_managed_envelope(
      repository, workspace_id, envelope.entity_kind, envelope.record_id, revision, *payload,
      repository::WorkspaceKeyCreation::existing_only
  ));
  if (sealed.envelope.content_hash != envelope.content_hash) return fail("managed envelope content hash mismatch");
  sqlite::Connection connection = TRY(connect(repository));
  sqlite::Statement update = TRY(connection.prepare(
      "UPDATE managed_migration_outbox SET revision=?1,envelope_json=?2 WHERE migration_id=?3 AND record_id=?4 "
      "AND revision=?5 AND uploaded_sequence IS NULL"
  ));
  TRY(update.bind_all(
      revision, repository::managed_envelope_json(sealed.envelope), migration_id, envelope.record_id, envelope.revision
  ));
  TRY(update.run());
  if (sqlite3_changes(connection.handle()) != 1) return fail("managed migration envelope was not found");
  return std::move(sealed.envelope);
}

Result<std::size_t> lift_sync_envelopes(
    Repository& repository, std::string_view migration_id, std::string_view workspace_id, std::string_view entity_kind,
    std::string_view record_id, std::int64_t floor
) {
  sqlite::Connection connection = TRY(connect(repository));
  sqlite::Transaction transaction = TRY(sqlite::Transaction::begin(connection, "BEGIN IMMEDIATE"));
  sqlite::Statement highest = TRY(connection.prepare(
      "SELECT coalesce(max(revision),0) FROM managed_sync_outbox WHERE migration_id=?1 AND entity_kind=?2 "
      "AND record_id=?3"
  ));
  TRY(highest.bind_all(migration_id, entity_kind, record_id));
  TRY(highest.step());
  std::int64_t revision = std::max(floor, TRY(highest.integer(0)));

  sqlite::Statement pending = TRY(connection.prepare(
      "SELECT envelope_json FROM managed_sync_outbox WHERE migration_id=?1 AND entity_kind=?2 AND record_id=?3 "
      "AND uploaded_sequence IS NULL ORDER BY revision"
  ));
  TRY(pending.bind_all(migration_id, entity_kind, record_id));
  std::vector<repository::ManagedEnvelope> rows;
  while (TRY(pending.step())) {
    const std::string stored = TRY(pending.text(0));
    rows.push_back(TRY(repository::read_managed_envelope(stored)));
  }

  sqlite::Statement update = TRY(connection.prepare(
      "UPDATE managed_sync_outbox SET revision=?1,envelope_json=?2 WHERE migration_id=?3 AND entity_kind=?4 "
      "AND record_id=?5 AND revision=?6"
  ));
  for (const repository::ManagedEnvelope& row : rows) {
    const std::string plaintext = TRY(repository::open_managed_envelope(repository, workspace_id, row));
    Result<json::Value> payload = json::parse(plaintext);
    if (!payload) return fail("managed envelope JSON is invalid: " + payload.error());
    const repository::SealedEnvelope sealed = TRY(repository::encrypt_managed_envelope(
        repository, workspace_id, entity_kind, record_id, ++revision, *payload,
        repository::WorkspaceKeyCreation::existing_only
    ));
    if (sealed.envelope.content_hash != row.content_hash) return fail("managed envelope content hash mismatch");
    update.reset();
    TRY(update.bind_all(
        revision, repository::managed_envelope_json(sealed.envelope), migration_id, entity_kind, record_id, row.revision
    ));
    TRY(update.run());
  }
  TRY(transaction.commit());
  return rows.size();
}

Status clear_migration_envelope_mark(
    Repository& repository, std::string_view migration_id, std::string_view record_id, std::int64_t revision
) {
  sqlite::Connection connection = TRY(connect(repository));
  sqlite::Statement update = TRY(connection.prepare(
      "UPDATE managed_migration_outbox SET uploaded_sequence=NULL WHERE migration_id=?1 AND record_id=?2 "
      "AND revision=?3"
  ));
  TRY(update.bind_all(migration_id, record_id, revision));
  TRY(update.run());
  if (sqlite3_changes(connection.handle()) != 1) return fail("managed migration envelope was not found");
  return {};
}

Status clear_sync_envelope_mark(
    Repository& repository, std::string_view migration_id, std::string_view entity_kind, std::string_view record_id,
    std::int64_t revision
) {
  sqlite::Connection connection = TRY(connect(repository));
  sqlite::Statement update = TRY(connection.prepare(
      "UPDATE managed_sync_outbox SET uploaded_sequence=NULL WHERE migration_id=?1 AND entity_kind=?2 "
      "AND record_id=?3 AND revision=?4"
  ));
  TRY(update.bind_all(migration_id, entity_kind, record_id, revision));
  TRY(update.run());
  if (sqlite3_changes(connection.handle()) != 1) return fail("managed sync envelope was not found");
  return {};
}

const json::StructSpec<ManagedMigrationStatus>& json_struct(json::Tag<ManagedMigrationStatus>) {
  using T = ManagedMigrationStatus;
  static const json::StructSpec<T> spec(
      "ManagedMigrationStatus",
      {
          json::field<&T::migration_id>("migrationId"),
          json::field<&T::workspace_id>("workspaceId"),
          json::field<&T::phase>("phase"),
          json::field<&T::snapshot_file>("snapshotFile"),
          json::field<&T::manifest_file>("manifestFile"),
          json::field<&T::record_count>("recordCount"),
          json::field<&T::pending_envelopes>("pendingEnvelopes"),
          json::field<&T::created_at>("createdAt"),
          json::field<&T::verified_at>("verifiedAt"),
      }
  );
  return spec;
}

namespace {

// One migration's status: the row `select` gives (bound to `keys`) and its
// outbox counts.
Result<std::optional<ManagedMigrationStatus>> load_status(
    Repository& repository, const char* select, const auto&... keys
) {
  sqlite::Connection connection = TRY(connect(repository));
  sqlite::Statement latest = TRY(connection.prepare(select));
  TRY(latest.bind_all(keys...));
  if (!TRY(latest.step())) return std::optional<ManagedMigrationStatus>();
  ManagedMigrationStatus status;
  status.migration_id = TRY(latest.text(0));
  status.workspace_id = TRY(latest.text(1));
  status.phase = TRY(latest.text(2));
  status.snapshot_file = TRY(latest.text(3));
  status.manifest_file = TRY(latest.text(4));
  status.created_at = TRY(latest.text(5));
  status.verified_at = TRY(latest.optional_text(6));
  sqlite::Statement counts =
      TRY(connection.prepare("SELECT count(*),coalesce(sum(uploaded_sequence IS NULL),0) FROM managed_migration_outbox "
                             "WHERE migration_id=?1"));
  TRY(counts.bind_all(status.migration_id));
  if (TRY(counts.step())) {
    status.record_count = static_cast<std::uint64_t>(TRY(counts.integer(0)));
    status.pending_envelopes = static_cast<std::uint64_t>(TRY(counts.integer(1)));
  }
  return std::optional<ManagedMigrationStatus>(std::move(status));
}

}  // namespace

Result<std::optional<ManagedMigrationStatus>> load_managed_migration_status(Repository& repository) {
  return load_status(
      repository,
      "SELECT migration_id,workspace_id,phase,snapshot_file,manifest_file,created_at,verified_at "
      "FROM managed_migrations ORDER BY created_at DESC LIMIT 1"
  );
}

Result<std::optional<ManagedMigrationStatus>> load_managed_migration_status(
    Repository& repository, std::string_view migration_id
) {
  return load_status(
      repository,
      "SELECT migration_id,workspace_id,phase,snapshot_file,manifest_file,created_at,verified_at "
      "FROM managed_migrations WHERE migration_id=?1",
      migration_id
  );
}

}  // namespace tovrin::managed
