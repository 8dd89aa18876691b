#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/crypto.h"
#include "common/proc.h"

namespace tovrin {
namespace {

constexpr std::size_t kPiece = 64 * 1024;

std::string errno_text() { return std::strerror(errno); }

// O_NONBLOCK keeps the open of a FIFO without a writer from hanging; the
// fstat then refuses it before any read.
Result<proc::UniqueFd> open_regular(const std::filesystem::path& path) {
  proc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(errno_text());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(errno_text());
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotARegularFile));
  return fd;
}

// Reads up to `max` bytes, calling `take` with each piece; stops at the end.
Status read_pieces(int fd, std::size_t max, auto&& take) {
  std::string buffer(kPiece, '\0');
  std::size_t total = 0;
  while (total < max) {
    const std::size_t want = std::min(kPiece, max - total);
    const ssize_t got = ::read(fd, buffer.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    if (got == 0) break;
    take(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    total += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  const proc::UniqueFd fd = TRY(open_regular(path));
  std::string content;
  const std::size_t max = limit == SIZE_MAX ? limit : limit + 1;
  TRY(read_pieces(fd.get(), max, [&](std::string_view piece) { content.append(piece); }));
  return content;
}

Result<std::string> sha256_regular_file(const std::filesystem::path& path) {
  const proc::UniqueFd fd = TRY(open_regular(path));
  crypto::Sha256 hash;
  TRY(read_pieces(fd.get(), SIZE_MAX, [&](std::string_view piece) { hash.update(piece); }));
  return hash.finish_hex();
}

}  // namespace tovrin
