#include "repository/repository.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "common/private_files.h"
#include "common/time.h"
#include "repository/legacy_import.h"
#include "repository/maintenance_lock.h"
#include "repository/schema.h"

namespace tovrin::repository {
namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
constexpr int kBusyTimeoutMs = 5000;

std::atomic<std::uint64_t> connections_opened{0};

// A read-only database is read as it is: no schema change, no import, no
// lock or log file beside it. It cannot change while the folder stays
// read-only, which lets SQLite read it without its shared-memory file.
Result<sqlite::Connection> open_read_only(const std::filesystem::path& database_path) {
  std::string uri = "file:";
  for (const unsigned char c : database_path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  uri += "?immutable=1";
  sqlite::Connection connection = TRY(sqlite::Connection::open(
      uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE
  ));
  TRY(connection.set_busy_timeout(kBusyTimeoutMs));
  TRY(connection.exec("PRAGMA foreign_keys=ON;"));
  return connection;
}

bool is_read_only_error(int error) { return error == EROFS || error == EACCES || error == EPERM; }

Result<std::unique_ptr<Repository>> finish_opening(std::unique_ptr<Repository> repository) {
  if (database_is_read_only(repository->database_path())) return repository;
  remove_downgrade_leftovers(repository->database_path());
  TRY(create_private_file(repository->database_path()));
  TRY(migrate_schema(*repository));
  TRY(initialize_repository(*repository));
  return repository;
}

}  // namespace

Repository::Repository(const std::filesystem::path& data_directory, std::shared_ptr<SecretStore> secrets)
    : database_path_(data_directory / kDatabaseFileName),
      legacy_vault_path_(data_directory / kLegacyVaultFileName),
      secrets_(secrets),
      keys_(secrets, std::nullopt) {}

Repository::Repository(
    const std::filesystem::path& data_directory, std::shared_ptr<SecretStore> secrets,
    const crypto::Key& preset_data_key
)
    : database_path_(data_directory / kDatabaseFileName),
      legacy_vault_path_(data_directory / kLegacyVaultFileName),
      secrets_(secrets),
      keys_(secrets, preset_data_key) {}

Result<PoisonGuard> Repository::lock_operation() {
  auto guard = operation_lock_.lock();
  if (!guard) return fail(std::string(kRepositoryLockFailed));
  return std::move(*guard);
}

bool database_is_read_only(const std::filesystem::path& database_path) {
  if (::access(database_path.c_str(), F_OK) != 0) return false;
  if (::access(database_path.c_str(), W_OK) != 0 && is_read_only_error(errno)) return true;
  const std::filesystem::path folder = database_path.has_parent_path() ? database_path.parent_path() : ".";
  return ::access(folder.c_str(), W_OK) != 0 && is_read_only_error(errno);
}

std::filesystem::path downgrade_staging_path(const std::filesystem::path& database_path) {
  std::filesystem::path path = database_path;
  return path.replace_extension("downgrade.tmp");
}

void remove_downgrade_leftovers(const std::filesystem::path& database_path) {
  const std::filesystem::path staging = downgrade_staging_path(database_path);
  std::error_code ignored;
  if (!std::filesystem::exists(staging, ignored)) return;
  Result<std::optional<MaintenanceLock>> lock = MaintenanceLock::try_acquire(database_path);
  if (!lock || !*lock) return;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::path side = staging;
    side += suffix;
    std::filesystem::remove(side, ignored);
  }
}

Result<sqlite::Connection> open_database_connection(const std::filesystem::path& database_path) {
  connections_opened.fetch_add(1, std::memory_order_relaxed);
  if (database_is_read_only(database_path)) return open_read_only(database_path);
  sqlite::Connection connection = TRY(sqlite::Connection::open(database_path, kOpenFlags));
  TRY(connection.set_busy_timeout(kBusyTimeoutMs));
  TRY(connection.exec("PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL;"));
  return connection;
}

std::uint64_t database_connections_opened() { return connections_opened.load(std::memory_order_relaxed); }

Status migrate_schema(Repository& repository) { return migrate_schema(repository.database_path()); }

Status migrate_schema(const std::filesystem::path& database_path) {
  {
    sqlite::Connection connection = TRY(open_database_connection(database_path));
    TRY(connection.exec(schema::kBatch));
  }
  sqlite::Connection connection = TRY(open_database_connection(database_path));
  sqlite::Statement insert =
      TRY(connection.prepare("INSERT OR IGNORE INTO schema_migrations(version, applied_at) VALUES (?1, ?2)"));
  TRY(insert.bind_all(schema::kVersion, time::now_rfc3339()));
  return insert.run();
}

Result<std::unique_ptr<Repository>> open_repository(
    const std::filesystem::path& data_directory, std::shared_ptr<SecretStore> secrets
) {
  TRY(create_private_directories(data_directory));
  return finish_opening(std::make_unique<Repository>(data_directory, std::move(secrets)));
}

Result<std::unique_ptr<Repository>> open_repository(
    const std::filesystem::path& data_directory, std::shared_ptr<SecretStore> secrets,
    const crypto::Key& preset_data_key
) {
  TRY(create_private_directories(data_directory));
  return finish_opening(std::make_unique<Repository>(data_directory, std::move(secrets), preset_data_key));
}

}  // namespace tovrin::repository
