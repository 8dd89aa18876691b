#pragma once
// Waiting on what a program under test posts to the real bridge.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "harness/child.h"
#include "sidecars/tovrin/protocol.h"

namespace tovrin::testing {

using EventList = std::vector<sidecar::Event>;

// Polls `events` until `done` holds. Fails the test, with the program's
// standard error, when that does not happen within `limit` or `program` ends
// first; answers the events seen last either way.
inline EventList wait_for_events(
    const std::function<EventList()>& events, const std::function<bool(const EventList&)>& done, Child& program,
    std::string_view name, std::chrono::milliseconds limit
) {
  using namespace std::chrono_literals;
  for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
    EventList seen = events();
    if (done(seen)) return seen;
    if (program.wait_for(20ms)) {
      seen = events();
      if (done(seen)) return seen;
      ADD_FAILURE() << "the " << name << " ended: " << program.err();
      return seen;
    }
  }
  ADD_FAILURE() << "timed out; standard error: " << program.err();
  return events();
}

}  // namespace tovrin::testing
