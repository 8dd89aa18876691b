#pragma once
// Helpers of the answer-engine tests: the environment of one test, and
// waiting for a process to end.

#include "harness/scoped_env.h"

namespace tovrin::sidecar::connectors::testing {

using tovrin::testing::ScopedEnv;

}  // namespace tovrin::sidecar::connectors::testing

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace tovrin::sidecar::connectors::testing {

// True once `pid` has ended (a zombie nobody reaped yet counts as ended).
inline bool process_ended(int pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}

// Waits, with a generous deadline, for `pid` to end.
inline bool wait_ended(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!process_ended(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tovrin::sidecar::connectors::testing
