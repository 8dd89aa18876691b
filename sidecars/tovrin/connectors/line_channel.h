#pragma once
// Text lines to and from a child's pipes, each operation bounded by a
// deadline, so a client that stops reading or stops answering cannot hold
// its caller.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/proc.h"
#include "common/result.h"

namespace tovrin::sidecar::connectors {

class LineChannel {
 public:
  using Clock = std::chrono::steady_clock;

  struct Read {
    enum class Kind { line, end, timed_out };
    Kind kind = Kind::line;
    std::string line;  // without its line feed
  };

  // Either end may be missing (the child was started without that pipe);
  // using it then fails with the matching message.
  LineChannel(proc::UniqueFd input, proc::UniqueFd output, std::size_t max_line_bytes);

  // From now on the output also ends a short grace (kWorkerExitedGrace)
  // after the process behind `pidfd` (not owned) has exited: what it wrote
  // is in the pipe by then, and a process it left holding the pipe (a
  // helper started with setsid) cannot hold the reader to its deadline.
  void end_with_exit_of(int pidfd) { exit_fd_ = pidfd; }

  bool has_input() const { return static_cast<bool>(input_); }
  bool has_output() const { return static_cast<bool>(output_); }

  // Writes `line` and a line feed: true when written, false when the
  // deadline came first. Fails with the system's text (a reader that went
  // away gives "Broken pipe").
  Result<bool> write_line(std::string_view line, Clock::time_point deadline);

  // The next line, the end of the output, or the deadline. A line longer
  // than the limit fails ("line exceeds {max} bytes").
  Result<Read> read_line(Clock::time_point deadline);

 private:
  proc::UniqueFd input_;
  proc::UniqueFd output_;
  std::size_t max_line_bytes_;
  std::string buffer_;
  bool ended_ = false;
  int exit_fd_ = -1;
  std::optional<Clock::time_point> exited_grace_end_;
};

}  // namespace tovrin::sidecar::connectors
