#pragma once
// Waiting in tests is for a condition, never a fixed sleep; the limit only
// keeps a broken run from hanging.

#include <chrono>
#include <thread>

namespace tovrin::testing {

// Looks at `condition` every `pause` until it holds or `limit` has passed;
// after the limit, the answer of one last look.
template <class F>
bool poll_until(F&& condition, std::chrono::milliseconds limit, std::chrono::milliseconds pause) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(pause);
  }
  return true;
}

}  // namespace tovrin::testing
