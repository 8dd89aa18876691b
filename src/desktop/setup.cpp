#include "desktop/setup.h"

#include <sys/stat.h>

#include <system_error>

#include "common/log.h"
#include "desktop/paths.h"

namespace tovrin::desktop {
namespace {

namespace fs = std::filesystem;

// Answers no command: every name is unknown until the dispatcher is routed.
class NoCommands final : public CommandHandler {
 public:
  bool dispatch(CommandInvocation&) override { return false; }
};

Status make_directories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace

DesktopState::DesktopState() : handler_(std::make_unique<NoCommands>()) {}
DesktopState::~DesktopState() = default;

Status setup_desktop_app(DesktopState& state) {
  // 1. Logging: the console and the capped file in the log directory.
  const fs::path logs = TRY(log_directory());
  const log::FileSink sink{.directory = logs};
  TRY(log::init(&sink));

  // 2. The data directory. It holds private data, so only the user may enter.
  state.data_dir = TRY(data_directory());
  TRY(make_directories(state.data_dir));
  ::chmod(state.data_dir.c_str(), 0700);

  // 6. Screenshots, served by the bridge.
  state.screenshots_dir = state.data_dir / "screenshots";
  TRY(make_directories(state.screenshots_dir));

  log::info("tovrin::setup", "set-up finished");
  return {};
}

void handle_exit(DesktopState&) { log::info("tovrin::exit", "exiting"); }

}  // namespace tovrin::desktop
