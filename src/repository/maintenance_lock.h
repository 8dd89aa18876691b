#pragma once
// The maintenance lock: an exclusive flock on "<database>.maintenance.lock"
// beside the workspace database. A maintenance program that writes the
// database from outside the desktop (the receipt reconciliation tool) holds it
// for its whole run, so that an operation which replaces the database file
// (a managed-migration rollback) can see the program and refuse to run under
// it.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace tovrin::repository {

inline constexpr std::string_view kMaintenanceLockSuffix = ".maintenance.lock";

// The lock file of a database: the database path with ".maintenance.lock" added.
std::filesystem::path maintenance_lock_path(const std::filesystem::path& database_path);

// Held while the value lives; released when it is dropped (or the process
// ends, whichever comes first).
class MaintenanceLock {
 public:
  // Creates the lock file (0600) when missing and waits for the exclusive lock.
  static Result<MaintenanceLock> acquire(const std::filesystem::path& database_path);
  // The same without waiting: none while another holder has it.
  static Result<std::optional<MaintenanceLock>> try_acquire(const std::filesystem::path& database_path);

  MaintenanceLock(MaintenanceLock&& other) noexcept;
  MaintenanceLock& operator=(MaintenanceLock&&) = delete;
  MaintenanceLock(const MaintenanceLock&) = delete;
  ~MaintenanceLock();

 private:
  explicit MaintenanceLock(int fd) : fd_(fd) {}
  // Locks the file, waiting or not; none when `wait` is false and the lock is held.
  static Result<std::optional<MaintenanceLock>> take(const std::filesystem::path& database_path, bool wait);
  int fd_ = -1;
};

}  // namespace tovrin::repository
