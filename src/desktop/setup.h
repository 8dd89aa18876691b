#pragma once
// Application-wide state and the set-up and exit steps of the desktop.

#include <filesystem>
#include <memory>
#include <string_view>

#include "common/result.h"
#include "desktop/command_handler.h"
#include "desktop/platform.h"
#include "desktop/services.h"
#include "runtime/sidecar.h"

namespace tovrin::desktop {

inline constexpr const char* kBridgeProgram = "tovrin-bridge";

class Dispatcher;

// Everything the desktop owns for its whole life: the services the commands
// reach (the repository once set-up opened it, the holders of its child
// processes), the command handler over them, and the bridge.
class DesktopState {
 public:
  explicit DesktopState(Platform& platform);
  // Drops the handler before the services it hands to every call.
  ~DesktopState();

  CommandHandler& handler();

  Services services;
  std::filesystem::path data_dir;
  std::filesystem::path screenshots_dir;
  BridgeProcess bridge;

 private:
  std::unique_ptr<Dispatcher> handler_;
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
