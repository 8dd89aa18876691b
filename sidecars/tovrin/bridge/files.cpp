#include "sidecars/tovrin/bridge/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/text.h"

namespace tovrin::sidecar::bridge {
namespace fs = std::filesystem;

namespace {

// Whether `path` is `folder` itself or lies below it, compared by whole
// components (so "/ui-other" is not inside "/ui").
bool is_below(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (p == path.end() || *f != *p) return false;
  }
  return p != path.end();
}

std::optional<fs::path> resolved_regular_file(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  if (!fs::is_regular_file(resolved, error) || error) return std::nullopt;
  return resolved;
}

}  // namespace

fs::path resolve_folder(const fs::path& folder) {
  std::error_code error;
  fs::path absolute = fs::absolute(folder, error);
  if (error) absolute = folder;
  fs::path resolved = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : resolved;
}

std::optional<fs::path> file_inside(const fs::path& folder, std::string_view relative) {
  // A NUL would cut the name short in the system call.
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
  if (!text::is_valid_utf8(relative)) return std::nullopt;
  auto file = resolved_regular_file(folder / fs::path(relative).relative_path());
  if (!file || !is_below(folder, *file)) return std::nullopt;
  return file;
}

ScreenshotLookup find_screenshot(const fs::path& folder, std::string_view name, fs::path& file) {
  if (name.empty() || name == "." || name.find('/') != std::string_view::npos) return ScreenshotLookup::invalid_name;
  if (name.find('\0') != std::string_view::npos || !text::is_valid_utf8(name)) return ScreenshotLookup::not_found;
  auto resolved = resolved_regular_file(folder / fs::path(name));
  if (!resolved || resolved->parent_path() != folder) return ScreenshotLookup::not_found;
  file = std::move(*resolved);
  return ScreenshotLookup::found;
}

Result<std::string> read_file(const fs::path& file, std::size_t max_bytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  std::string out;
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return fail(std::strerror(saved));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return fail("file is too large");
    }
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string_view media_type_for(const fs::path& file) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "application/javascript"},
      {".mjs", "application/javascript"},
      {".css", "text/css; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const std::string extension = text::ascii_lower(file.extension().string());
  for (const auto& [ext, type] : kTypes)
    if (ext == extension) return type;
  return "application/octet-stream";
}

}  // namespace tovrin::sidecar::bridge
