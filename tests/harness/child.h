#pragma once
// Test-side child processes: spawned in their own process group with a given
// environment, and always reaped (the group killed) when the handle goes.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::testing {

using Environment = std::map<std::string, std::string>;

// The current environment with `overrides` applied.
Environment environment_with(const Environment& overrides);

class Child {
 public:
  // stdout/stderr go to `log_path` when given, else are inherited.
  Child(const std::vector<std::string>& argv, const Environment& env, const std::string& log_path = "",
        int pass_fd = -1);
  Child(Child&& other) noexcept;
  Child(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status (or 128 + signal), waiting at most `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void terminate();  // SIGTERM to the group
  void kill();       // SIGKILL to the group, then reap

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A free TCP port on 127.0.0.1 (bound and released).
int free_port();

std::string read_file(const std::string& path);

}  // namespace tovrin::testing
