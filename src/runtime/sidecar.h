#pragma once
// Long-running sidecars. Each is started the one way, spawn_sidecar: in a
// process group of its own, with TOVRIN_OWNER_PID naming the desktop, its
// output followed line by line by a monitor thread that echoes it to the
// desktop's standard error as "[program] line" and keeps its health entry.
//
// Stopping a sidecar signals its whole group (SIGTERM, then SIGKILL two
// seconds later from the monitor) without the caller waiting: killing only
// the sidecar would leave what it started, such as an ffmpeg recording the
// microphone, running.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "common/result.h"
#include "runtime/sidecar_health.h"

namespace tovrin::runtime {

namespace detail {
struct SidecarState;
}
class CaptureHelperProcess;

// A started sidecar. Copies share one child; its monitor owns the reaping.
class SidecarChild {
 public:
  std::uint32_t pid() const;
  SidecarKey key() const;

  // SIGTERM to the group now and SIGKILL to the group two seconds later;
  // returns at once. Does nothing once the sidecar has been reaped.
  void kill() const;

  // Waits up to `limit` for the monitor to have recorded the sidecar's end.
  bool wait_ended(std::chrono::milliseconds limit) const;

 private:
  friend Result<SidecarChild> spawn_sidecar(const std::filesystem::path&, std::string_view,
                                            std::vector<std::string>,
                                            std::optional<std::string>);
  explicit SidecarChild(std::shared_ptr<detail::SidecarState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::SidecarState> state_;
};

// Starts the sidecar `program` from `sidecar_dir` (the application's
// executables, beside the desktop's) with `args`. With a component label a
// running health entry is inserted; without one (the event bridge) the
// output is echoed but never listed.
Result<SidecarChild> spawn_sidecar(const std::filesystem::path& sidecar_dir,
                                   std::string_view program, std::vector<std::string> args,
                                   std::optional<std::string> component = std::nullopt);

// "exited (code Some(1), signal None)".
std::string sidecar_exit_text(std::optional<int> code, std::optional<int> signal);

// Empties the list and stops every child in it, the last started first;
// does not wait.
void kill_runtime_sidecars(std::vector<SidecarChild>& children);

// What the runtime's capture helper is known by while it runs.
struct CaptureHelperHandle {
  std::filesystem::path control_dir;
  std::uint32_t pid = 0;
  SidecarKey key = 0;  // its health entry
  // Our child: liveness and signals go through it, never through the
  // number the helper wrote.
  std::shared_ptr<CaptureHelperProcess> process;
};

// The live-session runtime's children, under the "runtime process lock".
// Whoever also takes the sidecar health lock takes this one first.
struct RuntimeProcessSet {
  std::vector<SidecarChild> children;  // in start order
  std::vector<std::string> names;      // component labels, in start order
  std::optional<CaptureHelperHandle> capture;
};
using RuntimeProcesses = Guarded<RuntimeProcessSet>;

// The event bridge started at set-up.
using BridgeProcess = Guarded<std::optional<SidecarChild>>;

}  // namespace tovrin::runtime
