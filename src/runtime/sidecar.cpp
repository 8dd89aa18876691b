#include "runtime/sidecar.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/output_pump.h"
#include "common/proc.h"
#include "common/text.h"

namespace tovrin::runtime {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// From SIGTERM to SIGKILL of a stopping sidecar's group.
constexpr auto kStopGrace = 2000ms;
// How long output is still read once the group is dead; only a process that
// left the group can hold the pipes that long.
constexpr auto kDrainAfterEnd = 2000ms;
// A line longer than this is passed on in pieces, so a sidecar that never
// writes a newline cannot grow the desktop's memory.
constexpr std::size_t kMaxLine = 65'536;

void echo(std::string_view program, std::string_view text) {
  std::string line = "[" + std::string(program) + "] " + std::string(text) + "\n";
  (void)proc::write_all(STDERR_FILENO, line);
}

template <typename F>
void update_entry(SidecarKey key, F&& change) {
  auto entries = sidecar_health_registry().lock();
  if (!entries) return;  // a broken registry is reported by its readers
  auto it = (*entries)->find(key);
  if (it != (*entries)->end()) change(it->second);
}

}  // namespace

namespace detail {

struct SidecarState {
  std::string program;
  SidecarKey key = 0;
  std::uint32_t pid = 0;
  proc::UniqueFd wake;  // eventfd: a stop was asked for

  std::optional<std::chrono::milliseconds> own_stop;

  std::mutex mutex;  // guards the child's signalling and reaping, and below
  proc::Child child;
  std::optional<Clock::time_point> group_stop_at;  // with an own stop: when the group gets SIGTERM
  std::optional<Clock::time_point> kill_at;
  bool exited = false;  // the sidecar itself
  bool ended = false;
  std::condition_variable ended_changed;

  // The monitor's sinks for the two output streams.
  std::optional<proc::LineOutput> out_lines, err_lines;

  SidecarState(proc::Child c) : child(std::move(c)) {}
};

namespace {

void on_stderr_line(SidecarState& s, const std::string& raw) {
  std::string line(text::trim(text::to_valid_utf8(raw)));
  echo(s.program, line);
  update_entry(s.key, [&](SidecarHealth& h) { h.message = line; });
}

void on_stdout_line(SidecarState& s, const std::string& raw) { echo(s.program, text::to_valid_utf8(raw)); }

void on_error(SidecarState& s, const std::string& error) {
  echo(s.program, error);
  update_entry(s.key, [&](SidecarHealth& h) {
    h.running = false;
    h.message = error;
  });
}

int ms_until(Clock::time_point when) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
}

// Follows one sidecar to its end: output lines, then the termination. The
// leader is reaped only after its group has been killed, so the group id is
// never one that another process could have taken meanwhile.
void monitor_sidecar(std::shared_ptr<SidecarState> s, proc::OutputPump pump) {
  bool exited = false, group_killed = false;
  std::optional<Clock::time_point> drain_until;
  auto kill_group = [&] {
    std::lock_guard lock(s->mutex);
    (void)s->child.signal_group(SIGKILL);
    group_killed = true;
  };
  auto note_exit = [&] {
    exited = true;
    {
      std::lock_guard lock(s->mutex);
      s->exited = true;
    }
    s->ended_changed.notify_all();
  };

  for (;;) {
    std::optional<Clock::time_point> kill_at, group_stop_at;
    const auto now = Clock::now();
    {
      std::lock_guard lock(s->mutex);
      // A sidecar asked to stop alone: once it has (or its time is up),
      // what is left of its group is stopped the usual way.
      if (s->group_stop_at && !s->kill_at && (exited || now >= *s->group_stop_at)) {
        (void)s->child.signal_group(SIGTERM);
        s->kill_at = now + kStopGrace;
      }
      kill_at = s->kill_at;
      group_stop_at = s->group_stop_at;
    }
    if (!group_killed && kill_at && now >= *kill_at) kill_group();
    // A sidecar that ended by itself takes what it left behind with it.
    if (exited && !group_killed && !kill_at) kill_group();
    if (exited && group_killed) {
      if (!drain_until) drain_until = now + kDrainAfterEnd;
      if (pump.drained() || now >= *drain_until) break;
    }

    int timeout = -1;
    if (group_stop_at && !kill_at) timeout = ms_until(*group_stop_at);
    if (kill_at && !group_killed) timeout = ms_until(*kill_at);
    if (drain_until) timeout = ms_until(*drain_until);
    const pollfd wake{s->wake.get(), POLLIN, 0};
    auto ready = pump.wait(exited ? -1 : s->child.pidfd(), std::span(&wake, 1), timeout);
    if (!ready) {
      on_error(*s, ready.error());
      note_exit();
      kill_group();
      continue;
    }
    for (const auto& failure : ready->read_failure)
      if (failure) on_error(*s, *failure);
    if (ready->extra[0] != 0) {
      std::uint64_t value;
      (void)!::read(s->wake.get(), &value, sizeof value);
    }
    if (ready->child_ended) {
      auto state = s->child.try_wait();
      if (!state) {
        on_error(*s, state.error());
        note_exit();
        kill_group();
      } else if (*state) {
        note_exit();
      }
    }
  }
  pump.close();

  Result<proc::ExitStatus> status = fail("");
  {
    std::lock_guard lock(s->mutex);
    status = s->child.reap();
  }
  if (status) {
    std::string text = sidecar_exit_text(status->code, status->signal);
    echo(s->program, text);
    // A signal is the cause of the end whatever the sidecar said last (a
    // "Skipped ..." line of the file before is no reason to stop).
    update_entry(s->key, [&](SidecarHealth& h) {
      h.running = false;
      if (h.message.empty() || status->signal) h.message = text;
    });
  } else {
    on_error(*s, status.error());
  }
  {
    std::lock_guard lock(s->mutex);
    s->ended = true;
  }
  s->ended_changed.notify_all();
}

}  // namespace
}  // namespace detail

