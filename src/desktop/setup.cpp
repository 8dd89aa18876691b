#include "desktop/setup.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/identity.h"
#include "common/log.h"
#include "common/private_files.h"
#include "common/text.h"
#include "desktop/commands/table.h"
#include "desktop/dispatch/dispatcher.h"
#include "desktop/paths.h"
#include "desktop/system_commands.h"
#include "repository/repository.h"
#include "repository/secret_store.h"
#include "runtime/sidecar_health.h"

namespace tovrin::desktop {
namespace {

namespace fs = std::filesystem;

Status make_private_directories(const fs::path& path) {
  if (auto error = create_private_directories_code(path)) return fail(error.message());
  return {};
}

// The folder that holds what is installed beside the program.
Result<fs::path> resource_directory() {
  const fs::path own = executable_directory();
  const fs::path installed = own.parent_path() / "lib/tovrin";
  std::error_code ec;
  return fs::is_directory(installed, ec) ? installed : own;
}

}  // namespace

void fatal_stop(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::_Exit(1);
}

DesktopState::DesktopState(Platform& platform) : services(platform) {
  handler_ = std::make_unique<Dispatcher>(command_table(services));
}

DesktopState::~DesktopState() { handler_.reset(); }

CommandHandler& DesktopState::handler() { return *handler_; }

Status setup_desktop_app(DesktopState& state) {
  // 1. Logging: the console and the capped file in the log directory.
  const fs::path logs = TRY(log_directory());
  const log::FileSink sink{.directory = logs};
  TRY(log::init(&sink));

  // 2-4. The data directory and the repository in it (created 0700, as it
  // holds private data), with the one-time legacy import.
  state.data_dir = TRY(data_directory());
  state.services.repository = TRY(open_repository(state.data_dir, make_libsecret_store()));
  // Without a keyring the window still opens: the page says what to do.
  if (Status keyring = check_secret_service(state.services.repository->secrets()); !keyring)
    log::warn("tovrin::setup", keyring.error());

  // 5. The managed browser: one already answering is used as it is.
  ManagedBrowserHost host{.process = state.services.browser,
                          .data_dir = [&state]() -> Result<fs::path> { return state.data_dir; },
                          .resource_dir = resource_directory};
  TRY(ensure_managed_browser(host, identity::managed_browser_endpoint()));

  // 6. Screenshots, which the bridge serves.
  state.screenshots_dir = state.data_dir / "screenshots";
  TRY(make_private_directories(state.screenshots_dir));

  // 7. The event bridge; set-up does not wait for it to answer.
  SidecarChild bridge = TRY(spawn_sidecar(
      executable_directory(), kBridgeProgram,
      {"--host", std::string(identity::kLoopbackHost), "--port", std::to_string(identity::kBridgePort), "--screenshots", text::to_valid_utf8(state.screenshots_dir.string())}));
  auto held = state.bridge.lock();
  if (!held) fatal_stop("bridge process lock");
  **held = std::move(bridge);
  log::info("tovrin::setup", "set-up finished");
  return {};
}

void handle_exit(DesktopState& state) {
  log::info("tovrin::exit", "stopping the application's children");
  // Each holder's lock is taken and released before the next one.
  if (auto runtime = state.services.runtime.lock()) {
    kill_runtime_sidecars((*runtime)->children);
    (*runtime)->capture.reset();
    (*runtime)->names.clear();
  }
  if (auto health = sidecar_health_registry().lock()) (*health)->clear();
  {
    auto bridge = state.bridge.lock();
    if (!bridge) fatal_stop("bridge process lock");
    if (auto child = std::exchange(**bridge, std::nullopt)) child->kill();
  }
  if (!stop_managed_browser(state.services.browser)) fatal_stop("managed browser process lock");
}

}  // namespace tovrin::desktop
