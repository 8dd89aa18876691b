#include "runtime/local_client.h"

#include <cerrno>

#include "common/cli_locate.h"
#include "common/proc.h"
#include "common/text.h"

namespace tovrin::runtime {

Result<WorkerOutput> run_local_client(
    std::string_view name, std::vector<std::string> args, unsigned timeout_seconds, std::string_view label,
    std::optional<std::string_view> input, std::vector<std::pair<std::string, std::string>> environment
) {
  std::filesystem::path program = find_cli_executable(name, cli_install_locations(name));
  if (program.is_relative()) return fail("Could not start " + std::string(label) + ": " + proc::error_text(ENOENT));
  proc::Command command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.environment = std::move(environment);
  return run_bounded_worker(std::move(command), timeout_seconds, label, input);
}

std::string client_text(std::string_view bytes) { return text::trim_copy(text::to_valid_utf8(bytes)); }

}  // namespace tovrin::runtime
