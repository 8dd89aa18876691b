#include "common/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
// glibc 2.36's header lacks the C linkage wrapper.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

extern char** environ;

namespace tovrin::proc {
namespace {

// Signals whose "ignored" disposition would otherwise pass to the child: a
// program that finds SIGPIPE or SIGTERM ignored behaves differently.
constexpr int kDefaultedSignals[] = {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM};

ExitStatus status_from(const siginfo_t& info) {
  ExitStatus status;
  switch (info.si_code) {
    case CLD_EXITED: status.code = info.si_status; break;
    case CLD_DUMPED:
      status.core_dumped = true;
      status.signal = info.si_status;
      break;
    default: status.signal = info.si_status; break;
  }
  return status;
}

// Spawn resources released on every path.
struct SpawnState {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ready = false, attr_ready = false;
  ~SpawnState() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

Status check(int rc) {
  if (rc != 0) return fail(error_text(rc));
  return {};
}

// Arranges one standard stream of the child; keeps the parent's end of a pipe.
Status arrange(
    SpawnState& state, Stdio mode, int target, UniqueFd& parent_end, UniqueFd& child_end,
    const std::filesystem::path& file = {}
) {
  switch (mode) {
    case Stdio::inherit: return {};
    case Stdio::null:
      return check(
          posix_spawn_file_actions_addopen(&state.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0)
      );
    case Stdio::file:
      if (target == 0 || file.empty()) return fail("no file named for the child's output");
      return check(
          posix_spawn_file_actions_addopen(&state.actions, target, file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)
      );
    case Stdio::pipe: {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) return fail(error_text(errno));
      UniqueFd read_end(fds[0]), write_end(fds[1]);
      if (target == 0) {
        parent_end = std::move(write_end);
        child_end = std::move(read_end);
      } else {
        parent_end = std::move(read_end);
        child_end = std::move(write_end);
      }
      // dup2 onto 0-2 clears close-on-exec on the child's copy only.
      return check(posix_spawn_file_actions_adddup2(&state.actions, child_end.get(), target));
    }
  }
  return {};
}

std::vector<std::string> build_environment(const Command& command) {
  std::map<std::string, std::size_t> index;
  std::vector<std::string> entries;
  auto put = [&](std::string name, std::string_view value) {
    std::string entry = name + "=" + std::string(value);
    if (auto it = index.find(name); it != index.end()) {
      entries[it->second] = std::move(entry);
    } else {
      index.emplace(std::move(name), entries.size());
      entries.push_back(std::move(entry));
    }
  };
  if (command.inherit_environment && environ) {
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      auto eq = entry.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      if (std::find(command.withheld.begin(), command.withheld.end(), entry.substr(0, eq)) != command.withheld.end())
        continue;
      put(std::string(entry.substr(0, eq)), entry.substr(eq + 1));
    }
  }
  for (const auto& [name, value] : command.environment) put(name, value);
  return entries;
}

}  // namespace

std::string error_text(int errnum) {
  char buffer[256];
  // The GNU strerror_r answers a pointer that may or may not be `buffer`.
  return std::string(strerror_r(errnum, buffer, sizeof buffer));
}

Status set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail(error_text(errno));
  return {};
}

