#include "repository/repository.h"

#include "common/private_files.h"
#include "common/time.h"
#include "repository/legacy_import.h"
#include "repository/schema.h"

namespace tovrin::repository {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                           SQLITE_OPEN_EXRESCODE;
constexpr int kBusyTimeoutMs = 5000;

std::atomic<std::uint64_t> connections_opened{0};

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
  connections_opened.fetch_add(1, std::memory_order_relaxed);
  sqlite::Connection connection = TRY(sqlite::Connection::open(database_path, kOpenFlags));
  TRY(connection.set_busy_timeout(kBusyTimeoutMs));
  TRY(connection.exec("PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL;"));
  return connection;
}

std::uint64_t database_connections_opened() { return connections_opened.load(std::memory_order_relaxed); }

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
