#pragma once
// The two outboxes of sealed envelopes waiting for the managed service, the
// marks the upload sets on what it delivered, and the state of the latest
// migration. Each call opens a connection of its own and takes no repository
// lock; SQLite settles concurrent access.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/decode.h"
#include "common/result.h"
#include "repository/managed_envelope.h"

namespace tovrin::repository {
class Repository;
}

namespace tovrin::managed {

struct OutboxEnvelope {
  repository::ManagedEnvelope envelope;
  std::optional<std::int64_t> uploaded_sequence;
};

struct SyncOutboxEnvelope {
  std::string migration_id;
  std::string operation;  // "upsert" | "archive"
  repository::ManagedEnvelope envelope;
  std::optional<std::int64_t> uploaded_sequence;
};

// The migration's envelopes by kind, id, revision. "migration identifier
// must be a UUID"; a row that does not read: "stored managed envelope is
// invalid: …".
Result<std::vector<OutboxEnvelope>> read_migration_outbox(
    repository::Repository& repository, std::string_view migration_id
);

// One migration's sync envelopes by creation time, kind, id, revision; a row
// that does not read fails with the reader's text alone. Per migration: every
// migration's rows would send envelopes sealed for another workspace.
Result<std::vector<SyncOutboxEnvelope>> read_sync_outbox(
    repository::Repository& repository, std::string_view migration_id
);

// "managed sequence must be positive" before anything is touched; "managed
// migration envelope was not found" / "managed sync envelope was not found"
// when no row matches.
Status mark_migration_envelope_uploaded(
    repository::Repository& repository, std::string_view migration_id, std::string_view record_id,
    std::int64_t revision, std::int64_t sequence
);
Status mark_sync_envelope_uploaded(
    repository::Repository& repository, std::string_view migration_id, std::string_view entity_kind,
    std::string_view record_id, std::int64_t revision, std::int64_t sequence
);

// Seals a pending migration envelope again at `revision` (the same
// plaintext under a fresh nonce) and stores it in place of the old one.
// The old one must open, and its content hash stays.
Result<repository::ManagedEnvelope> reseal_migration_envelope(
    repository::Repository& repository, std::string_view migration_id, std::string_view workspace_id,
    const repository::ManagedEnvelope& envelope, std::int64_t revision
);

// Seals the migration's pending sync envelopes of one entity again (the
// same plaintexts under fresh nonces), in their order, at revisions above
// `floor` and above every revision the entity has in that outbox. One
// transaction: a save queueing meanwhile lands above them. Yields how many
// were sealed again.
Result<std::size_t> lift_sync_envelopes(
    repository::Repository& repository, std::string_view migration_id, std::string_view workspace_id,
    std::string_view entity_kind, std::string_view record_id, std::int64_t floor
);

// Makes a delivered row pending again: the service no longer lists it.
// "managed migration envelope was not found" / "managed sync envelope was not
// found" when no row matches.
Status clear_migration_envelope_mark(
    repository::Repository& repository, std::string_view migration_id, std::string_view record_id, std::int64_t revision
);
Status clear_sync_envelope_mark(
    repository::Repository& repository, std::string_view migration_id, std::string_view entity_kind,
    std::string_view record_id, std::int64_t revision
);

struct ManagedMigrationStatus {
  std::string migration_id;  // migrationId
  std::string workspace_id;  // workspaceId
  std::string phase;
  std::string snapshot_file;               // snapshotFile
  std::string manifest_file;               // manifestFile
  std::uint64_t record_count = 0;          // recordCount
  std::uint64_t pending_envelopes = 0;     // pendingEnvelopes
  std::string created_at;                  // createdAt
  std::optional<std::string> verified_at;  // verifiedAt

  bool operator==(const ManagedMigrationStatus&) const = default;
};

const json::StructSpec<ManagedMigrationStatus>& json_struct(json::Tag<ManagedMigrationStatus>);

// The latest migration (by creation time), none without any.
Result<std::optional<ManagedMigrationStatus>> load_managed_migration_status(repository::Repository& repository);
// The migration of that identifier, none without it.
Result<std::optional<ManagedMigrationStatus>> load_managed_migration_status(
    repository::Repository& repository, std::string_view migration_id
);

}  // namespace tovrin::managed
