#include "managed/migration_rollback.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "common/crypto.h"
#include "common/json/decode.h"
#include "common/private_files.h"
#include "common/regular_file.h"
#include "common/time.h"
#include "common/uuid.h"
#include "records/documents.h"
#include "repository/maintenance_lock.h"
#include "repository/repository.h"

namespace tovrin::managed {
namespace {

using repository::Repository;

// Manifests list one proof per record; far below this for any workspace.
constexpr std::size_t kManifestLimit = 512 * 1024 * 1024;
constexpr std::size_t kSnapshotLimit = std::size_t{64} * 1024 * 1024 * 1024;

std::string file_system_text(
    const char* what, const std::filesystem::path& from, const std::filesystem::path& to, int error
) {
  return std::filesystem::filesystem_error(what, from, to, std::error_code(error, std::generic_category())).what();
}

Result<std::string> read_whole(const std::filesystem::path& path, std::size_t limit, std::string_view failure) {
  Result<std::string> bytes = read_regular_file(path, limit);
  if (!bytes) return fail(std::string(failure) + bytes.error());
  if (bytes->size() > limit) return fail(std::string(failure) + "file is too large");
  return bytes;
}

// Fully checkpointed and the log emptied, or nothing is touched: a TRUNCATE
// blocked by another connection's read still answers a row, and renaming the
// files then would lose committed changes from the kept copy.
Status empty_write_ahead_log(const std::filesystem::path& database_path) {
  sqlite::Connection connection = TRY(repository::open_database_connection(database_path));
  sqlite::Statement checkpoint = TRY(connection.prepare("PRAGMA wal_checkpoint(TRUNCATE);"));
  if (!TRY(checkpoint.step())) return fail("workspace database is busy; try the rollback again");
  const std::int64_t busy = TRY(checkpoint.integer(0));
  const std::int64_t log = TRY(checkpoint.integer(1));
  const std::int64_t done = TRY(checkpoint.integer(2));
  if (busy != 0 || log != done) return fail("workspace database is busy; try the rollback again");
  return {};
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The kept database as a second name of the current file. Where the file
// system has no hard links, a flushed copy arrives under the name in one
// step, never replacing anything. A name already there is never replaced; it
// counts as kept only when it is the database itself (an earlier attempt
// ended right after making it).
Status preserve_database(const std::filesystem::path& database, const std::filesystem::path& kept) {
  static constexpr std::string_view kFailure = "could not preserve pre-downgrade database: ";
  if (::link(database.c_str(), kept.c_str()) == 0) return {};
  int error = errno;
  if (error == EEXIST) {
    if (same_file(database, kept)) return {};
    return fail(std::string(kFailure) + file_system_text("cannot create hard link", database, kept, error));
  }
  if (error != EPERM && error != EXDEV && error != EMLINK && error != ENOTSUP && error != EOPNOTSUPP) {
    return fail(std::string(kFailure) + file_system_text("cannot create hard link", database, kept, error));
  }
  const std::string bytes = TRY(read_whole(database, kSnapshotLimit, kFailure));
  std::filesystem::path partial = kept;
  partial += ".partial";
  if (Status written = write_private_file_synced(partial, bytes); !written) {
    ::unlink(partial.c_str());
    return fail(std::string(kFailure) + written.error());
  }
  if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0) {
    error = errno;
    ::unlink(partial.c_str());
    return fail(std::string(kFailure) + file_system_text("cannot rename", partial, kept, error));
  }
  return {};
}

Status record_rolled_back(
    const std::filesystem::path& database, const ManagedMigrationStatus& status,
    const records::MigrationManifest& manifest
) {
  sqlite::Connection connection = TRY(repository::open_database_connection(database));
  sqlite::Statement insert = TRY(connection.prepare(
      "INSERT OR REPLACE INTO managed_migrations (migration_id,workspace_id,phase,snapshot_file,manifest_file,"
      "manifest_json,created_at,verified_at) VALUES (?1,?2,'rolled_back',?3,?4,?5,?6,?7)"
  ));
  TRY(insert.bind_all(
      status.migration_id, status.workspace_id, status.snapshot_file, status.manifest_file, json::to_text(manifest),
      status.created_at, time::now_rfc3339()
  ));
  return insert.run();
}

void remove_staging(const std::filesystem::path& staging) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::path side = staging;
    side += suffix;
    std::filesystem::remove(side, ignored);
  }
}

