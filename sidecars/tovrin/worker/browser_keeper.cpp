#include "sidecars/tovrin/worker/browser_keeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecars/tovrin/process_guard.h"

namespace tovrin::sidecar::browser_keeper {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kGuardInterval = 500ms;
// Rounds of SIGKILL and reaping before the group's own SIGKILL ends it all.
constexpr int kSweepRounds = 100;

// The parent process id of `pid`, from /proc/{pid}/stat (the fields after
// the command name, which may itself hold spaces and parentheses).
std::optional<pid_t> parent_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string_view stat(buffer, static_cast<std::size_t>(n));
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 >= stat.size()) return std::nullopt;
  stat.remove_prefix(close + 4);  // ") S "
  pid_t parent = 0;
  const auto [end, ec] = std::from_chars(stat.data(), stat.data() + stat.size(), parent);
  if (ec != std::errc()) return std::nullopt;
  return parent;
}

// Our children: the browser and every helper handed to us as subreaper.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  DIR* dir = ::opendir("/proc");
  if (!dir) return found;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    pid_t pid = 0;
    const std::string_view name = entry->d_name;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size()) continue;
    if (parent_of(pid) == self) found.push_back(pid);
  }
  ::closedir(dir);
  return found;
}

void signal_children(int signo) {
  for (const pid_t pid : children()) ::kill(pid, signo);
}

// Reaps every child that ended; true once none is left.
bool reap(pid_t browser, bool& browser_ended) {
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      if (pid == browser) browser_ended = true;
      continue;
    }
    if (pid < 0 && errno == EINTR) continue;
    return pid < 0 && errno == ECHILD;
  }
}

// True when a stop signal was read.
bool drain_signals(int signals) {
  bool stop = false;
  signalfd_siginfo info{};
  while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    if (info.ssi_signo != SIGCHLD) stop = true;
  return stop;
}

void wait_readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  (void)::poll(&p, 1, static_cast<int>(limit.count()));
}

[[noreturn]] void end_tree(int signals, pid_t browser, bool browser_ended) {
  // The keeper leads the group, and its stop signals are blocked: this
  // reaches the browser and the helpers it kept in the group.
  ::kill(0, SIGTERM);
  signal_children(SIGTERM);
  const auto deadline = Clock::now() + kBrowserKeeperGrace;
  while (!browser_ended && Clock::now() < deadline) {
    wait_readable(signals, 100ms);
    (void)drain_signals(signals);
    (void)reap(browser, browser_ended);
  }
  for (int round = 0; round < kSweepRounds; ++round) {
    signal_children(SIGKILL);
    if (reap(browser, browser_ended)) break;
    wait_readable(signals, 20ms);
    (void)drain_signals(signals);
  }
  ::kill(0, SIGKILL);
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: tovrin-worker browser-keeper PROGRAM [ARGUMENTS...]\n", stderr);
    return 1;
  }
  const pid_t launcher = ::getppid();
  const auto owner = parse_owner_pid(std::getenv(kOwnerPidVariable));
  if (!owner) {
    std::fprintf(stderr, "%s\n", owner.error().c_str());
    return 1;
  }
  // The group's SIGKILL at the end must reach only this tree.
  if (::getpgrp() != ::getpid() && ::setpgid(0, 0) != 0) {
    std::fprintf(stderr, "cannot lead a process group: %s\n", std::strerror(errno));
    return 1;
  }
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::fprintf(stderr, "cannot adopt the browser's helpers: %s\n", std::strerror(errno));
    return 1;
  }
  sigset_t handled;
  sigemptyset(&handled);
  for (const int signo : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&handled, signo);
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  int exec_report[2];
  if (signals < 0 || ::pipe2(exec_report, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "%s\n", std::strerror(errno));
    return 1;
  }

  const pid_t self = ::getpid();
  const pid_t browser = ::fork();
  if (browser < 0) {
    std::fprintf(stderr, "%s\n", std::strerror(errno));
    return 1;
  }
  if (browser == 0) {
    ::close(exec_report[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != self) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[1], argv + 1);
    const int cause = errno;
    (void)!::write(exec_report[1], &cause, sizeof cause);
    ::_exit(127);
  }
  ::close(exec_report[1]);
  int cause = 0;
  ssize_t n;
  do n = ::read(exec_report[0], &cause, sizeof cause);
  while (n < 0 && errno == EINTR);
  ::close(exec_report[0]);
  if (n == static_cast<ssize_t>(sizeof cause)) {
    std::fprintf(stderr, "%s\n", std::strerror(cause));
    ::waitpid(browser, nullptr, 0);
    return 127;
  }

  bool browser_ended = false;
  for (;;) {
    wait_readable(signals, kGuardInterval);
    bool stop = drain_signals(signals);
    (void)reap(browser, browser_ended);
    // The parent guard's rule: the launcher or the owner is gone.
    stop = stop || browser_ended || ::getppid() != launcher || (*owner && !process_exists(**owner));
    if (stop) end_tree(signals, browser, browser_ended);
  }
}

}  // namespace tovrin::sidecar::browser_keeper
