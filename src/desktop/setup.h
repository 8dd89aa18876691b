#pragma once
// Set-up of the desktop, on the main thread once the window exists.

#include "common/result.h"
#include "desktop/state.h"

namespace tovrin::desktop {

// The bridge's program.
inline constexpr const char* kBridgeProgram = "tovrin-bridge";

// The first failing step ends set-up with that step's message; what it
// already started is stopped by handle_exit (exit.h).
Status setup_desktop_app(DesktopState& state);

}  // namespace tovrin::desktop
