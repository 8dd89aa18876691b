#pragma once
// Child processes. Every child is started with posix_spawn from an explicit
// argument list and environment; descriptors other than its three standard
// streams are closed in it, and our ends of its pipes are close-on-exec, so
// one child never inherits another's pipe and keeps it open.
//
// A child is followed through a pidfd. Its end is observed without reaping
// (waitid with WNOWAIT), so while the child is a zombie its process id, and
// with it the id of the process group it leads, cannot be reused: signalling
// the group after the child has ended still reaches only its own leftovers.
// Reaping is always the last step.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace tovrin::proc {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

enum class Stdio {
  null,     // /dev/null
  pipe,     // a pipe whose other end the parent holds
  inherit,  // the parent's own stream
  file,     // appended to the file named in the command (created 0600)
};

struct Command {
  std::filesystem::path program;  // run as given; no PATH search
  std::vector<std::string> args;  // without the program itself
  // Variables set on top of the parent's environment (or of an empty one when
  // inherit_environment is false); a later entry wins over an earlier one.
  std::vector<std::pair<std::string, std::string>> environment;
  bool inherit_environment = true;
  // Variables of the parent's that the child does not inherit (a secret the
  // parent's environment may hold); `environment` may still set them.
  std::vector<std::string> withheld{};
  Stdio stdin_mode = Stdio::null;
  Stdio stdout_mode = Stdio::pipe;
  Stdio stderr_mode = Stdio::pipe;
  // Leader of a new process group whose id is its process id, so the whole
  // tree it starts can be signalled at once.
  bool own_process_group = true;
  // For Stdio::file; one path for both streams interleaves them in one file.
  std::filesystem::path stdout_file{};
  std::filesystem::path stderr_file{};
};

// How a child ended: an exit code or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  bool core_dumped = false;

  bool success() const { return code == 0; }
  // "exit status: 1", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
  std::string to_string() const;
};

// A started child. Destroying a child that was not reaped kills its process
// group (or the child alone when it has none) and reaps it, so no child
// outlives its owner as a zombie or an orphan by accident.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Readable once the child has ended.
  int pidfd() const { return pidfd_.get(); }
  bool reaped() const { return reaped_; }

  // The parent's ends of the pipes chosen in the command (empty otherwise).
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Without blocking and without reaping: the status once the child has
  // ended, nothing while it runs.
  Result<std::optional<ExitStatus>> try_wait();

  // Waits at most `limit` for the end, without reaping.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);

  // Signals the child alone (through its pidfd). Does nothing once reaped.
  Status signal(int signo);

  // Signals the child's whole process group; falls back to the child alone
  // when it leads none. Does nothing once reaped, so a reused id is never hit.
  Status signal_group(int signo);

  // Waits for the end (blocking) and releases the process id. Later calls
  // answer the same status.
  Result<ExitStatus> reap();

  // SIGTERM to the group, at most `grace` for the child to end, then SIGKILL
  // to the group, then reap.
  ExitStatus terminate(std::chrono::milliseconds grace);

 private:
  friend Result<Child> spawn(Command command);
  Child() = default;
  void destroy() noexcept;

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd stdin_, stdout_, stderr_;
  bool own_group_ = false;
  std::optional<ExitStatus> status_;
  bool reaped_ = false;
};

// Starts the child; the message is the system's error text ("No such file or
// directory").
Result<Child> spawn(Command command);

// The system's text for an errno value.
std::string error_text(int errnum);

// Sets O_NONBLOCK on a descriptor.
Status set_nonblocking(int fd);

// One write of at most `bytes.size()` bytes to a pipe; the count written
// (0 when a non-blocking pipe is full). SIGPIPE is blocked in this thread
// around the write, so a reader that went away yields EPIPE ("Broken pipe")
// instead of ending the whole program.
Result<std::size_t> write_some(int fd, std::string_view bytes);

// Writes all of `bytes` (a file, a terminal, a blocking pipe), going on
// after an interrupted write; 0, or the errno of the first failure (EIO for
// a write that took nothing).
int write_all(int fd, std::string_view bytes);

}  // namespace tovrin::proc
