#pragma once
// Set-up of the desktop, on a thread of its own while the window loads the
// page. The managed browser's start runs beside the later steps; the page's
// calls wait for the outcome at the gate in front of the dispatcher.

#include <functional>
#include <string>
#include <thread>

#include "desktop/state.h"

namespace tovrin::desktop {

// The bridge's program.
inline constexpr const char* kBridgeProgram = "tovrin-bridge";

// What set-up reports, from its own thread, each at most once and in this
// order; after `failed` nothing more is reported.
struct SetupEvents {
  // Everything but the managed browser is in place.
  std::function<void()> services_ready;
  // The managed browser answers: set-up is finished.
  std::function<void()> browser_ready;
  // The first failing step's message (the browser's start counts as the
  // step before the screenshots folder and the bridge). What set-up already
  // started is stopped by handle_exit (exit.h).
  std::function<void(std::string message)> failed;
};

class SetupRun {
 public:
  // Starts set-up on a thread of its own. `state` must outlive it.
  SetupRun(DesktopState& state, SetupEvents events);
  ~SetupRun();
  SetupRun(const SetupRun&) = delete;
  SetupRun& operator=(const SetupRun&) = delete;

  // Waits until set-up has ended, the browser's start included; its events
  // have then all been sent.
  void join();

 private:
  std::thread thread_;
};

}  // namespace tovrin::desktop
