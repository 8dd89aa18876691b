#pragma once
// Everything the desktop owns for its whole life: the services the commands
// reach (the repository once set-up opened it, the holders of its child
// processes), the command handler over them, and the bridge.

#include <filesystem>
#include <memory>

#include "desktop/command_handler.h"
#include "desktop/platform.h"
#include "desktop/services.h"
#include "runtime/sidecar.h"

namespace tovrin::desktop {

class Dispatcher;

class DesktopState {
 public:
  // `main_thread` runs the calls that use the window (the GTK main loop).
  explicit DesktopState(Platform& platform, MainThread main_thread = {});
  // Drops the handler before the services it hands to every call.
  ~DesktopState();

  CommandHandler& handler();

  Services services;
  std::filesystem::path data_dir;
  std::filesystem::path screenshots_dir;
  runtime::BridgeProcess bridge;

 private:
  std::unique_ptr<Dispatcher> handler_;
};

}  // namespace tovrin::desktop