std::uint32_t SidecarChild::pid() const { return state_->pid; }
SidecarKey SidecarChild::key() const { return state_->key; }

void SidecarChild::kill() const {
  std::lock_guard lock(state_->mutex);
  if (state_->child.reaped() || state_->kill_at || state_->group_stop_at) return;
  if (state_->own_stop) {
    (void)state_->child.signal(SIGTERM);
    state_->group_stop_at = Clock::now() + *state_->own_stop;
  } else {
    (void)state_->child.signal_group(SIGTERM);
    state_->kill_at = Clock::now() + kStopGrace;
  }
  std::uint64_t one = 1;
  (void)!::write(state_->wake.get(), &one, sizeof one);
}

bool SidecarChild::wait_ended(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->ended_changed.wait_for(lock, limit, [&] { return state_->ended; });
}

bool SidecarChild::wait_exited(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->ended_changed.wait_for(lock, limit, [&] { return state_->exited || state_->ended; });
}

std::optional<std::chrono::milliseconds> SidecarChild::own_stop() const { return state_->own_stop; }

void withhold_reasoner_key_from_children() { ::unsetenv(std::string(kReasonerKeyVariable).c_str()); }

std::string sidecar_exit_text(std::optional<int> code, std::optional<int> signal) {
  auto some = [](std::optional<int> v) { return v ? "Some(" + std::to_string(*v) + ")" : std::string("None"); };
  return "exited (code " + some(code) + ", signal " + some(signal) + ")";
}

Result<SidecarChild> spawn_sidecar(
    const std::filesystem::path& sidecar_dir, std::string_view program, std::vector<std::string> args,
    std::optional<std::string> component, std::optional<std::chrono::milliseconds> own_stop,
    SidecarEnvironment environment
) {
  // Only a plain name of an executable shipped with the application.
  if (program.empty() || program == "." || program == ".." || program.find('/') != std::string_view::npos ||
      program.find('\0') != std::string_view::npos)
    return fail("Unknown sidecar " + std::string(program));
  std::filesystem::path path = sidecar_dir / program;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    return fail("Sidecar " + std::string(program) + " is not installed at " + path.string());

  proc::Command command;
  command.program = path;
  command.args = std::move(args);
  command.withheld = {std::string(kReasonerKeyVariable)};
  command.environment = std::move(environment);
  command.environment.emplace_back("TOVRIN_OWNER_PID", std::to_string(::getpid()));
  command.stdin_mode = proc::Stdio::null;
  command.stdout_mode = proc::Stdio::pipe;
  command.stderr_mode = proc::Stdio::pipe;
  command.own_process_group = true;
  const std::string context = "Could not start sidecar " + std::string(program) + ": ";
  proc::Child started = TRY(with_context(proc::spawn(std::move(command)), context));
  proc::UniqueFd out = started.take_stdout(), err = started.take_stderr();
  proc::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return fail(context + proc::error_text(errno));

  auto state = std::make_shared<detail::SidecarState>(std::move(started));
  // The sinks live in the state, which the monitor holds as long as the pump.
  state->out_lines.emplace(kMaxLine, [s = state.get()](const std::string& line) { detail::on_stdout_line(*s, line); });
  state->err_lines.emplace(kMaxLine, [s = state.get()](const std::string& line) { detail::on_stderr_line(*s, line); });
  auto pump = TRY(with_context(
      proc::OutputPump::attach(std::move(out), *state->out_lines, std::move(err), *state->err_lines), context
  ));
  state->program = std::string(program);
  state->own_stop = own_stop;
  state->key = next_sidecar_key();
  state->pid = static_cast<std::uint32_t>(state->child.pid());
  state->wake = std::move(wake);

  if (component) {
    auto entries = sidecar_health_registry().lock();
    if (!entries) {
      std::fputs("sidecar health lock\n", stderr);
      std::abort();
    }
    (**entries)[state->key] = SidecarHealth{*component, "", true};
  }
  try {
    std::thread(detail::monitor_sidecar, state, std::move(pump)).detach();
  } catch (const std::system_error& e) {
    update_entry(state->key, [&](SidecarHealth& h) {
      h.running = false;
      h.message = e.what();
    });
    return fail(context + e.what());
  }
  return SidecarChild(std::move(state));
}

void kill_runtime_sidecars(std::vector<SidecarChild>& children) {
  std::vector<SidecarChild> taken = std::move(children);
  children.clear();
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) it->kill();
  for (const SidecarChild& child : taken)
    if (const auto own = child.own_stop()) (void)child.wait_exited(*own + kStopGrace);
}

}  // namespace tovrin::runtime
