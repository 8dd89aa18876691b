#include "desktop/paths.h"

#include <unistd.h>

#include <cstdlib>

namespace tovrin::desktop {
namespace {

namespace fs = std::filesystem;

Result<fs::path> xdg(const char* variable, const char* fallback_under_home) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return fs::path(value);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return fail(std::string("cannot resolve the ") + variable + " directory: HOME is not set");
  return fs::path(home) / fallback_under_home;
}

}  // namespace

Result<fs::path> data_directory() { return TRY(xdg("XDG_DATA_HOME", ".local/share")) / kAppId; }
Result<fs::path> log_directory() { return TRY(xdg("XDG_STATE_HOME", ".local/state")) / kAppId / "logs"; }
Result<fs::path> cache_directory() { return TRY(xdg("XDG_CACHE_HOME", ".cache")) / kAppId; }

fs::path runtime_directory() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value && *value == '/') return fs::path(value) / kAppId;
  if (auto cache = cache_directory()) return *cache / "run";
  return fs::temp_directory_path() / (std::string(kAppId) + "-" + std::to_string(::getuid()));
}

fs::path executable_directory() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : self.parent_path();
}

Result<fs::path> resource_directory() {
  const fs::path own = executable_directory();
  const fs::path installed = own.parent_path() / "lib/tovrin";
  std::error_code ec;
  return fs::is_directory(installed, ec) ? installed : own;
}

}  // namespace tovrin::desktop
