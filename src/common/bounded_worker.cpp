#include "common/bounded_worker.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/failure_guard.h"
#include "common/log.h"
#include "common/output_pump.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "tovrin::worker";
constexpr std::size_t kInitialBuffer = 65'536;
constexpr std::size_t kWriteChunk = 65'536;
constexpr auto kTermGrace = 250ms;
// How often a watched run asks its caller whether to go on.
constexpr auto kWatchCheck = 250ms;
// How long the exit waits for the runs it stopped: each needs the grace and
// a reap, so this is only reached by a run stuck outside the runner's loop.
constexpr auto kStopAllWait = 5s;
// How the reaper says the child could not be started (exit status 127).
constexpr std::string_view kReaperCannotRun = "tovrin-reaper: cannot run ";
constexpr int kReaperCannotRunStatus = 127;

std::string closing_message(const std::string& name) {
  return name + " was stopped because the application is closing";
}

// The runs in flight, each reachable through its wake-up event, and whether
// the application is closing. Never destroyed: worker threads may still
// leave a run while static objects are torn down.
struct Registry {
  std::mutex mutex;
  std::condition_variable emptied;
  std::set<int> wake_fds;
  bool closing = false;
  std::optional<std::filesystem::path> reaper;
};

Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

// One run's place in the registry, from before its child starts until after
// its child is reaped (declare it before anything that stops the child).
class InFlight {
 public:
  InFlight() {
    Registry& r = registry();
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
      error_ = proc::error_text(errno);
      return;
    }
    std::lock_guard lock(r.mutex);
    if (r.closing) {
      ::close(fd);
      closing_ = true;
      return;
    }
    fd_ = fd;
    r.wake_fds.insert(fd_);
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight() {
    if (fd_ < 0) return;
    Registry& r = registry();
    {
      std::lock_guard lock(r.mutex);
      r.wake_fds.erase(fd_);
      if (r.wake_fds.empty()) r.emptied.notify_all();
    }
    ::close(fd_);
  }

  int fd() const { return fd_; }
  bool closing() const { return closing_; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  bool closing_ = false;
  std::string error_;
};

// Writes one piece of input; the child sees end of file after the last.
Status write_piece(proc::UniqueFd& fd, std::string_view& rest) {
  auto written = proc::write_some(fd.get(), rest.substr(0, kWriteChunk));
  if (!written) return fail(written.error());
  if (*written == 0) return {};
  rest.remove_prefix(*written);
  if (rest.empty()) fd.reset();
  return {};
}

// Keeps standard output as usual and hands each piece to the watcher too.
class WatchedOutput final : public proc::OutputSink {
 public:
  WatchedOutput(proc::CappedOutput& kept, const std::function<void(std::string_view)>& watcher)
      : kept_(kept), watcher_(watcher) {}
  void data(std::string_view chunk) override {
    kept_.data(chunk);
    if (watcher_ && !chunk.empty()) watcher_(chunk);
  }
  void end() override { kept_.end(); }

