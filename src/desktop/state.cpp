#include "desktop/state.h"

#include "desktop/commands/table.h"
#include "desktop/dispatch/dispatcher.h"
#include "desktop/dispatch/setup_gate.h"

namespace tovrin::desktop {

DesktopState::DesktopState(Platform& platform, MainThread main_thread) : services(platform) {
  dispatcher_ = std::make_unique<Dispatcher>(command_rows(), services, std::move(main_thread));
  gate_ = std::make_unique<SetupGate>(*dispatcher_, browser_command_names());
}

DesktopState::~DesktopState() {
  gate_.reset();
  dispatcher_.reset();
}

CommandHandler& DesktopState::handler() { return *gate_; }

SetupGate& DesktopState::gate() { return *gate_; }

}  // namespace tovrin::desktop
