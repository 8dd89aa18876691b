#pragma once
// The live-session runtime: the set of local programs that serve one
// interview (transcriber, one capture source, the answer reasoner and, when
// allowed, the browser-control worker), started, stopped and reported on
// as one.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/identity.h"
#include "common/json/decode.h"
#include "common/result.h"
#include "runtime/capture_helper.h"
#include "runtime/recordings.h"
#include "runtime/runtime_config.h"
#include "runtime/sidecar.h"

namespace tovrin::runtime {

inline constexpr std::string_view kRuntimeBridgeUrl = identity::kBridgeAddress;

struct RuntimeStatus {
  bool running = false;
  std::vector<std::string> components;
  std::vector<std::string> failures;
  // The bridge session the running set publishes to; null when nothing runs.
  // A page that reloads during a session finds its way back to it by this.
  std::optional<std::string> session_id;
  // Said by a start: what of the candidate context could not be used (a
  // resume that could not be read), so the session is not started on a
  // context the person believes complete. Absent when there is nothing to say.
  std::optional<std::vector<std::string>> context_notes{};
  // The interview the running session serves, as its start named it; null
  // without one. A reloaded page opens that room again, with its context
  // switch, and takes up its record.
  std::optional<std::string> interview_id;
};
const json::StructSpec<RuntimeStatus>& json_struct(json::Tag<RuntimeStatus>);

// What the runtime needs of the application; tests point it elsewhere.
struct RuntimeHost {
  std::function<Result<std::filesystem::path>()> data_dir;  // the application data directory
  std::filesystem::path sidecar_dir;                        // the programs beside the desktop
  CaptureTiming capture_timing = {};
  // How long a start waits before answering, so a sidecar that fails at
  // once is reported in the answer; it ends early once every child ended.
  std::chrono::milliseconds settle{850};
  // The endpoint the browser-control worker is sent to for the `cdpUrl`
  // (the managed browser's reach_browser); unset passes the address as it is.
  std::function<Result<std::string>(std::string_view cdp_url)> reach_browser = nullptr;
};

// The candidate's context in the session folder, named to the reasoner by
// --candidate-context-file.
inline constexpr std::string_view kCandidateContextFile = "candidate-context.txt";

// What the desktop gathered for the session from the workspace.
struct ReasonerInputs {
  // The stored key of the connector the OpenAI-compatible engine points at;
  // it reaches the reasoner only through its environment (kReasonerKeyVariable).
  std::optional<std::string> api_key{};
  // Written owner-only into the session folder; nothing when empty. The
  // reasoner removes it once read, the runtime when the session stops or
  // its start fails.
  std::string candidate_context{};
  // What the start says of the context (RuntimeStatus::context_notes).
  std::vector<std::string> context_notes{};
  // The interview whose room started the session; "" without one. Kept
  // with the running set and answered in its status.
  std::string interview_id{};
  // The live setting's wait for an OpenAI-compatible engine's first words.
  std::optional<int> first_words_seconds{};
};

// Validates, stops the previous runtime, launches the new one and answers
// its status; a failed launch leaves nothing running.
Result<RuntimeStatus> start_device_runtime(
    const RuntimeHost& host, RuntimeProcesses& processes, const RuntimeConfig& config,
    const ReasonerInputs& reasoner = {}
);

// Starts the configured components into `processes` (locked by the caller),
// every child recorded as soon as it starts; yields the labels started.
Result<std::vector<std::string>> launch_runtime_sidecars(
    const RuntimeHost& host, RuntimeProcessSet& processes, const RuntimeConfig& config,
    const std::filesystem::path& segments_dir, const std::filesystem::path& screenshots_dir,
    const std::filesystem::path& control_dir, const ReasonerInputs& reasoner = {}
);

// Stops the capture first, then the transcriber (which takes the capture's
// last segments), then the rest. `with_recordings`: the stopped session's
// segments folder goes too, once nothing writes or reads it.
Result<RuntimeStatus> stop_device_runtime(
    RuntimeProcesses& processes, const CaptureTiming& timing = {}, bool with_recordings = false
);

// Restarts the running session's transcriber with the installed speech model
// `model` (a model it cannot keep up with swapped for a smaller one): the
// capture, the reasoner and the session go on, and no segment is lost or
// transcribed twice (the transcriber's lists of what it took and posted).
Result<RuntimeStatus> switch_transcriber_model(
    const RuntimeHost& host, RuntimeProcesses& processes, std::string_view model
);

// Deletes recordings (see delete_recordings), refused while a session runs.
Result<RecordingsSummary> delete_recordings_when_stopped(
    const RuntimeHost& host, RuntimeProcesses& processes, std::optional<std::chrono::hours> older_than
);
Result<RuntimeStatus> device_runtime_status(RuntimeProcesses& processes);

// Stops everything of the held set and empties it and the health registry
// (exit, stop, and a failed start).
Status clear_runtime(RuntimeProcessSet& processes, const CaptureTiming& timing = {});

}  // namespace tovrin::runtime
