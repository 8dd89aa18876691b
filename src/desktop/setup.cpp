#include "desktop/setup.h"

#include <future>
#include <system_error>

#include "common/identity.h"
#include "common/log.h"
#include "common/private_files.h"
#include "common/text.h"
#include "desktop/exit.h"
#include "desktop/paths.h"
#include "desktop/system_commands.h"
#include "repository/repository.h"
#include "repository/secret_store.h"

namespace tovrin::desktop {
namespace {

namespace fs = std::filesystem;

Status make_private_directories(const fs::path& path) {
  if (auto error = create_private_directories_code(path)) return fail(error.message());
  return {};
}

// Logging, the data directory and the repository in it.
Status open_workspace(DesktopState& state) {
  // 1. Logging: the console and the capped file in the log directory.
  const fs::path logs = TRY(log_directory());
  const log::FileSink sink{.directory = logs};
  TRY(log::init(&sink));

  // 2-4. The data directory and the repository in it (created 0700, as it
  // holds private data), with the one-time legacy import.
  state.data_dir = TRY(data_directory());
  std::shared_ptr<repository::Repository> repository =
      TRY(repository::open_repository(state.data_dir, repository::make_libsecret_store()));
  // Without a keyring the window still opens: the page says what to do.
  if (Status keyring = check_secret_service(repository->secrets()); !keyring)
    log::warn("tovrin::setup", keyring.error());
  state.services.repository = std::move(repository);

  state.services.runtime_host.data_dir = [&state]() -> Result<fs::path> { return state.data_dir; };
  state.services.runtime_host.sidecar_dir = executable_directory();

  applications::ControlContext& control = state.services.control;
  control.browser.data_dir = [&state]() -> Result<fs::path> { return state.data_dir; };
  // Request files a browser step left when the desktop ended mid-run hold
  // the candidate's profile.
  if (auto cache = control.cache_dir()) applications::sweep_stale_request_files(*cache);
  return {};
}

// The screenshots folder and the event bridge, which serves it.
Status start_bridge(DesktopState& state) {
  // 6. Screenshots, which the bridge serves.
  state.screenshots_dir = state.data_dir / "screenshots";
  TRY(make_private_directories(state.screenshots_dir));

  // 7. The event bridge; set-up does not wait for it to answer.
  runtime::SidecarChild bridge = TRY(runtime::spawn_sidecar(
      executable_directory(), kBridgeProgram,
      {"--host", std::string(identity::kLoopbackHost), "--port", std::string(identity::kBridgePortText),
       "--screenshots", text::to_valid_utf8(state.screenshots_dir.string())}));
  auto held = state.bridge.lock();
  if (!held) fatal_stop("bridge process lock");
  **held = std::move(bridge);
  return {};
}

void run_setup(DesktopState& state, const SetupEvents& events) {
  if (Status opened = open_workspace(state); !opened) return events.failed(opened.error());

  // 5. The managed browser, beside the rest: one already answering is used
  // as it is; starting one takes seconds.
  std::future<Status> browser = std::async(std::launch::async, [&control = state.services.control] {
    return applications::ensure_managed_browser(control.browser, identity::kManagedBrowserEndpoint);
  });
  const Status bridge = start_bridge(state);
  if (!bridge) {
    // The browser's failure is the earlier step's and is the one told.
    const Status started = browser.get();
    return events.failed(started ? bridge.error() : started.error());
  }
  events.services_ready();
  if (Status started = browser.get(); !started) return events.failed(started.error());
  log::info("tovrin::setup", "set-up finished");
  events.browser_ready();
}

}  // namespace

SetupRun::SetupRun(DesktopState& state, SetupEvents events)
    : thread_([&state, events = std::move(events)] { run_setup(state, events); }) {}

SetupRun::~SetupRun() { join(); }

void SetupRun::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace tovrin::desktop
