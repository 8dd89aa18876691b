#pragma once
// The two ways the desktop ends: a fatal stop, and the orderly exit that
// stops every child the application owns.

#include <string_view>

#include "desktop/objects.h"

namespace tovrin::desktop {

// A fatal stop: the message on standard error and the process ends at once,
// with no cleanup.
[[noreturn]] void fatal_stop(std::string_view text);

// Exit: stops every child the application owns, one holder at a time.
void handle_exit(DesktopObjects& objects);

}  // namespace tovrin::desktop
