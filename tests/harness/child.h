#pragma once
// Test-side child processes on the application's own `proc`: started from an
// explicit argument list, the leader of their own process group, output kept
// in files the test can read, and always killed and reaped when the handle
// goes, so a failing test leaves nothing running.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/proc.h"

namespace tovrin::testing {

// Variables laid over this process's environment; an empty value removes one.
using Environment = std::map<std::string, std::string>;

struct ChildExit {
  bool exited = false;  // else ended by a signal
  int status = 0;       // exit status or signal number

  // As a shell reports it: the exit status, or 128 + the signal.
  int shell_status() const { return exited ? status : 128 + status; }
};

struct ChildOptions {
  Environment environment{};
  // Both streams appended to this file. Without it each stream goes to a file
  // of its own in `output_dir` (read back with out() and err()); without
  // either they are inherited.
  std::filesystem::path log{};
  std::filesystem::path output_dir{};
  // Standard output as a pipe for take_stdout() instead.
  bool pipe_stdout = false;
};

class Child {
 public:
  // argv[0] is a path, or a bare name looked up on PATH.
  explicit Child(std::vector<std::string> argv, ChildOptions options = {});
  // `program` run with `args`, its output in files under `output_dir`.
  Child(
      const std::filesystem::path& program, const std::vector<std::string>& args, const Environment& env,
      const std::filesystem::path& output_dir
  );
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const;
  bool running();

  // The exit, or nothing when the child still runs after `bound`.
  std::optional<ChildExit> wait_for(std::chrono::milliseconds bound);
  // To the child alone.
  void signal(int number);
  // SIGTERM to the group.
  void terminate();
  // SIGKILL to the group, then reap.
  void kill_now();

  proc::UniqueFd take_stdout();
  std::string out() const;
  std::string err() const;

 private:
  std::unique_ptr<proc::Child> child_;
  std::optional<ChildExit> exit_;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

// A loopback port nobody listens on at the moment of asking.
int free_loopback_port();

// A fresh directory under the system's temporary one, left in place.
std::filesystem::path make_temp_dir(const std::string& prefix);

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& content);

}  // namespace tovrin::testing
