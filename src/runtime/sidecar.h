#pragma once
// Long-running sidecars. Each is started the one way, spawn_sidecar: in a
// process group of its own, with TOVRIN_OWNER_PID naming the desktop, its
// output followed line by line by a monitor thread that echoes it to the
// desktop's standard error as "[program] line" and keeps its health entry.
//
// Stopping a sidecar signals its whole group (SIGTERM, then SIGKILL two
// seconds later from the monitor) without the caller waiting: killing only
// the sidecar would leave what it started, such as an ffmpeg recording the
// microphone, running. A sidecar that stops its own children (the FFmpeg
// adapter finishes its recorders' files) is asked alone first and given the
// time its own stop takes; only then is the rest of its group signalled. A
// SIGTERM from the group as well would reach each recorder twice, and
// ffmpeg takes a second signal as "exit now", leaving its file's header
// unwritten.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/guarded.h"
#include "common/result.h"
#include "runtime/sidecar_health.h"

namespace tovrin::runtime {

namespace detail {
struct SidecarState;
}
class CaptureHelperProcess;

// Variables set in one sidecar's environment only, on top of the desktop's:
// a secret handed over this way is never on a command line (which every
// local user can read) nor in the desktop's own environment, which every
// other child inherits.
using SidecarEnvironment = std::vector<std::pair<std::string, std::string>>;

// The variable that carries the OpenAI-compatible engine's key into the
// reasoner, named to it by --api-key-env. The user's own environment may
// set it too: no sidecar inherits it from the desktop, so the reasoner holds
// only the key the desktop gives it and no other sidecar holds any.
inline constexpr std::string_view kReasonerKeyVariable = "TOVRIN_REASONER_API_KEY";

// Drops kReasonerKeyVariable from the desktop's own environment, so nothing
// it starts in any way (a browser, a one-shot client, the window's own
// helpers) inherits the user's key. Called first thing, before any thread.
void withhold_reasoner_key_from_children();

// A started sidecar. Copies share one child; its monitor owns the reaping.
class SidecarChild {
 public:
  std::uint32_t pid() const;
  SidecarKey key() const;

  // SIGTERM to the group now and SIGKILL to the group two seconds later;
  // returns at once. Does nothing once the sidecar has been reaped. A
  // sidecar started with its own stop gets SIGTERM alone; its group gets
  // SIGTERM once it has ended or its stop time has passed, and SIGKILL two
  // seconds after that.
  void kill() const;

  // Waits up to `limit` for the monitor to have recorded the sidecar's end.
  bool wait_ended(std::chrono::milliseconds limit) const;
  // Waits up to `limit` for the sidecar itself (not its group) to have
  // ended.
  bool wait_exited(std::chrono::milliseconds limit) const;
  // The time the sidecar's own stop takes, when it was started with one.
  std::optional<std::chrono::milliseconds> own_stop() const;

 private:
  friend Result<SidecarChild> spawn_sidecar(
      const std::filesystem::path&, std::string_view, std::vector<std::string>, std::optional<std::string>,
      std::optional<std::chrono::milliseconds>, SidecarEnvironment
  );
  explicit SidecarChild(std::shared_ptr<detail::SidecarState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::SidecarState> state_;
};

// Starts the sidecar `program` from `sidecar_dir` (the application's
// executables, beside the desktop's) with `args`. With a component label a
// running health entry is inserted; without one (the event bridge) the
// output is echoed but never listed. `own_stop`: the sidecar stops its own
// children on SIGTERM within this time (see kill()). `environment`: set
// for this sidecar alone (SidecarEnvironment).
Result<SidecarChild> spawn_sidecar(
    const std::filesystem::path& sidecar_dir, std::string_view program, std::vector<std::string> args,
    std::optional<std::string> component = std::nullopt,
    std::optional<std::chrono::milliseconds> own_stop = std::nullopt, SidecarEnvironment environment = {}
);

// "exited (code Some(1), signal None)".
std::string sidecar_exit_text(std::optional<int> code, std::optional<int> signal);

// Empties the list and stops every child in it, the last started first.
// Waits only for those that stop their own children, so their last files
// are finished when it returns.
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
  // The transcriber among the children: stopped only once the capture has,
  // so it still takes the segments the capture finished last.
  std::optional<std::uint32_t> transcriber_pid;
  // The speech model it runs, which may not be removed meanwhile.
  std::string transcriber_model;
  // The running session's segments folder.
  std::filesystem::path segments_dir;
  // The bridge session it publishes to.
  std::string session_id;
  // The interview that session serves; "" without one.
  std::string interview_id;
  std::vector<std::string> names;  // component labels, in start order
  std::optional<CaptureHelperHandle> capture;
};
using RuntimeProcesses = Guarded<RuntimeProcessSet>;

// The event bridge started at set-up.
using BridgeProcess = Guarded<std::optional<SidecarChild>>;

}  // namespace tovrin::runtime
