#include "desktop/exit.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/bounded_worker.h"
#include "common/log.h"
#include "runtime/runtime_launch.h"
#include "runtime/sidecar_health.h"

namespace tovrin::desktop {

void fatal_stop(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::_Exit(1);
}

void handle_exit(DesktopObjects& objects) {
  log::info("tovrin::exit", "stopping the application's children");
  // Runs in flight (browser steps, sync, assistant) end now rather than at
  // their time limit, which would hold the exit and the single-instance lock.
  stop_all_bounded_workers();
  // Each holder's lock is taken and released before the next one.
  if (auto runtime = objects.services.runtime.lock()) {
    (void)runtime::clear_runtime(**runtime, objects.services.runtime_host.capture_timing);
  } else if (auto health = runtime::sidecar_health_registry().lock()) {
    (*health)->clear();
  }
  {
    auto bridge = objects.bridge.lock();
    if (!bridge) fatal_stop("bridge process lock");
    if (auto child = std::exchange(**bridge, std::nullopt)) child->kill();
  }
  if (!applications::stop_managed_browser(objects.services.browser)) fatal_stop("managed browser process lock");
}

}  // namespace tovrin::desktop
