#pragma once
// Preparing a managed migration: a consistent snapshot of the workspace
// database taken under the operation lock, every interview, workspace record
// and the settings sealed into envelopes for the migration outbox, a manifest
// that binds the snapshot by its SHA-256, and a check that every envelope
// opens again with the workspace key before the migration counts as
// "local_export_verified". Nothing is sent anywhere.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "managed/client.h"
#include "managed/outbox.h"
#include "records/documents.h"
#include "repository/managed_envelope.h"

namespace tovrin::repository {
class Repository;
}

namespace tovrin::managed {

inline constexpr std::string_view kMigrationsFolder = "managed-migrations";

// The highest revision the service already holds per (entity kind, record
// id). A workspace migrated before keeps its old envelopes on the service
// under their names; new ones must take the next revision, or the service
// refuses them as duplicates and the read-back compares the old bytes.
using RemoteRevisions = std::map<std::pair<std::string, std::string>, std::int64_t, std::less<>>;

// The revision to seal an entity at: one above what the service holds, 1
// for an entity it never saw.
std::int64_t next_revision(const RemoteRevisions& remote, std::string_view entity_kind, std::string_view record_id);

// What the service already holds for the workspace, asked through the
// managed connector (the first enabled, connected connector record of type
// "tovrin-cloud") when its session token is stored; empty without one, or
// when the session belongs to another workspace. The upload settles the
// revisions itself when a preparation could not ask.
Result<RemoteRevisions> read_service_revisions(
    repository::Repository& repository, const ServiceAccess& access, std::string_view workspace_id
);

// The whole preparation, holding the repository's operation lock from just
// after the identifier check to the end. `workspace_id` must be a UUID in
// any accepted spelling and is used exactly as given.
Result<ManagedMigrationStatus> export_managed_migration(
    repository::Repository& repository, std::string_view workspace_id,
    const std::filesystem::path& migrations_directory, const RemoteRevisions& remote = {}
);

// Opens one envelope of the migration again and checks its content hash and
// that its plaintext is one well-formed JSON document ("managed envelope
// JSON is invalid: …").
Status verify_local_export(
    repository::Repository& repository, std::string_view workspace_id, const repository::ManagedEnvelope& envelope
);

// The manifest's text: pretty-printed, two spaces per level, members in
// declaration order, no line break after the last brace; an empty object or
// list is its two brackets.
std::string write_migration_manifest(const records::MigrationManifest& manifest);

// The files of a migration, named by its identifier.
std::filesystem::path migration_snapshot_path(
    const std::filesystem::path& migrations_directory, std::string_view migration_id
);
std::filesystem::path migration_manifest_path(
    const std::filesystem::path& migrations_directory, std::string_view migration_id
);

}  // namespace tovrin::managed