Result<std::size_t> write_some(int fd, std::string_view bytes) {
  if (bytes.empty()) return 0;
  // A SIGPIPE raised by this write is consumed before unblocking, unless one
  // was already pending for someone else.
  sigset_t pipe_set, old_mask, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  ssize_t n;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  const int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (n < 0) {
    if (saved == EAGAIN) return 0;
    return fail(error_text(saved));
  }
  if (n == 0) return fail("failed to write whole buffer");
  return static_cast<std::size_t>(n);
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return count < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string ExitStatus::to_string() const {
  if (code) return "exit status: " + std::to_string(*code);
  if (signal) {
    std::string text = "signal: " + std::to_string(*signal);
    if (const char* abbrev = sigabbrev_np(*signal)) text += std::string(" (SIG") + abbrev + ")";
    if (core_dumped) text += " (core dumped)";
    return text;
  }
  return "unknown status";
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      own_group_(other.own_group_),
      status_(other.status_),
      reaped_(other.reaped_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    destroy();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    own_group_ = other.own_group_;
    status_ = other.status_;
    reaped_ = other.reaped_;
  }
  return *this;
}

Child::~Child() { destroy(); }

void Child::destroy() noexcept {
  if (pid_ > 0 && !reaped_) {
    (void)signal_group(SIGKILL);
    (void)signal(SIGKILL);
    (void)reap();
  }
  pid_ = -1;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  siginfo_t info{};
  int rc;
  do {
    rc = waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(error_text(errno));
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  status_ = status_from(info);
  return status_;
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds limit) {
  if (status_) return status_;
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    pollfd p{pidfd_.get(), POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (rc < 0 && errno != EINTR) return fail(error_text(errno));
    auto state = TRY(try_wait());
    if (state || clock::now() >= deadline) return state;
  }
}

Status Child::signal(int signo) {
  if (pid_ <= 0 || reaped_) return {};
  if (pidfd_send_signal(pidfd_.get(), signo, nullptr, 0) != 0 && errno != ESRCH) return fail(error_text(errno));
  return {};
}

Status Child::signal_group(int signo) {
  if (!own_group_) return signal(signo);
  if (pid_ <= 0 || reaped_) return {};
  // The unreaped leader keeps the group id reserved, so this reaches only our
  // own tree even after the leader has ended.
  if (::killpg(pid_, signo) != 0 && errno != ESRCH) return fail(error_text(errno));
  return {};
}

Result<ExitStatus> Child::reap() {
  if (reaped_) return *status_;
  siginfo_t info{};
  int rc;
  do {
    rc = waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(error_text(errno));
  if (!status_) status_ = status_from(info);
  reaped_ = true;
  return *status_;
}

ExitStatus Child::terminate(std::chrono::milliseconds grace) {
  if (!reaped_) {
    (void)signal_group(SIGTERM);
    (void)wait_for(grace);
    (void)signal_group(SIGKILL);
    (void)signal(SIGKILL);
  }
  auto status = reap();
  return status ? *status : ExitStatus{};
}

Result<Child> spawn(Command command) {
  SpawnState state;
  TRY(check(posix_spawn_file_actions_init(&state.actions)));
  state.actions_ready = true;
  TRY(check(posix_spawnattr_init(&state.attr)));
  state.attr_ready = true;

  Child child;
  UniqueFd child_in, child_out, child_err;
  TRY(arrange(state, command.stdin_mode, 0, child.stdin_, child_in));
  TRY(arrange(state, command.stdout_mode, 1, child.stdout_, child_out, command.stdout_file));
  TRY(arrange(state, command.stderr_mode, 2, child.stderr_, child_err, command.stderr_file));
  TRY(check(posix_spawn_file_actions_addclosefrom_np(&state.actions, 3)));

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    TRY(check(posix_spawnattr_setpgroup(&state.attr, 0)));
  }
  sigset_t empty, defaulted;
  sigemptyset(&empty);
  sigemptyset(&defaulted);
  for (int s : kDefaultedSignals) sigaddset(&defaulted, s);
  TRY(check(posix_spawnattr_setsigmask(&state.attr, &empty)));
  TRY(check(posix_spawnattr_setsigdefault(&state.attr, &defaulted)));
  TRY(check(posix_spawnattr_setflags(&state.attr, flags)));

  std::string program = command.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (auto& a : command.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = build_environment(command);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  TRY(check(posix_spawn(&pid, program.c_str(), &state.actions, &state.attr, argv.data(), envp.data())));
  child.pid_ = pid;
  child.own_group_ = command.own_process_group;
  // Nothing else reaps our children, so the id cannot have been reused yet.
  int pidfd = pidfd_open(pid, 0);
  if (pidfd < 0) {
    int saved = errno;
    ::kill(pid, SIGKILL);
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    child.pid_ = -1;
    return fail(error_text(saved));
  }
  child.pidfd_.reset(pidfd);
  return child;
}

}  // namespace tovrin::proc
