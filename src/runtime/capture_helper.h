#pragma once
// The audio capture helper of a live session. It is started as our own child
// (in a process group of its own, standard streams on the null device) and
// is driven through four files in the capture control directory:
// capture.pid, capture.ready and capture.error it writes, capture.stop we
// write to ask it to stop. No signal ever goes to a number read from a file:
// capture.pid must name the child we started, and liveness and signals go
// through its pidfd and group.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/proc.h"
#include "common/result.h"
#include "runtime/sidecar.h"

namespace tovrin::runtime {

inline constexpr std::string_view kCaptureHelperProgram = "tovrin-capture";
inline constexpr std::string_view kCaptureComponent = "macOS source-separated capture";

// The handshake's bounds: attempts `interval` apart.
struct CaptureTiming {
  std::chrono::milliseconds interval{100};
  int pid_attempts = 40;                       // for capture.pid
  int ready_attempts = 300;                    // for capture.ready
  int stop_attempts = 20;                      // after capture.stop, before SIGTERM
  std::chrono::milliseconds kill_grace{2000};  // from SIGTERM to SIGKILL
};

// The helper child and the thread that watches it: it reaps the child, marks
// the health entry with "exited with {status}", and sends SIGKILL to the
// group once the grace after a SIGTERM has passed.
class CaptureHelperProcess {
 public:
  ~CaptureHelperProcess();
  std::uint32_t pid() const { return pid_; }
  bool alive() const;
  // SIGTERM to the group now and SIGKILL `grace` later, from the watch
  // thread; returns at once.
  void terminate(std::chrono::milliseconds grace);
  // Waits at most `limit` for the child to have ended.
  bool wait_ended(std::chrono::milliseconds limit) const;
  // "exited with exit status: 0"; empty while it runs.
  std::string exit_text() const;

  struct State;

 private:
  friend void watch_capture_launcher(std::shared_ptr<CaptureHelperProcess>, SidecarKey);
  friend Result<std::shared_ptr<CaptureHelperProcess>> start_capture_process(proc::Command);
  std::uint32_t pid_ = 0;
  std::shared_ptr<State> state_;
};

// The helper program in the folder of the application's executables, or
// "Signed Tovrin Capture helper is missing: {path}".
Result<std::filesystem::path> capture_helper_install(const std::filesystem::path& sidecar_dir);

// Starts the helper with the segments folder, the control folder and the
// desktop's process id, waits for its process id and then for readiness,
// and on success records the handle in `processes` (locked by the caller).
Status capture_helper_launch(
    const std::filesystem::path& helper, const std::filesystem::path& segments_dir,
    const std::filesystem::path& control_dir, RuntimeProcessSet& processes, const CaptureTiming& timing = {}
);

// Follows the helper to its end on a thread of its own.
void watch_capture_launcher(std::shared_ptr<CaptureHelperProcess> process, SidecarKey key);

bool process_is_alive(const CaptureHelperHandle& handle);

// Takes the handle out and stops the helper: the stop file, up to
// `stop_attempts` checks, then SIGTERM to its group and SIGKILL later
// without waiting. The health entry is left to the caller.
void stop_capture_helper(std::optional<CaptureHelperHandle>& handle, const CaptureTiming& timing = {});

// Brings the helper's health entry up to date from its files and its life;
// drops the handle once the helper has ended.
Status refresh_capture_helper_health(RuntimeProcessSet& processes);

}  // namespace tovrin::runtime
