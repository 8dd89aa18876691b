#pragma once
// Undoing the latest managed migration: its pre-managed snapshot, proved
// unchanged against the manifest, becomes the workspace database again. The
// database it replaces is kept beside it under a name of its own and never
// removed, so changes made since the preparation are not lost with it.
//
// The database path names a whole database at every moment: the kept copy
// is a second name of the current file, and the snapshot arrives by one
// rename over the path. The rollback refuses to run while anything else
// may hold the database open: another program under the maintenance lock,
// a managed upload of this process, or an open read (the write-ahead log
// could not be emptied).

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "managed/outbox.h"

namespace tovrin::repository {
class Repository;
}

namespace tovrin::managed {

// "tovrin.downgrade.tmp" beside "tovrin.sqlite3": the snapshot's bytes on
// their way in, with the migration's row already in phase "rolled_back".
// Removed when the rollback fails, and when the next one (or the next open)
// finds it.
std::filesystem::path downgrade_staging_path(const std::filesystem::path& database_path);
// "tovrin.pre-downgrade-{migration}.sqlite3": the database as it was.
std::filesystem::path kept_database_path(const std::filesystem::path& database_path, std::string_view migration_id);

// Holds the operation lock for its whole run; answers the status read before
// it started, in phase "rolled_back" with nothing pending.
Result<ManagedMigrationStatus> rollback_managed_migration(
    repository::Repository& repository, std::string_view migration_id
);

}  // namespace tovrin::managed
