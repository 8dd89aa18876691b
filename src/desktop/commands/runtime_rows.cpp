#include "desktop/commands/rows.h"
#include "runtime/runtime_launch.h"

namespace tovrin::desktop {

// The live-session runtime. The three run on workers: a start holds the
// runtime lock through the capture helper's handshake, and a stop or status
// sent meanwhile waits for it.
std::vector<CommandRow> runtime_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(async_row("start_runtime", "Runtime start", [](const CallArgs& args, Services& s) -> Result<Body> {
    json::Value config = TRY(args.get<json::Value>("config"));
    return answer_body([&s, config = std::move(config)]() -> Result<runtime::RuntimeStatus> {
      runtime::RuntimeConfig checked = TRY(runtime::read_runtime_config(config));
      return runtime::start_device_runtime(s.runtime_host, s.runtime, checked);
    });
  }));
  rows.push_back(async_row("stop_runtime", "Runtime stop", [](const CallArgs&, Services& s) -> Result<Body> {
    return answer_body([&s] { return runtime::stop_device_runtime(s.runtime, s.runtime_host.capture_timing); });
  }));
  rows.push_back(async_row("runtime_status", "Runtime status", [](const CallArgs&, Services& s) -> Result<Body> {
    return answer_body([&s] { return runtime::device_runtime_status(s.runtime); });
  }));
  return rows;
}

}  // namespace tovrin::desktop
