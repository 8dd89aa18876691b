#pragma once
// The page loads while set-up runs, so its first calls can come before the
// services they reach exist. The gate stands in front of the dispatcher and
// holds every call until set-up is done, then hands them on in the order they
// came; a call that reaches the managed browser is held until the browser's
// start is done as well, since that start runs beside the rest of set-up,
// and so is every call that came after it.
//
// Main thread only: calls arrive there, and set-up's outcome is brought there
// through the main loop's queue, whose lock publishes what set-up wrote to the
// services before any held call can read them.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/command_handler.h"

namespace tovrin::desktop {

class SetupGate final : public CommandHandler {
 public:
  // `browser_commands`: the names of the calls that wait for the browser.
  SetupGate(CommandHandler& next, std::vector<std::string> browser_commands);

  void dispatch(CommandInvocation& invocation) override;

  // Runs once, on the page's first call: the page is up.
  void set_on_first_call(std::function<void()> callback) { on_first_call_ = std::move(callback); }

  // Set-up is done but for the browser: held calls go on in arrival order,
  // up to the first one for the browser, which stays held with all behind it
  // until browser_ready().
  void open();
  // The browser answers: the calls held for it go on in arrival order.
  void browser_ready();
  // The browser did not come: the calls held for it are refused with
  // `message`, those behind them go on, and later calls pass to the
  // dispatcher, whose browser steps try to start it again.
  void browser_failed(const std::string& message);
  // Set-up failed: every held call, and every later one, is refused with
  // `message`.
  void fail(std::string message);

 private:
  bool waits_for_browser(const std::string& name) const;
  void forward(CommandInvocation invocation);

  CommandHandler& next_;
  std::vector<std::string> browser_commands_;
  bool open_ = false;
  bool browser_ready_ = false;
  std::optional<std::string> failure_;
  std::function<void()> on_first_call_;
  std::deque<CommandInvocation> held_;
  std::deque<CommandInvocation> held_for_browser_;
};

}  // namespace tovrin::desktop