 private:
  proc::CappedOutput& kept_;
  const std::function<void(std::string_view)>& watcher_;
};

int poll_timeout_ms(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

}  // namespace

bool use_bounded_worker_reaper(const std::filesystem::path& dir) {
  std::filesystem::path reaper = dir / kReaperProgram;
  std::error_code error;
  if (!std::filesystem::is_regular_file(reaper, error) || ::access(reaper.c_str(), X_OK) != 0) {
    log::info(kLogTarget, "no " + std::string(kReaperProgram) + " in " + dir.string() + ": runs end their group only");
    return false;
  }
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.reaper = std::move(reaper);
  return true;
}

bool start_below_bounded_worker_reaper(proc::Command& command) {
  std::optional<std::filesystem::path> reaper;
  {
    std::lock_guard lock(registry().mutex);
    reaper = registry().reaper;
  }
  if (!reaper) return false;
  command.args.insert(command.args.begin(), command.program.string());
  command.program = std::move(*reaper);
  return true;
}

void stop_all_bounded_workers() {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  r.closing = true;
  for (int fd : r.wake_fds) {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
  r.emptied.wait_for(lock, kStopAllWait, [&r] { return r.wake_fds.empty(); });
}

Result<WorkerOutput> run_bounded_worker(
    proc::Command command, unsigned timeout_seconds, std::string_view label, std::optional<std::string_view> input,
    const WorkerOutputLimit& limit, const WorkerWatch& watch
) {
  const std::string name(label);
  if (input && input->size() > kWorkerInputCap) return fail(name + " input exceeded the 2 MiB safety limit");
  const InFlight in_flight;
  if (in_flight.closing()) return fail(closing_message(name));
  if (in_flight.fd() < 0) return fail("Could not start " + name + ": " + in_flight.error());
  log::info(kLogTarget, "starting " + name + " with timeout=" + std::to_string(timeout_seconds) + "s");

  const bool reaper = start_below_bounded_worker_reaper(command);
  const auto term_grace = reaper ? kTermGrace + kWorkerReaperMargin : kTermGrace;
  command.own_process_group = true;
  command.stdin_mode = input ? proc::Stdio::pipe : proc::Stdio::null;
  command.stdout_mode = proc::Stdio::pipe;
  command.stderr_mode = proc::Stdio::pipe;
  proc::Child child = TRY(with_context(proc::spawn(std::move(command)), "Could not start " + name + ": "));
  // However the run ends early, the child's whole group is stopped first.
  FailureGuard stop_child([&] { child.terminate(term_grace); });

  proc::CappedOutput out(limit.stdout_cap), err(kWorkerOutputCap);
  out.bytes.reserve(std::min(limit.stdout_cap, kInitialBuffer));
  err.bytes.reserve(std::min(kWorkerOutputCap, kInitialBuffer));
  proc::UniqueFd out_pipe = child.take_stdout(), err_pipe = child.take_stderr();
  if (!out_pipe) return fail("Could not capture " + name + " stdout");
  if (!err_pipe) return fail("Could not capture " + name + " stderr");

  proc::UniqueFd in;
  std::string_view pending;
  if (input) {
    in = child.take_stdin();
    if (!in) return fail("Could not open " + name + " input");
    pending = *input;
    if (pending.empty()) in.reset();
  }
  const std::string start_context = "Could not start " + name + ": ";
  WatchedOutput watched_out(out, watch.stdout_data);
  auto pump = TRY(
      with_context(proc::OutputPump::attach(std::move(out_pipe), watched_out, std::move(err_pipe), err), start_context)
  );
  if (in) TRY(with_context(proc::set_nonblocking(in.get()), start_context));

  // One deadline covers the input, the wait and the collection: a child that
  // never reads its input, or leaves something holding its output open,
  // cannot hold the caller past it.
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(timeout_seconds);
  bool exited = false;
  // Once the child has exited: how long its output is still read.
  Clock::time_point exited_grace_end = Clock::time_point::max();
  // The status is asked for once before the first wait and then only when
  // the pidfd says the child ended: the query is a system call, and a child
  // streaming output would otherwise pay for one per chunk.
  bool ask_status = true;
  const std::string status_context = "Could not read " + name + " status: ";

  for (;;) {
    if (!exited && ask_status) {
      ask_status = false;
      if (TRY(with_context(child.try_wait(), status_context))) {
        exited = true;
        exited_grace_end = Clock::now() + kWorkerExitedGrace;
        // Whatever the child left behind in its group dies now and releases
        // the pipes; the unreaped child keeps the group id ours.
        (void)child.signal_group(SIGKILL);
      }
    }
    if (exited && pump.drained() && !in) break;
    if (exited && Clock::now() >= exited_grace_end) {
      // A process outside the group (started with setsid) holds the output;
      // the child's own output was in the pipe when it exited.
      log::info(kLogTarget, "stopped reading " + name + ": its child exited and something else holds its output");
      pump.close();
      in.reset();
      break;
    }
    if (watch.keep_going && !watch.keep_going()) {
      log::info(kLogTarget, "stopped " + name + " at its caller's request");
      return fail(name + " was stopped");
    }
    if (Clock::now() >= deadline) {
      log::warn(kLogTarget, "stopped timed-out " + name + " after " + std::to_string(timeout_seconds) + "s");
      return fail(name + " exceeded " + std::to_string(timeout_seconds) + " seconds and was stopped safely");
    }

    // The exit's wake-up first, then the input pipe when it is still open.
    std::vector<pollfd> extra = {{in_flight.fd(), POLLIN, 0}};
    if (in) extra.push_back({in.get(), POLLOUT, 0});
    // A watched run wakes up often enough to ask its caller.
    auto until = watch.keep_going ? std::min(deadline, Clock::now() + kWatchCheck) : deadline;
    until = std::min(until, exited_grace_end);
    auto ready =
        TRY(with_context(pump.wait(exited ? -1 : child.pidfd(), extra, poll_timeout_ms(until)), status_context));
    if (ready.extra[0] != 0) {
      log::warn(kLogTarget, "stopped " + name + " because the application is closing");
      return fail(closing_message(name));
    }
    if (ready.child_ended) ask_status = true;
    for (auto [stream, stream_name] :
         {std::pair{proc::OutputPump::out, "stdout"}, std::pair{proc::OutputPump::err, "stderr"}}) {
      if (ready.read_failure[stream])
        return fail(
            "Could not collect " + name + " " + stream_name +
            ": Could not drain worker output: " + *ready.read_failure[stream]
        );
    }
    if (in && ready.extra[1] != 0) TRY(with_context(write_piece(in, pending), "Could not write " + name + " input: "));
  }

  stop_child.dismiss();
  auto status = TRY(with_context(child.reap(), status_context));
  if (reaper && status.code == kReaperCannotRunStatus && err.bytes.starts_with(kReaperCannotRun)) {
    // "tovrin-reaper: cannot run {program}: {error}", read as a failed start.
    const std::string_view said = std::string_view(err.bytes).substr(0, err.bytes.find('\n'));
    const std::size_t colon = said.rfind(": ");
    return fail("Could not start " + name + ": " + std::string(said.substr(colon + 2)));
  }
  if (out.truncated && !limit.stdout_message.empty()) return fail(limit.stdout_message);
  if (out.truncated || err.truncated) return fail(name + " output exceeded the 2 MiB safety limit");
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  log::info(
      kLogTarget, "finished " + name + " status=" + status.to_string() + " elapsed_ms=" + std::to_string(elapsed)
  );
  return WorkerOutput{status, std::move(out.bytes), std::move(err.bytes)};
}

}  // namespace tovrin
