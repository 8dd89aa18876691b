#pragma once
// Set-up of the desktop, on a thread of its own while the window loads the
// page. The managed browser's start runs beside the later steps; the page's
// calls wait for the outcome at the gate in front of the dispatcher.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/result.h"

#include "desktop/objects.h"

namespace tovrin::desktop {

// The bridge's program.
inline constexpr const char* kBridgeProgram = "tovrin-bridge";

// What set-up reports, from its own thread, each at most once and in this
// order (browser_starting may come before services_ready); after `failed`
// nothing more is reported.
struct SetupEvents {
  // Everything but the managed browser is in place.
  std::function<void()> services_ready;
  // The managed browser has to be started, which may take a while: the
  // window says so. Reported before services_ready or after it.
  std::function<void()> browser_starting;
  // The managed browser answers: set-up is finished.
  std::function<void()> browser_ready;
  // The managed browser did not come: the window stays and says why, and a
  // later browser step tries again. Set-up is finished.
  std::function<void(std::string message)> browser_failed;
  // The first failing step's message; the managed browser's start is not
  // among them. What set-up already started is stopped by handle_exit
  // (exit.h).
  std::function<void(std::string message)> failed;
};

class SetupRun {
 public:
  // Starts set-up on a thread of its own. `objects` must outlive it.
  SetupRun(DesktopObjects& objects, SetupEvents events);
  ~SetupRun();
  SetupRun(const SetupRun&) = delete;
  SetupRun& operator=(const SetupRun&) = delete;

  // The page is up (it made its first call). A browser that has to be
  // started waits for this, at most kPageWait, so that its start does not
  // compete with the page's for the processor; one already answering is used
  // at once.
  void page_up();

  // Waits until set-up has ended, the browser's start included; a browser
  // not started yet is then not started, and nothing more is reported.
  void join();

  static constexpr std::chrono::seconds kPageWait{5};

 private:
  void run();
  Result<std::string> start_browser();

  DesktopObjects& objects_;
  const SetupEvents events_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool page_up_ = false;
  bool closing_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

}  // namespace tovrin::desktop