// The snapshot's bytes as a database that already holds the migration's row
// in phase "rolled_back", flushed: once it is renamed over the database the
// rollback is whole, so a kill right after the rename leaves a state the
// status and a retry both read as rolled back.
Status stage_rolled_back_snapshot(
    const std::filesystem::path& staging, const std::string& snapshot, const ManagedMigrationStatus& status,
    const records::MigrationManifest& manifest
) {
  if (Status staged = write_private_file_synced(staging, snapshot); !staged) {
    return fail("could not stage downgrade snapshot: " + staged.error());
  }
  TRY(repository::migrate_schema(staging));
  TRY(record_rolled_back(staging, status, manifest));
  // The last connection's close moved the log into the file; whatever side
  // file is left holds nothing the file lacks.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path side = staging;
    side += suffix;
    std::error_code ignored;
    std::filesystem::remove(side, ignored);
  }
  if (Status synced = sync_file(staging); !synced) return fail("could not stage downgrade snapshot: " + synced.error());
  return {};
}

}  // namespace

std::filesystem::path downgrade_staging_path(const std::filesystem::path& database_path) {
  return repository::downgrade_staging_path(database_path);
}

std::filesystem::path kept_database_path(const std::filesystem::path& database_path, std::string_view migration_id) {
  std::filesystem::path path = database_path;
  return path.replace_extension("pre-downgrade-" + std::string(migration_id) + ".sqlite3");
}

Result<ManagedMigrationStatus> rollback_managed_migration(Repository& repository, std::string_view migration_id) {
  if (!uuid::is_uuid(migration_id)) return fail("migration identifier must be a UUID");
  const PoisonGuard held = TRY(repository.lock_operation());
  const std::filesystem::path& database = repository.database_path();
  const std::optional<repository::MaintenanceLock> maintenance =
      TRY(repository::MaintenanceLock::try_acquire(database));
  if (!maintenance) {
    return fail("another program is using the workspace database; try the rollback again when it has finished");
  }
  const std::unique_lock gate(repository.file_replacement_gate(), std::try_to_lock);
  if (!gate.owns_lock()) return fail("a managed upload is running; try the rollback again when it has finished");

  // Whatever an earlier attempt left staged is not needed; on a full disk it
  // is the space this one needs.
  const std::filesystem::path staging = downgrade_staging_path(database);
  remove_staging(staging);

  const std::optional<ManagedMigrationStatus> latest = TRY(load_managed_migration_status(repository));
  if (!latest) return fail("migration was not found");
  if (latest->migration_id != migration_id) return fail("only the latest local migration can be rolled back");
  // Rolled back already: the snapshot is the database, and its kept copy is
  // there under the one name it can have.
  if (latest->phase == "rolled_back") return fail("managed migration is not active on this device");

  const std::string manifest_text =
      TRY(read_whole(latest->manifest_file, kManifestLimit, "could not read migration manifest: "));
  Result<records::MigrationManifest> manifest = records::parse_migration_manifest(manifest_text);
  if (!manifest) return fail("migration manifest is invalid: " + manifest.error());
  if (manifest->migration_id != migration_id || manifest->workspace_id != latest->workspace_id) {
    return fail("migration manifest does not match the active migration");
  }
  const std::string snapshot =
      TRY(read_whole(latest->snapshot_file, kSnapshotLimit, "could not read downgrade snapshot: "));
  if (crypto::sha256_hex(snapshot) != manifest->snapshot_sha256) {
    return fail("downgrade snapshot hash does not match the signed manifest");
  }

  TRY(empty_write_ahead_log(database));
  if (Status staged = stage_rolled_back_snapshot(staging, snapshot, *latest, *manifest); !staged) {
    remove_staging(staging);
    return fail(staged.error());
  }
  if (Status kept = preserve_database(database, kept_database_path(database, migration_id)); !kept) {
    remove_staging(staging);
    return fail(kept.error());
  }
  if (::rename(staging.c_str(), database.c_str()) != 0) {
    const int error = errno;
    remove_staging(staging);
    return fail(
        "could not activate downgrade snapshot: " + file_system_text("cannot rename", staging, database, error)
    );
  }
  // The rename is the moment the snapshot becomes the workspace; a crash
  // must not undo it silently.
  (void)sync_directory(database.parent_path());
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path side = database;
    side += suffix;
    std::error_code ignored;
    std::filesystem::remove(side, ignored);
  }

  TRY(repository::migrate_schema(repository));
  ManagedMigrationStatus answer = *latest;
  answer.phase = "rolled_back";
  answer.pending_envelopes = 0;
  return answer;
}

}  // namespace tovrin::managed
