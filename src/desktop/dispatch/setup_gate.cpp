#include "desktop/dispatch/setup_gate.h"

#include <algorithm>
#include <utility>

namespace tovrin::desktop {

SetupGate::SetupGate(CommandHandler& next, std::vector<std::string> browser_commands)
    : next_(next), browser_commands_(std::move(browser_commands)) {}

bool SetupGate::waits_for_browser(const std::string& name) const {
  return !browser_ready_ && std::ranges::find(browser_commands_, name) != browser_commands_.end();
}

void SetupGate::forward(CommandInvocation invocation) {
  // Once one call waits for the browser, the calls behind it wait too: a
  // stop must not overtake the start it follows.
  if (!held_for_browser_.empty() || waits_for_browser(invocation.name))
    held_for_browser_.push_back(std::move(invocation));
  else
    next_.dispatch(invocation);
}

void SetupGate::dispatch(CommandInvocation& invocation) {
  if (on_first_call_) std::exchange(on_first_call_, nullptr)();
  if (failure_) {
    invocation.answer->reject(*failure_);
  } else if (!open_) {
    held_.push_back(std::move(invocation));
  } else {
    forward(std::move(invocation));
  }
}

void SetupGate::open() {
  if (open_ || failure_) return;
  open_ = true;
  // A forwarded call may run a body at once; the queue is taken first so
  // that nothing it does can reach the deque being walked.
  std::deque<CommandInvocation> held = std::exchange(held_, {});
  for (CommandInvocation& invocation : held) forward(std::move(invocation));
}

void SetupGate::browser_ready() {
  if (browser_ready_ || failure_) return;
  browser_ready_ = true;
  std::deque<CommandInvocation> held = std::exchange(held_for_browser_, {});
  for (CommandInvocation& invocation : held) next_.dispatch(invocation);
}

void SetupGate::browser_failed(const std::string& message) {
  if (browser_ready_ || failure_) return;
  browser_ready_ = true;
  std::deque<CommandInvocation> held = std::exchange(held_for_browser_, {});
  for (CommandInvocation& invocation : held) {
    if (std::ranges::find(browser_commands_, invocation.name) != browser_commands_.end())
      invocation.answer->reject(message);
    else
      next_.dispatch(invocation);
  }
}

void SetupGate::fail(std::string message) {
  if (failure_) return;
  failure_ = std::move(message);
  for (auto* queue : {&held_, &held_for_browser_}) {
    std::deque<CommandInvocation> held = std::exchange(*queue, {});
    for (CommandInvocation& invocation : held) invocation.answer->reject(*failure_);
  }
}

}  // namespace tovrin::desktop
