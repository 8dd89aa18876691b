#include "desktop/setup.h"

#include <future>
#include <system_error>

#include "common/bounded_worker.h"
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
Status open_workspace(DesktopObjects& objects) {
  // 1. Logging: the console and the capped file in the log directory.
  const fs::path logs = TRY(log_directory());
  const log::FileSink sink{.directory = logs};
  TRY(log::init(&sink));

  // 2-4. The data directory and the repository in it (created 0700, as it
  // holds private data), with the one-time legacy import.
  objects.data_dir = TRY(data_directory());
  std::shared_ptr<repository::Repository> repository =
      TRY(repository::open_repository(objects.data_dir, repository::make_libsecret_store()));
  // Without a keyring the window still opens: the page says what to do.
  if (Status keyring = check_secret_service(repository->secrets()); !keyring)
    log::warn("tovrin::setup", keyring.error());
  objects.services.repository = std::move(repository);

  objects.services.runtime_host.data_dir = [&objects]() -> Result<fs::path> { return objects.data_dir; };
  // An installed tree keeps the sidecars in its resource folder, a build
  // tree beside the desktop: resource_directory() answers both.
  objects.services.runtime_host.sidecar_dir = TRY(resource_directory());
  // Every child the desktop runs to completion ends with all it started.
  use_bounded_worker_reaper(objects.services.runtime_host.sidecar_dir);

  applications::ControlContext& control = objects.services.control;
  control.browser.data_dir = [&objects]() -> Result<fs::path> { return objects.data_dir; };
  objects.services.runtime_host.reach_browser = [&control](std::string_view cdp_url) {
    return applications::reach_browser(control.browser, cdp_url);
  };
  // Request files a browser step left when the desktop ended mid-run hold
  // the candidate's profile.
  if (auto cache = control.cache_dir()) applications::sweep_stale_request_files(*cache);
  return {};
}

// The screenshots folder and the event bridge, which serves it.
Status start_bridge(DesktopObjects& objects) {
  // 6. Screenshots, which the bridge serves.
  objects.screenshots_dir = objects.data_dir / "screenshots";
  TRY(make_private_directories(objects.screenshots_dir));

  // 7. The event bridge; set-up does not wait for it to answer.
  const fs::path programs = TRY(resource_directory());
  runtime::SidecarChild bridge = TRY(runtime::spawn_sidecar(
      programs, kBridgeProgram,
      {"--host", std::string(identity::kLoopbackHost), "--port", std::string(identity::kBridgePortText),
       "--screenshots", text::to_valid_utf8(objects.screenshots_dir.string())}
  ));
  auto held = objects.bridge.lock();
  if (!held) fatal_stop("bridge process lock");
  **held = std::move(bridge);
  return {};
}

}  // namespace

SetupRun::SetupRun(DesktopObjects& objects, SetupEvents events)
    : objects_(objects), events_(std::move(events)), thread_([this] { run(); }) {}

SetupRun::~SetupRun() { join(); }

void SetupRun::page_up() {
  std::lock_guard lock(mutex_);
  page_up_ = true;
  changed_.notify_all();
}

void SetupRun::join() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

Result<std::string> SetupRun::start_browser() {
  applications::ManagedBrowserHost& browser = objects_.services.control.browser;
  if (auto running = applications::running_managed_browser(browser)) return *running;
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPageWait, [this] { return page_up_ || closing_; });
    if (closing_) return std::string();
  }
  if (events_.browser_starting) events_.browser_starting();
  return applications::ensure_managed_browser(browser);
}

void SetupRun::run() {
  // Once the window is closing, nobody waits for set-up's outcome.
  auto failed = [this](const std::string& message) {
    std::lock_guard lock(mutex_);
    if (!closing_) events_.failed(message);
  };
  if (Status opened = open_workspace(objects_); !opened) return failed(opened.error());

  // 5. The managed browser, beside the rest.
  std::future<Result<std::string>> browser = std::async(std::launch::async, [this] { return start_browser(); });
  if (const Status bridge = start_bridge(objects_); !bridge) {
    (void)browser.get();
    return failed(bridge.error());
  }
  events_.services_ready();
  const Result<std::string> started = browser.get();
  std::lock_guard lock(mutex_);
  if (closing_) return;
  if (!started) {
    // The window stays usable: a browser step tries again and says why.
    log::warn("tovrin::setup", "managed browser unavailable: " + started.error());
    events_.browser_failed(started.error());
    return;
  }
  log::info("tovrin::setup", "set-up finished");
  events_.browser_ready();
}

}  // namespace tovrin::desktop
