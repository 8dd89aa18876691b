#pragma once
// The one handle to the workspace database. It holds no open connection: every
// operation takes the operation lock, opens a fresh connection, runs its
// prepared statements and drops the connection before releasing the lock.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "common/crypto.h"
#include "common/lock.h"
#include "common/result.h"
#include "repository/key_ring.h"
#include "repository/list_answers.h"
#include "repository/secret_store.h"
#include "repository/sqlite.h"

namespace tovrin::repository {

inline constexpr std::string_view kDatabaseFileName = "tovrin.sqlite3";
inline constexpr std::string_view kLegacyVaultFileName = "career-vault.v1.enc.json";
inline constexpr std::string_view kRepositoryLockFailed = "repository lock failed";

class Repository {
 public:
  // Paths inside the application data directory; the secret store holds the
  // local data key and the workspace keys.
  Repository(const std::filesystem::path& data_directory, std::shared_ptr<SecretStore> secrets);
  // With a preset data key (receipt reconciliation): it stands for the local
  // data key and the secure store is never asked for it.
  Repository(
      const std::filesystem::path& data_directory, std::shared_ptr<SecretStore> secrets,
      const crypto::Key& preset_data_key
  );

  Repository(const Repository&) = delete;
  Repository& operator=(const Repository&) = delete;

  const std::filesystem::path& database_path() const { return database_path_; }
  const std::filesystem::path& legacy_vault_path() const { return legacy_vault_path_; }

  // The operation lock. A holder that leaves by an exception breaks it, and
  // from then on every taker gets "repository lock failed".
  Result<PoisonGuard> lock_operation();

  // Held shared by work that keeps connections to the database open outside
  // the operation lock for a long run (a managed upload), and exclusively by
  // work that replaces the database file (a migration rollback): a file
  // renamed under an open connection leaves that connection writing to the
  // replaced copy.
  std::shared_mutex& file_replacement_gate() { return file_replacement_gate_; }

  SecretStore& secrets() const { return *secrets_; }
  KeyRing& keys() { return keys_; }

  // Local writes whose managed sync envelope could not be queued since the
  // repository was opened (the write itself stood); tools report the count.
  void note_unqueued_sync() { unqueued_sync_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t unqueued_sync_count() const { return unqueued_sync_.load(std::memory_order_relaxed); }

  // The last answer of list_records per kind, for as long as this handle lives.
  RecordListAnswers& list_answers() { return list_answers_; }

 private:
  std::atomic<std::uint64_t> unqueued_sync_{0};
  std::filesystem::path database_path_;
  std::filesystem::path legacy_vault_path_;
  PoisonableMutex operation_lock_;
  std::shared_mutex file_replacement_gate_;
  std::shared_ptr<SecretStore> secrets_;
  KeyRing keys_;
  RecordListAnswers list_answers_;
};

// A fresh connection: read-write, created when missing, busy timeout 5000 ms,
// foreign keys on, write-ahead log. A database that cannot be written (its
// file or its folder is read-only) is opened read-only as it is, so reads
// work and the first write says that the workspace is read-only.
Result<sqlite::Connection> open_database_connection(const std::filesystem::path& database_path);
// Whether an existing database file or its folder cannot be written.
bool database_is_read_only(const std::filesystem::path& database_path);
// How many connections open_database_connection has opened in this process
// (each one costs a file open and its pragmas); benchmarks report it.
std::uint64_t database_connections_opened();

// Creates every table and index that is missing and records schema version 1
// once. Takes no lock of its own.
Status migrate_schema(Repository& repository);
Status migrate_schema(const std::filesystem::path& database_path);

// "tovrin.downgrade.tmp" beside "tovrin.sqlite3": the copy a rollback fills
// before it becomes the database. One left behind by a failed or killed
// rollback is never needed again, and on a full disk it holds the space
// every later write needs.
std::filesystem::path downgrade_staging_path(const std::filesystem::path& database_path);
// Removes such a copy and its SQLite side files, unless another program
// holds the maintenance lock (and so may be rolling back right now).
void remove_downgrade_leftovers(const std::filesystem::path& database_path);

// Creates the data directory (0700, parents included), removes what a failed
// rollback left, migrates the schema and runs the one-time legacy vault
// import. A read-only database is opened as it is.
Result<std::unique_ptr<Repository>> open_repository(
    const std::filesystem::path& data_directory, std::shared_ptr<SecretStore> secrets
);
Result<std::unique_ptr<Repository>> open_repository(
    const std::filesystem::path& data_directory, std::shared_ptr<SecretStore> secrets,
    const crypto::Key& preset_data_key
);

}  // namespace tovrin::repository
