#include "repository/repository.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/time.h"
#include "repository/legacy_import.h"
#include "repository/schema.h"

namespace tovrin::repository {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                           SQLITE_OPEN_EXRESCODE;
constexpr int kBusyTimeoutMs = 5000;

std::string filesystem_error_text(const char* what, const std::filesystem::path& path, int error) {
  return std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category())).what();
}

// The data directory holds private data: every directory created on the way
// is owner-only. Existing directories are left as they are.
Status create_private_directories(const std::filesystem::path& directory) {
  std::filesystem::path prefix;
  for (const auto& part : directory) {
    prefix /= part;
    if (part == prefix.root_path() || part.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return fail(filesystem_error_text("cannot create directory", prefix, error == EEXIST ? ENOTDIR : error));
  }
  return {};
}

// SQLite creates its files with the mode of the database file, so the
// database, its log and its shared-memory file all stay owner-only.
Status create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(filesystem_error_text("cannot create file", path, errno));
  ::close(fd);
  return {};
}

Result<std::unique_ptr<Repository>> finish_opening(std::unique_ptr<Repository> repository) {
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

Repository::Repository(const std::filesystem::path& data_directory, std::shared_ptr<SecretStore> secrets,
                       const crypto::Key& preset_data_key)
    : database_path_(data_directory / kDatabaseFileName),
      legacy_vault_path_(data_directory / kLegacyVaultFileName),
      secrets_(secrets),
      keys_(secrets, preset_data_key) {}

Result<PoisonGuard> Repository::lock_operation() {
  auto guard = operation_lock_.lock();
  if (!guard) return fail(std::string(kRepositoryLockFailed));
  return std::move(*guard);
}

Result<sqlite::Connection> open_database_connection(const std::filesystem::path& database_path) {
  sqlite::Connection connection = TRY(sqlite::Connection::open(database_path, kOpenFlags));
  TRY(connection.set_busy_timeout(kBusyTimeoutMs));
  TRY(connection.exec("PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL;"));
  return connection;
}

Status migrate_schema(Repository& repository) {
  {
    sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
    TRY(connection.exec(schema::kBatch));
  }
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  sqlite::Statement insert =
      TRY(connection.prepare("INSERT OR IGNORE INTO schema_migrations(version, applied_at) VALUES (?1, ?2)"));
  TRY(insert.bind_all(schema::kVersion, time::now_rfc3339()));
  return insert.run();
}

Result<std::unique_ptr<Repository>> open_repository(const std::filesystem::path& data_directory,
                                                    std::shared_ptr<SecretStore> secrets) {
  TRY(create_private_directories(data_directory));
  return finish_opening(std::make_unique<Repository>(data_directory, std::move(secrets)));
}

Result<std::unique_ptr<Repository>> open_repository(const std::filesystem::path& data_directory,
                                                    std::shared_ptr<SecretStore> secrets,
                                                    const crypto::Key& preset_data_key) {
  TRY(create_private_directories(data_directory));
  return finish_opening(std::make_unique<Repository>(data_directory, std::move(secrets), preset_data_key));
}

}  // namespace tovrin::repository
