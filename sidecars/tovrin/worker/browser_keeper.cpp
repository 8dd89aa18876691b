#include "sidecars/tovrin/worker/browser_keeper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process_tree.h"
#include "sidecars/tovrin/process_guard.h"

namespace tovrin::sidecar::browser_keeper {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kGuardInterval = 500ms;
// Rounds of SIGKILL and reaping before the group's own SIGKILL ends it all.
constexpr int kSweepRounds = 100;

void signal_children(int signo) {
  for (const pid_t pid : process_tree::children()) ::kill(pid, signo);
}

// Reaps every child that ended; true once none is left.
bool reap(pid_t browser, bool& browser_ended) {
  return process_tree::reap_children([&](pid_t pid, int) {
    if (pid == browser) browser_ended = true;
  });
}

[[noreturn]] void end_tree(int signals, pid_t browser, bool browser_ended) {
  // The keeper leads the group, and its stop signals are blocked: this
  // reaches the browser and the helpers it kept in the group.
  ::kill(0, SIGTERM);
  signal_children(SIGTERM);
  const auto deadline = Clock::now() + kBrowserKeeperGrace;
  while (!browser_ended && Clock::now() < deadline) {
    process_tree::wait_readable(signals, 100ms);
    (void)process_tree::read_stop_signals(signals);
    (void)reap(browser, browser_ended);
  }
  for (int round = 0; round < kSweepRounds; ++round) {
    signal_children(SIGKILL);
    if (reap(browser, browser_ended)) break;
    process_tree::wait_readable(signals, 20ms);
    (void)process_tree::read_stop_signals(signals);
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
    process_tree::wait_readable(signals, kGuardInterval);
    bool stop = process_tree::read_stop_signals(signals);
    (void)reap(browser, browser_ended);
    // The parent guard's rule: the launcher or the owner is gone.
    stop = stop || browser_ended || ::getppid() != launcher || (*owner && !process_exists(**owner));
    if (stop) end_tree(signals, browser, browser_ended);
  }
}

}  // namespace tovrin::sidecar::browser_keeper
