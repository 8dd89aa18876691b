#include "desktop/objects.h"

#include "desktop/commands/table.h"
#include "desktop/dispatch/dispatcher.h"
#include "desktop/dispatch/setup_gate.h"

namespace tovrin::desktop {

DesktopObjects::DesktopObjects(Platform& platform, MainThread main_thread) : services(platform) {
  dispatcher_ = std::make_unique<Dispatcher>(command_rows(), services, std::move(main_thread));
  gate_ = std::make_unique<SetupGate>(*dispatcher_, browser_command_names());
}

DesktopObjects::~DesktopObjects() {
  gate_.reset();
  dispatcher_.reset();
}

CommandHandler& DesktopObjects::handler() { return *gate_; }

SetupGate& DesktopObjects::gate() { return *gate_; }

}  // namespace tovrin::desktop
