#include "sidecars/tovrin/connectors/command.h"

#include <algorithm>

#include "common/bounded_worker.h"
#include "common/cli_locate.h"
#include "common/text.h"
#include "sidecars/tovrin/connectors/limits.h"

namespace tovrin::sidecar::connectors {

Result<CommandConnector> CommandConnector::create(
    std::vector<std::string> command, unsigned timeout_seconds, std::optional<std::string> image_flag
) {
  if (command.empty()) return fail("command cannot be empty");
  return CommandConnector(std::move(command), timeout_seconds, std::move(image_flag));
}

Result<std::string> CommandConnector::complete(
    std::string_view prompt, const std::optional<std::filesystem::path>& image_path
) {
  std::vector<std::string> argv = command_;
  if (image_path && image_flag_) {
    auto dash = std::find(argv.begin() + 1, argv.end(), "-");
    argv.insert(dash, {*image_flag_, image_path->string()});
  }
  const std::string label = std::filesystem::path(argv.front()).filename().string();
  proc::Command run;
  run.program = argv.front();
  run.args.assign(argv.begin() + 1, argv.end());
  const WorkerOutput output = TRY(run_bounded_worker(std::move(run), timeout_seconds_, label, prompt));
  if (!output.status.success()) {
    std::string message = label + " failed (" + output.status.to_string() + ")";
    if (std::string err = excerpt(output.stderr_bytes); !err.empty()) message += ": " + err;
    return fail(std::move(message));
  }
  if (!text::is_valid_utf8(output.stdout_bytes)) return fail(label + " reply is not valid UTF-8");
  return text::trim_copy(output.stdout_bytes);
}

Result<std::string> CommandConnector::answer(const ReasonerRequest& request) {
  return complete(request.prompt(), request.image_path);
}

Result<CommandConnector> claude_cli(const std::optional<std::string>& model, unsigned timeout_seconds) {
  const auto program = TRY(executable("claude", cli_install_locations("claude")));
  std::vector<std::string> command{program.string(), "--print", "--no-session-persistence", "--tools", ""};
  if (model && !model->empty()) command.insert(command.end(), {"--model", *model});
  return CommandConnector::create(std::move(command), timeout_seconds);
}

}  // namespace tovrin::sidecar::connectors
