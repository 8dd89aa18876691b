#pragma once
// Application-wide state and the set-up and exit steps of the desktop.

#include <filesystem>
#include <memory>
#include <string_view>

#include "applications/managed_browser.h"
#include "common/result.h"
#include "desktop/command_handler.h"
#include "desktop/platform.h"
#include "runtime/sidecar.h"

namespace tovrin {
class Repository;
}

namespace tovrin::desktop {

// The managed browser's endpoint and the bridge's address.
inline constexpr const char* kManagedBrowserEndpoint = "127.0.0.1:9222";
inline constexpr const char* kBridgeProgram = "tovrin-bridge";

// Everything the desktop owns for its whole life: the command handler, the
// repository once set-up opened it, and the holders of its child processes.
class DesktopState {
 public:
  explicit DesktopState(Platform& platform);
  ~DesktopState();

  CommandHandler& handler() { return *handler_; }

  std::filesystem::path data_dir;
  std::filesystem::path screenshots_dir;
  std::shared_ptr<Repository> repository;  // set by set-up
  BridgeProcess bridge;
  ManagedBrowserProcess browser;
  RuntimeProcesses runtime;

 private:
  std::unique_ptr<CommandHandler> handler_;
};

// Set-up, on the main thread once the window exists; the first failing step
// ends it with that step's message.
Status setup_desktop_app(DesktopState& state);

// A fatal stop: the message on standard error and the process ends at once,
// with no cleanup.
[[noreturn]] void fatal_stop(std::string_view text);

// Exit: stops every child the application owns, one holder at a time.
void handle_exit(DesktopState& state);

}  // namespace tovrin::desktop
