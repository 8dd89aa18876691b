#include "common/bounded_worker.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/failure_guard.h"
#include "common/log.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "tovrin::worker";
constexpr std::size_t kReadChunk = 16'384;
constexpr std::size_t kInitialBuffer = std::min<std::size_t>(kWorkerOutputCap, 65'536);
constexpr std::size_t kWriteChunk = 65'536;
constexpr auto kTermGrace = 250ms;

// Keeps the first 2 MiB of one output stream and reads on past the cap, so the
// child never stalls on a full pipe.
struct Collector {
  proc::UniqueFd fd;
  std::string bytes;
  bool truncated = false;

  Status read_once() {
    char chunk[kReadChunk];
    for (;;) {
      ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n > 0) {
        std::size_t room = kWorkerOutputCap - bytes.size();
        std::size_t take = std::min(room, static_cast<std::size_t>(n));
        bytes.append(chunk, take);
        if (take < static_cast<std::size_t>(n)) truncated = true;
        return {};
      }
      if (n == 0) {
        fd.reset();
        return {};
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return {};
      int saved = errno;
      fd.reset();
      return fail("Could not drain worker output: " + proc::error_text(saved));
    }
  }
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

int poll_timeout_ms(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

}  // namespace

Result<WorkerOutput> run_bounded_worker(proc::Command command, unsigned timeout_seconds,
                                        std::string_view label,
                                        std::optional<std::string_view> input) {
  const std::string name(label);
  if (input && input->size() > kWorkerInputCap)
    return fail(name + " input exceeded the 2 MiB safety limit");
  log::info(kLogTarget,
            "starting " + name + " with timeout=" + std::to_string(timeout_seconds) + "s");

  command.own_process_group = true;
  command.stdin_mode = input ? proc::Stdio::pipe : proc::Stdio::null;
  command.stdout_mode = proc::Stdio::pipe;
  command.stderr_mode = proc::Stdio::pipe;
  proc::Child child = TRY(with_context(proc::spawn(std::move(command)), "Could not start " + name + ": "));
  // However the run ends early, the child's whole group is stopped first.
  FailureGuard stop_child([&] { child.terminate(kTermGrace); });

  Collector out{child.take_stdout(), {}, false};
  Collector err{child.take_stderr(), {}, false};
  if (!out.fd) return fail("Could not capture " + name + " stdout");
  if (!err.fd) return fail("Could not capture " + name + " stderr");
  out.bytes.reserve(kInitialBuffer);
  err.bytes.reserve(kInitialBuffer);

  proc::UniqueFd in;
  std::string_view pending;
  if (input) {
    in = child.take_stdin();
    if (!in) return fail("Could not open " + name + " input");
    pending = *input;
    if (pending.empty()) in.reset();
  }
  for (int fd : {out.fd.get(), err.fd.get(), in.get()}) {
    if (fd >= 0) TRY(with_context(proc::set_nonblocking(fd), "Could not start " + name + ": "));
  }

  // One deadline covers the input, the wait and the collection: a child that
  // never reads its input, or leaves something holding its output open,
  // cannot hold the caller past it.
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(timeout_seconds);
  bool exited = false;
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
        // Whatever the child left behind in its group dies now and releases
        // the pipes; the unreaped child keeps the group id ours.
        (void)child.signal_group(SIGKILL);
      }
    }
    if (exited && !out.fd && !err.fd && !in) break;
    if (Clock::now() >= deadline) {
      log::warn(kLogTarget, "stopped timed-out " + name + " after " +
                                std::to_string(timeout_seconds) + "s");
      return fail(name + " exceeded " + std::to_string(timeout_seconds) +
                  " seconds and was stopped safely");
    }

    pollfd fds[4];
    nfds_t count = 0;
    int out_at = -1, err_at = -1, in_at = -1;
    if (out.fd) out_at = static_cast<int>(count), fds[count++] = {out.fd.get(), POLLIN, 0};
    if (err.fd) err_at = static_cast<int>(count), fds[count++] = {err.fd.get(), POLLIN, 0};
    if (in) in_at = static_cast<int>(count), fds[count++] = {in.get(), POLLOUT, 0};
    const int pid_at = exited ? -1 : static_cast<int>(count);
    if (!exited) fds[count++] = {child.pidfd(), POLLIN, 0};
    int ready = ::poll(fds, count, poll_timeout_ms(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(status_context + proc::error_text(errno));
    }

    auto collect = [&](Collector& c, int at, std::string_view stream) -> Status {
      if (at < 0 || fds[at].revents == 0) return {};
      return with_context(c.read_once(), "Could not collect " + name + " " + std::string(stream) + ": ");
    };
    if (pid_at >= 0 && fds[pid_at].revents != 0) ask_status = true;
    TRY(collect(out, out_at, "stdout"));
    TRY(collect(err, err_at, "stderr"));
    if (in_at >= 0 && fds[in_at].revents != 0)
      TRY(with_context(write_piece(in, pending), "Could not write " + name + " input: "));
  }

  stop_child.dismiss();
  auto status = TRY(with_context(child.reap(), status_context));
  if (out.truncated || err.truncated) return fail(name + " output exceeded the 2 MiB safety limit");
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  log::info(kLogTarget, "finished " + name + " status=" + status.to_string() +
                            " elapsed_ms=" + std::to_string(elapsed));
  return WorkerOutput{status, std::move(out.bytes), std::move(err.bytes)};
}

}  // namespace tovrin
