#include "runtime/capture_helper.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "common/private_files.h"
#include "common/text.h"

namespace tovrin::runtime {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPidFile = "capture.pid";
constexpr std::string_view kReadyFile = "capture.ready";
constexpr std::string_view kErrorFile = "capture.error";
constexpr std::string_view kStopFile = "capture.stop";
constexpr std::string_view kWaiting = "Waiting for macOS permissions and audio";
constexpr std::string_view kReady = "Audio capture ready";
// How long a status refresh waits for the watch thread to have recorded the
// end of a helper whose pidfd already says it ended.
constexpr auto kEndRecorded = 5000ms;

std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text::to_valid_utf8(bytes.str());
}

bool is_regular(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

// Decimal, an optional leading "+", fitting 32 bits unsigned.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <typename F>
void update_entry(SidecarKey key, F&& change) {
  auto entries = sidecar_health_registry().lock();
  if (!entries) return;
  auto it = (*entries)->find(key);
  if (it != (*entries)->end()) change(it->second);
}

void remove_entry(SidecarKey key) {
  if (auto entries = sidecar_health_registry().lock()) (*entries)->erase(key);
}

void write_stop_file(const fs::path& control_dir) {
  (void)write_private_file_atomically(control_dir / kStopFile, "stop");
}

}  // namespace

struct CaptureHelperProcess::State {
  explicit State(proc::Child c) : child(std::move(c)) {}
  mutable std::mutex mutex;  // guards the child's signalling and reaping, and below
  proc::Child child;
  proc::UniqueFd wake;  // eventfd: a SIGKILL time was set
  std::optional<Clock::time_point> kill_at;
  bool ended = false;
  std::string exit_text;
  mutable std::condition_variable ended_changed;
};

CaptureHelperProcess::~CaptureHelperProcess() = default;

bool CaptureHelperProcess::alive() const {
  std::lock_guard lock(state_->mutex);
  if (state_->ended) return false;
  pollfd ended{state_->child.pidfd(), POLLIN, 0};
  return ::poll(&ended, 1, 0) == 0;
}

void CaptureHelperProcess::terminate(std::chrono::milliseconds grace) {
  std::lock_guard lock(state_->mutex);
  if (state_->ended || state_->kill_at) return;
  (void)state_->child.signal_group(SIGTERM);
  state_->kill_at = Clock::now() + grace;
  std::uint64_t one = 1;
  (void)!::write(state_->wake.get(), &one, sizeof one);
}

bool CaptureHelperProcess::wait_ended(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->ended_changed.wait_for(lock, limit, [&] { return state_->ended; });
}

std::string CaptureHelperProcess::exit_text() const {
  std::lock_guard lock(state_->mutex);
  return state_->exit_text;
}

Result<std::shared_ptr<CaptureHelperProcess>> start_capture_process(proc::Command command) {
  proc::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return fail(proc::error_text(errno));
  proc::Child child = TRY(proc::spawn(std::move(command)));
  auto process = std::make_shared<CaptureHelperProcess>();
  process->pid_ = static_cast<std::uint32_t>(child.pid());
  process->state_ = std::make_shared<CaptureHelperProcess::State>(std::move(child));
  process->state_->wake = std::move(wake);
  return process;
}

void watch_capture_launcher(std::shared_ptr<CaptureHelperProcess> process, SidecarKey key) {
  std::shared_ptr<CaptureHelperProcess::State> s = process->state_;
  auto watch = [s, key] {
    for (;;) {
      int timeout = -1;
      {
        std::lock_guard lock(s->mutex);
        if (s->kill_at) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(*s->kill_at - Clock::now()).count();
          if (left <= 0) {
            (void)s->child.signal_group(SIGKILL);
          } else {
            timeout = static_cast<int>(std::min<std::int64_t>(left, 60'000));
          }
        }
      }
      pollfd fds[2] = {{s->child.pidfd(), POLLIN, 0}, {s->wake.get(), POLLIN, 0}};
      int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno != EINTR) break;
      if (n > 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t value;
        (void)!::read(s->wake.get(), &value, sizeof value);
      }
      if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) break;
    }
    std::string text;
    {
      std::lock_guard lock(s->mutex);
      // The leader has ended but is not yet reaped, so its group id is still
      // ours: whatever it left behind goes with it.
      (void)s->child.signal_group(SIGKILL);
      auto status = s->child.reap();
      text = status ? "exited with " + status->to_string() : "wait failed: " + status.error();
      s->exit_text = text;
      s->ended = true;
    }
    s->ended_changed.notify_all();
    update_entry(key, [&](SidecarHealth& h) {
      h.running = false;
      h.message = text;
    });
  };
  try {
    std::thread(std::move(watch)).detach();
  } catch (const std::system_error&) {
    // Without a watch thread the child is still killed and reaped when the
    // last holder lets go of it.
  }
}

bool process_is_alive(const CaptureHelperHandle& handle) { return handle.process && handle.process->alive(); }

