#pragma once
// Everything the desktop owns for its whole life: the services the commands
// reach (the repository once set-up opened it, the holders of its child
// processes), the command handler over them (the set-up gate in front of the
// dispatcher), and the bridge.

#include <filesystem>
#include <memory>

#include "desktop/command_handler.h"
#include "desktop/platform.h"
#include "desktop/services.h"
#include "runtime/sidecar.h"

namespace tovrin::desktop {

class Dispatcher;
class SetupGate;

class DesktopObjects {
 public:
  // `main_thread` runs the calls that use the window (the GTK main loop).
  explicit DesktopObjects(Platform& platform, MainThread main_thread = {});
  // Drops the handler before the services it hands to every call.
  ~DesktopObjects();

  // Every call from the page goes here: through the gate to the dispatcher.
  CommandHandler& handler();
  SetupGate& gate();

  Services services;
  std::filesystem::path data_dir;
  std::filesystem::path screenshots_dir;
  runtime::BridgeProcess bridge;

 private:
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<SetupGate> gate_;
};

}  // namespace tovrin::desktop
