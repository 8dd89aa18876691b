#include "common/cli_locate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace tovrin {
namespace {

// The Linux stand-ins "~/.local/bin/codex" and "/usr/local/bin/codex" sit
// beside the macOS application bundle's copy.
constexpr std::array<std::string_view, 3> kCodexLocations{
    "/Applications/ChatGPT.app/Contents/Resources/codex", "~/.local/bin/codex", "/usr/local/bin/codex"};
constexpr std::array<std::string_view, 3> kClaudeLocations{
    "~/.local/bin/claude", "/opt/homebrew/bin/claude", "/usr/local/bin/claude"};

bool is_runnable_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::span<const std::string_view> cli_install_locations(std::string_view name) {
  if (name == "codex") return kCodexLocations;
  if (name == "claude") return kClaudeLocations;
  return {};
}

SearchEnvironment SearchEnvironment::current() { return {env_value("PATH"), env_value("HOME")}; }

std::optional<std::filesystem::path> locate_cli(
    std::string_view name, std::span<const std::string_view> locations, const SearchEnvironment& env
) {
  if (env.path) {
    std::string_view rest = *env.path;
    for (;;) {
      const auto colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty() && entry.front() == '/') {
        std::filesystem::path candidate = std::filesystem::path(entry) / name;
        if (is_runnable_file(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (std::string_view location : locations) {
    std::filesystem::path candidate;
    if (location.starts_with("~/")) {
      if (!env.home) continue;
      candidate = std::filesystem::path(*env.home) / location.substr(2);
    } else {
      candidate = location;
    }
    if (is_runnable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<std::filesystem::path> require_cli(
    std::string_view name, std::span<const std::string_view> locations, const SearchEnvironment& env
) {
  if (auto found = locate_cli(name, locations, env)) return *found;
  return fail(std::string(name) + " CLI is not installed or executable");
}

std::filesystem::path find_cli_executable(
    std::string_view name, std::span<const std::string_view> locations, const SearchEnvironment& env
) {
  return locate_cli(name, locations, env).value_or(std::filesystem::path(name));
}

}  // namespace tovrin
