#include "common/control_program.h"

#include <string>
#include <system_error>

#include "common/text.h"

namespace tovrin {

namespace fs = std::filesystem;

Result<fs::path> executable_dir_or_error(const fs::path& executable) {
  fs::path parent = executable.parent_path();
  if (parent.empty()) return fail("Tovrin executable directory is unavailable");
  return parent;
}

Result<fs::path> running_executable_dir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return executable_dir_or_error(self);
}

void set_owner_pid_env(proc::Command& command, pid_t owner) {
  command.environment.emplace_back("TOVRIN_OWNER_PID", std::to_string(owner));
}

std::string stderr_excerpt(std::string_view bytes) {
  constexpr std::size_t kExcerptChars = 600;
  const std::string text = text::to_valid_utf8(bytes);
  return std::string(text::take_code_points(text::trim(text), kExcerptChars));
}

Result<fs::path> locate_control_program(const fs::path& dir, std::string_view missing_prefix) {
  fs::path program = dir / kControlProgramName;
  std::error_code ec;
  if (!fs::exists(program, ec)) return fail(std::string(missing_prefix) + program.string());
  return program;
}

}  // namespace tovrin