Result<fs::path> capture_helper_install(const fs::path& sidecar_dir) {
  fs::path helper = sidecar_dir / kCaptureHelperProgram;
  if (!is_regular(helper)) return fail("Signed Tovrin Capture helper is missing: " + helper.string());
  return helper;
}

Status capture_helper_launch(
    const fs::path& helper, const fs::path& segments_dir, const fs::path& control_dir, RuntimeProcessSet& processes,
    const CaptureTiming& timing
) {
  TRY(create_private_directories(control_dir));
  for (std::string_view name : {kPidFile, kReadyFile, kErrorFile, kStopFile}) {
    std::error_code ec;
    fs::remove(control_dir / name, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail("Could not reset capture state: " + ec.message());
  }

  proc::Command command;
  command.program = helper;
  command.args = {
      text::to_valid_utf8(segments_dir.string()), text::to_valid_utf8(control_dir.string()),
      std::to_string(::getpid())};
  command.stdin_mode = proc::Stdio::null;
  command.stdout_mode = proc::Stdio::null;
  command.stderr_mode = proc::Stdio::null;
  command.own_process_group = true;
  auto started = start_capture_process(std::move(command));
  if (!started) return fail("Could not launch Tovrin Capture: " + started.error());
  std::shared_ptr<CaptureHelperProcess> process = std::move(*started);
  const SidecarKey key = next_sidecar_key();
  watch_capture_launcher(process, key);
  auto give_up = [&] { process->terminate(timing.kill_grace); };
  auto error_text = [&]() -> std::optional<std::string> {
    auto text = read_text(control_dir / kErrorFile);
    if (!text) return std::nullopt;
    return "Tovrin Capture: " + std::string(text::trim(*text));
  };

  bool started_up = false;
  for (int attempt = 0; attempt < timing.pid_attempts && !started_up; ++attempt) {
    if (auto error = error_text()) {
      give_up();
      return fail(*error);
    }
    if (auto text = read_text(control_dir / kPidFile)) {
      auto pid = parse_pid(text::trim(*text));
      if (!pid || *pid != process->pid()) {
        give_up();
        return fail("Tovrin Capture returned an invalid process id");
      }
      if (process->alive()) {
        started_up = true;
        break;
      }
    }
    std::this_thread::sleep_for(timing.interval);
  }
  if (!started_up) {
    give_up();
    return fail("Tovrin Capture did not start through macOS LaunchServices");
  }

  {
    auto entries = sidecar_health_registry().lock();
    if (!entries) {
      give_up();
      return fail("sidecar health lock failed");
    }
    (**entries)[key] = SidecarHealth{std::string(kCaptureComponent), std::string(kWaiting), true};
  }
  for (int attempt = 0; attempt < timing.ready_attempts; ++attempt) {
    if (is_regular(control_dir / kReadyFile)) {
      update_entry(key, [](SidecarHealth& h) { h.message = kReady; });
      processes.capture = CaptureHelperHandle{control_dir, process->pid(), key, process};
      return {};
    }
    if (auto error = error_text()) {
      remove_entry(key);
      give_up();
      return fail(*error);
    }
    if (!process->alive()) {
      remove_entry(key);
      give_up();
      return fail("Tovrin Capture stopped before audio became ready");
    }
    std::this_thread::sleep_for(timing.interval);
  }
  write_stop_file(control_dir);
  give_up();
  remove_entry(key);
  return fail("Tovrin Capture did not become ready within 30 seconds; no runtime was left running");
}

void stop_capture_helper(std::optional<CaptureHelperHandle>& handle, const CaptureTiming& timing) {
  std::optional<CaptureHelperHandle> taken = std::exchange(handle, std::nullopt);
  if (!taken || !taken->process) return;
  write_stop_file(taken->control_dir);
  if (taken->process->wait_ended(timing.interval * timing.stop_attempts)) return;
  taken->process->terminate(timing.kill_grace);
}

Status refresh_capture_helper_health(RuntimeProcessSet& processes) {
  if (!processes.capture) return {};
  CaptureHelperHandle& handle = *processes.capture;
  const bool alive = process_is_alive(handle);
  const auto error = read_text(handle.control_dir / kErrorFile);
  const bool ready = is_regular(handle.control_dir / kReadyFile);
  std::string ended_text;
  if (!alive && handle.process) {
    handle.process->wait_ended(kEndRecorded);
    ended_text = handle.process->exit_text();
  }
  {
    auto entries = sidecar_health_registry().lock();
    if (!entries) return fail("sidecar health lock failed");
    auto it = (*entries)->find(handle.key);
    if (it != (*entries)->end()) {
      SidecarHealth& h = it->second;
      if (error) {
        h.running = false;
        h.message = *error;
      } else if (alive) {
        h.running = true;
        h.message = ready ? kReady : kWaiting;
      } else {
        // A helper that died without saying why shows how it ended, not
        // the readiness it once had.
        h.running = false;
        h.message = ended_text;
      }
    }
  }
  if (!alive) processes.capture.reset();
  return {};
}

}  // namespace tovrin::runtime
