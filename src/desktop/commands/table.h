#pragma once
// The command table: every command the page may call, with its arguments in
// the order they are fetched, its mode and its answer. The desktop, the
// dispatch harness and the tests all build their dispatcher here, so none of
// them serves or checks less than another.

#include <string>
#include <vector>

#include "desktop/dispatch/dispatcher.h"
#include "desktop/services.h"

namespace tovrin::desktop {

// Every routed row, in table order.
std::vector<CommandRow> command_rows();

// The commands that reach the managed browser (by its debugging endpoint, or
// through a sidecar given it). Its start runs beside the rest of set-up, and
// these wait for it.
std::vector<std::string> browser_command_names();

// A dispatcher over command_rows() that hands `services` to every call;
// rows that use the window run on `main_thread` (on the lane without one).
Dispatcher command_table(Services& services, MainThread main_thread = {});

}  // namespace tovrin::desktop
