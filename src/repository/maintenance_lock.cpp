#include "repository/maintenance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/private_files.h"

namespace tovrin::repository {
namespace {

std::string lock_error_text(const char* what, const std::filesystem::path& path, int error) {
  return std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category())).what();
}

}  // namespace

std::filesystem::path maintenance_lock_path(const std::filesystem::path& database_path) {
  std::filesystem::path path = database_path;
  path += kMaintenanceLockSuffix;
  return path;
}

Result<std::optional<MaintenanceLock>> MaintenanceLock::take(const std::filesystem::path& database_path, bool wait) {
  const std::filesystem::path path = maintenance_lock_path(database_path);
  const int fd = open_private_file(path, O_RDWR);
  if (fd < 0) return fail(lock_error_text("cannot open maintenance lock", path, errno));
  while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    if (!wait && error == EWOULDBLOCK) return std::optional<MaintenanceLock>();
    return fail(lock_error_text("cannot lock maintenance lock", path, error));
  }
  return std::optional<MaintenanceLock>(MaintenanceLock(fd));
}

Result<MaintenanceLock> MaintenanceLock::acquire(const std::filesystem::path& database_path) {
  std::optional<MaintenanceLock> lock = TRY(take(database_path, true));
  return std::move(*lock);
}

Result<std::optional<MaintenanceLock>> MaintenanceLock::try_acquire(const std::filesystem::path& database_path) {
  return take(database_path, false);
}

MaintenanceLock::MaintenanceLock(MaintenanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

MaintenanceLock::~MaintenanceLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

}  // namespace tovrin::repository
