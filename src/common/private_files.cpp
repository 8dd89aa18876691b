#include "common/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/proc.h"

namespace tovrin {
namespace {

std::string filesystem_error_text(const char* what, const std::filesystem::path& path, std::error_code error) {
  return std::filesystem::filesystem_error(what, path, error).what();
}

std::error_code errno_code(int error) { return std::error_code(error, std::generic_category()); }

// The folder that failed (empty when none did) and why.
std::error_code make_directories(const std::filesystem::path& directory, std::filesystem::path& failed) {
  std::filesystem::path prefix;
  for (const auto& part : directory) {
    prefix /= part;
    if (part == prefix.root_path() || part.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    failed = prefix;
    return errno_code(error == EEXIST ? ENOTDIR : error);
  }
  return {};
}

}  // namespace

Status create_private_directories(const std::filesystem::path& directory) {
  std::filesystem::path failed;
  if (auto error = make_directories(directory, failed))
    return fail(filesystem_error_text("cannot create directory", failed, error));
  return {};
}

std::error_code create_private_directories_code(const std::filesystem::path& directory) {
  std::filesystem::path failed;
  return make_directories(directory, failed);
}

int open_private_file(const std::filesystem::path& path, int flags) {
  return ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, 0600);
}

Status create_private_file(const std::filesystem::path& path) {
  const int fd = open_private_file(path, O_WRONLY);
  if (fd < 0) return fail(filesystem_error_text("cannot create file", path, errno_code(errno)));
  ::close(fd);
  return {};
}

Status write_private_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return fail(filesystem_error_text("cannot create file", temporary, errno_code(errno)));
  int error = proc::write_all(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return fail(filesystem_error_text("cannot write file", path, errno_code(error)));
  }
  return {};
}

Status write_private_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = open_private_file(path, O_WRONLY | O_TRUNC);
  if (fd < 0) return fail(filesystem_error_text("cannot create file", path, errno_code(errno)));
  int error = proc::write_all(fd, bytes);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return fail(filesystem_error_text("cannot write file", path, errno_code(error)));
  return {};
}

namespace {

Status sync_path(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(filesystem_error_text("cannot open", path, errno_code(errno)));
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (error != 0) return fail(filesystem_error_text("cannot sync", path, errno_code(error)));
  return {};
}

}  // namespace

Status sync_file(const std::filesystem::path& path) { return sync_path(path, O_RDONLY); }

Status sync_directory(const std::filesystem::path& directory) { return sync_path(directory, O_RDONLY | O_DIRECTORY); }

}  // namespace tovrin
