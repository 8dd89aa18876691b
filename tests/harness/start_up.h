#pragma once
// A time limit that a test means to reach must sit well above what starting
// the child takes: a loaded machine can take seconds to start a sanitised
// program, and a child stopped before it ran records nothing of what the test
// then looks for. So the test first times one whole quick run of the same
// kind of child and sets its limit from that.

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tovrin::testing {

// Whole seconds, ten times what `quick_run` took, never under 3 and never
// over 60: a start-up that takes a tenth of the limit leaves the rest for
// the work the test waits for, and a test that reaches a few such limits in
// a row stays well inside its own time limit. The child the test stops must
// take longer than 60 s by itself.
template <class F>
unsigned limit_above_start_up(F&& quick_run) {
  const auto start = std::chrono::steady_clock::now();
  quick_run();
  const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return std::clamp(static_cast<unsigned>(std::ceil(taken * 10)), 3u, 60u);
}

}  // namespace tovrin::testing
