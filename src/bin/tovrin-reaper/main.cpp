// tovrin-reaper PROGRAM [ARGUMENTS...]
//
// Runs PROGRAM and ends, with PROGRAM's exit status, once PROGRAM and every
// process it started have ended. The bounded runner puts it between itself
// and each child, and the connectors between themselves and the Claude and
// Codex clients they start: a process group reaches only the processes that
// stayed in it, and a client that starts a helper with setsid() leaves one
// behind that holds the output open and lives on. As the child subreaper of
// its tree, this program inherits every such orphan and ends it.
//
// When PROGRAM ends, whatever it left running gets SIGKILL. A SIGTERM (or
// SIGINT, SIGHUP) to this program, or the end of the process that started
// it, gives the whole tree SIGTERM, kGrace for PROGRAM to end, then SIGKILL.
// The starter is watched as a process, not as the thread that started this
// one: a client kept running (an app server, a standby) is often started by
// a thread that ends long before the client does.
//
// A PROGRAM that cannot be started is one line on standard error,
// "tovrin-reaper: cannot run PROGRAM: {error}", and exit status 127.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process_tree.h"

namespace {

namespace process_tree = tovrin::process_tree;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The bounded runner's grace between its SIGTERM and its SIGKILL.
constexpr auto kGrace = 250ms;
// A tree that does not die (a process stuck in the kernel) is given up on
// after this, so the run still ends.
constexpr auto kSweepLimit = 2s;

constexpr std::string_view kUsage =
    "usage: tovrin-reaper PROGRAM [ARGUMENTS...]\n"
    "\n"
    "Runs PROGRAM and ends once it and every process it started have ended.\n"
    "The desktop runs its child programs through it.\n";

void signal_tree(int signo) {
  for (const pid_t pid : process_tree::descendants()) ::kill(pid, signo);
}

struct Tree {
  pid_t program = -1;
  std::optional<int> status;  // PROGRAM's, once it ended
};

// Reaps every child that ended; true once none is left.
bool reap(Tree& tree) {
  return process_tree::reap_children([&](pid_t pid, int status) {
    if (pid == tree.program) tree.status = status;
  });
}

// Waits for a signal or the starter's end; true once the starter has ended.
bool wait_signal_or_end_of(int signals, int starter) {
  pollfd p[2] = {{signals, POLLIN, 0}, {starter, POLLIN, 0}};
  (void)::poll(p, starter >= 0 ? 2 : 1, 1000);
  return starter >= 0 && (p[1].revents & (POLLIN | POLLHUP)) != 0;
}

// SIGKILL to everything left, until nothing is.
void sweep(int signals, Tree& tree) {
  const auto deadline = Clock::now() + kSweepLimit;
  while (!reap(tree) && Clock::now() < deadline) {
    signal_tree(SIGKILL);
    process_tree::wait_readable(signals, 10ms);
    (void)process_tree::read_stop_signals(signals);
  }
}

[[noreturn]] void end_as(const Tree& tree) {
  const int status = tree.status.value_or(0);
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  // The same signal ends this program, so the runner sees how PROGRAM ended;
  // without a core file, which would hold what the program was reading.
  const int signo = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  const rlimit no_core{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(signo, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signo);
  ::_exit(128 + signo);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(std::string(kUsage).c_str(), stderr);
    return 2;
  }
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(std::string(kUsage).c_str(), stdout);
    return 0;
  }
  const pid_t starter = ::getppid();
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t handled, original;
  sigemptyset(&handled);
  for (const int signo : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, signo);
  ::sigprocmask(SIG_BLOCK, &handled, &original);
  // Readable once the whole starting process has ended, whichever of its
  // threads started this one. Still its child after the open: the
  // descriptor is the starter's, not a process that took its id.
  const int starter_end = static_cast<int>(::syscall(SYS_pidfd_open, starter, 0));
  if (::getppid() != starter) return 1;  // the starter was gone before the watch began
  const int signals = ::signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals < 0) {
    std::fprintf(stderr, "tovrin-reaper: %s\n", std::strerror(errno));
    return 127;
  }

  Tree tree;
  tree.program = ::fork();
  if (tree.program < 0) {
    std::fprintf(stderr, "tovrin-reaper: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
  }
  if (tree.program == 0) {
    ::sigprocmask(SIG_SETMASK, &original, nullptr);
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "tovrin-reaper: cannot run %s: %s\n", argv[1], std::strerror(errno));
    ::_exit(127);
  }
  // The pipes end when the tree lets go of them, not when this program does.
  if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::close(null);
  }

  for (;;) {
    const bool starter_ended = wait_signal_or_end_of(signals, starter_end);
    const bool stop = process_tree::read_stop_signals(signals) || starter_ended;
    (void)reap(tree);
    if (tree.status) break;
    if (stop) {
      signal_tree(SIGTERM);
      const auto deadline = Clock::now() + kGrace;
      while (!tree.status && Clock::now() < deadline) {
        process_tree::wait_readable(signals, 20ms);
        (void)process_tree::read_stop_signals(signals);
        (void)reap(tree);
      }
      if (!tree.status) tree.status = W_EXITCODE(0, SIGKILL);
      break;
    }
  }
  sweep(signals, tree);
  end_as(tree);
}
