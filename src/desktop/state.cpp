#include "desktop/state.h"

#include "desktop/commands/table.h"
#include "desktop/dispatch/dispatcher.h"

namespace tovrin::desktop {

DesktopState::DesktopState(Platform& platform, MainThread main_thread) : services(platform) {
  handler_ = std::make_unique<Dispatcher>(command_rows(), services, std::move(main_thread));
}

DesktopState::~DesktopState() { handler_.reset(); }

CommandHandler& DesktopState::handler() { return *handler_; }

}  // namespace tovrin::desktop
