#pragma once
// The life of the tovrin-desktop process: start-up, set-up beside the
// window, and the exit that stops every child it owns.

namespace tovrin::desktop {

// Builds and runs the application; returns the process exit status.
int run_desktop_app(int argc, char** argv);

}  // namespace tovrin::desktop
