#pragma once
// Environment variables set for one test and put back afterwards (each test
// case runs in a process of its own, but a case must not leak into the next
// when run together by hand).

#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace tovrin::sidecar::connectors::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  // Sets `name` to `value`, or unsets it when none.
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = ::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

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
