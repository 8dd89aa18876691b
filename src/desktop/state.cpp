#include "desktop/state.h"

#include "desktop/commands/table.h"
#include "desktop/dispatch/dispatcher.h"

namespace tovrin::desktop {

DesktopState::DesktopState(Platform& platform) : services(platform) {
  handler_ = std::make_unique<Dispatcher>(command_table(services));
}

DesktopState::~DesktopState() { handler_.reset(); }

CommandHandler& DesktopState::handler() { return *handler_; }

}  // namespace tovrin::desktop
