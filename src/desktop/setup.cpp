#include "desktop/setup.h"

#include <sys/stat.h>

#include <system_error>

#include "common/log.h"
#include "desktop/commands/table.h"
#include "desktop/dispatch/dispatcher.h"
#include "desktop/paths.h"

namespace tovrin::desktop {
namespace {

namespace fs = std::filesystem;

Status make_directories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace

DesktopState::DesktopState(Platform& platform) {
  std::vector<CommandRow> rows = system_command_rows(platform);
  handler_ = std::make_unique<Dispatcher>(std::move(rows));
}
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
