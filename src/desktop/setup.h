#pragma once
// Application-wide state and the set-up and exit steps of the desktop.

#include <filesystem>
#include <memory>

#include "common/result.h"
#include "desktop/command_handler.h"
#include "desktop/platform.h"

namespace tovrin::desktop {

// Everything the desktop owns for its whole life: the command handler and the
// holders of the child processes it starts.
class DesktopState {
 public:
  explicit DesktopState(Platform& platform);
  ~DesktopState();

  CommandHandler& handler() { return *handler_; }

  std::filesystem::path data_dir;
  std::filesystem::path screenshots_dir;

 private:
  std::unique_ptr<CommandHandler> handler_;
};

// Set-up, on the main thread once the window exists; the first failing step
// ends it with that step's message.
Status setup_desktop_app(DesktopState& state);

// Exit: stops every child the application owns, one holder at a time.
void handle_exit(DesktopState& state);

}  // namespace tovrin::desktop
