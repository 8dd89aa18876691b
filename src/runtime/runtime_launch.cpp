#include "runtime/runtime_launch.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/private_files.h"
#include "common/text.h"
#include "runtime/speech_models.h"

namespace tovrin::runtime {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The FFmpeg adapter ends its recorders itself, so their last files get
// their headers: SIGTERM to each, 3 s, then SIGKILL; a second to spare.
constexpr std::chrono::milliseconds kFfmpegAdapterStop{4000};
// The transcriber takes what the capture finished last for up to 3 s after
// it is asked to stop, then says "Runner stopped".
constexpr std::chrono::milliseconds kTranscriberStop{3000};

std::string path_text(const fs::path& path) { return text::to_valid_utf8(path.string()); }

// The candidate context is plain text beside an encrypted workspace: the
// reasoner removes it once it has read it, and it goes here too whenever a
// session ends or fails to start, so it is never kept past its reader.
void remove_candidate_context(const fs::path& segments_dir) {
  if (segments_dir.empty()) return;
  std::error_code ignored;
  fs::remove(segments_dir / kCandidateContextFile, ignored);
}

// What a session the desktop could not stop (it ended with the desktop) left
// behind: no session runs while a start holds the lock, so none is in use.
void sweep_candidate_contexts(const fs::path& segments_root) {
  std::error_code error;
  for (fs::directory_iterator it(segments_root, error), end; !error && it != end; it.increment(error))
    if (it->is_directory(error)) remove_candidate_context(it->path());
}

// One argument list for the transcriber a session starts with and the one a
// model switch starts in its place, so the two cannot drift apart.
std::vector<std::string> transcriber_arguments(
    const fs::path& segments_dir, const std::string& session_id, std::string_view model
) {
  return {"--segments", path_text(segments_dir), "--bridge", std::string(kRuntimeBridgeUrl), "--session", session_id,
          "--model",    std::string(model)};
}

Status clear_registry() {
  auto entries = sidecar_health_registry().lock();
  if (!entries) return fail("sidecar health lock failed");
  (*entries)->clear();
  return {};
}

Result<RuntimeStatus> status_of(const RuntimeProcessSet& processes) {
  auto entries = sidecar_health_registry().lock();
  if (!entries) return fail("sidecar health lock failed");
  SidecarStatusLists lists = sidecar_status_lists(**entries);
  RuntimeStatus status;
  status.running = (!processes.children.empty() || processes.capture) && !lists.components.empty();
  status.components = std::move(lists.components);
  status.failures = std::move(lists.failures);
  if (status.running) status.session_id = processes.session_id;
  if (status.running && !processes.interview_id.empty()) status.interview_id = processes.interview_id;
  return status;
}

// The capture first (the FFmpeg adapter finishing its recorders' files, the
// helper its own), then the transcriber, which takes those last segments
// before it ends, then the rest: the reasoner still sees the last words.
void stop_in_session_order(RuntimeProcessSet& processes, const CaptureTiming& timing) {
  std::vector<SidecarChild> capture, transcriber, rest;
  for (SidecarChild& child : processes.children) {
    if (processes.transcriber_pid && child.pid() == *processes.transcriber_pid)
      transcriber.push_back(std::move(child));
    else if (child.own_stop())
      capture.push_back(std::move(child));
    else
      rest.push_back(std::move(child));
  }
  processes.children.clear();
  processes.transcriber_pid.reset();
  processes.transcriber_model.clear();
  const fs::path segments_dir = std::exchange(processes.segments_dir, {});
  processes.session_id.clear();
  processes.interview_id.clear();
  kill_runtime_sidecars(capture);
  stop_capture_helper(processes.capture, timing);
  kill_runtime_sidecars(transcriber);
  kill_runtime_sidecars(rest);
  remove_candidate_context(segments_dir);
}

}  // namespace

const json::StructSpec<RuntimeStatus>& json_struct(json::Tag<RuntimeStatus>) {
  using T = RuntimeStatus;
  static const json::StructSpec<T> spec(
      "RuntimeStatus",
      {
          json::field<&T::running>("running"),
          json::field<&T::components>("components"),
          json::field<&T::failures>("failures"),
          json::field<&T::session_id>("sessionId"),
          json::omitted_when_absent<&T::context_notes>("contextNotes"),
          json::field<&T::interview_id>("interviewId"),
      }
  );
  return spec;
}

Status clear_runtime(RuntimeProcessSet& processes, const CaptureTiming& timing) {
  stop_in_session_order(processes, timing);
  processes.names.clear();
  return clear_registry();
}

Result<std::vector<std::string>> launch_runtime_sidecars(
    const RuntimeHost& host, RuntimeProcessSet& processes, const RuntimeConfig& config, const fs::path& segments_dir,
    const fs::path& screenshots_dir, const fs::path& control_dir, const ReasonerInputs& reasoner
) {
  std::vector<std::string> labels;
  const std::string bridge(kRuntimeBridgeUrl);
  auto spawn = [&](std::string_view program, std::vector<std::string> args, std::string label,
                   std::optional<std::chrono::milliseconds> own_stop = std::nullopt,
                   SidecarEnvironment environment = {}) -> Status {
    SidecarChild child =
        TRY(spawn_sidecar(host.sidecar_dir, program, std::move(args), label, own_stop, std::move(environment)));
    processes.children.push_back(std::move(child));
    labels.push_back(std::move(label));
    return {};
  };

  if (config.capture == "macos" || config.capture == "ffmpeg") {
    TRY(spawn(
        "tovrin-transcriber", transcriber_arguments(segments_dir, config.session_id, config.whisper_model),
        "transcription", kTranscriberStop
    ));
    processes.transcriber_pid = processes.children.back().pid();
    processes.transcriber_model = config.whisper_model;
  }
  if (config.capture == "macos") {
    const fs::path helper = TRY(capture_helper_install(host.sidecar_dir));
    TRY(capture_helper_launch(helper, segments_dir, control_dir, processes, host.capture_timing));
    labels.emplace_back(kCaptureComponent);
  } else if (config.capture == "ffmpeg") {
    std::vector<std::string> args = {"capture-ffmpeg", "--segments", path_text(segments_dir)};
    if (!config.microphone_device.empty()) args.insert(args.end(), {"--microphone-device", config.microphone_device});
    if (!config.system_device.empty()) args.insert(args.end(), {"--system-device", config.system_device});
    TRY(spawn("tovrin-worker", std::move(args), "FFmpeg source-separated capture", kFfmpegAdapterStop));
  }
  if (config.reasoner != "none") {
    std::vector<std::string> args = {"reasoner",        "--bridge",    bridge,          "--session",
                                     config.session_id, "--connector", config.reasoner, "--mixed-input-fallback"};
    if (config.model && !config.model->empty()) args.insert(args.end(), {"--model", *config.model});
    if (config.base_url && !config.base_url->empty()) args.insert(args.end(), {"--base-url", *config.base_url});
    SidecarEnvironment environment;
    // Only the OpenAI-compatible engine sends a key; the command-line clients
    // hold their own sign-in.
    if (config.reasoner == "openai" && reasoner.api_key) {
      args.insert(args.end(), {"--api-key-env", std::string(kReasonerKeyVariable)});
      environment.emplace_back(kReasonerKeyVariable, *reasoner.api_key);
    }
    if (config.reasoner == "openai" && reasoner.first_words_seconds)
      args.insert(args.end(), {"--first-words-limit", std::to_string(*reasoner.first_words_seconds)});
    if (!reasoner.candidate_context.empty()) {
      const fs::path file = segments_dir / kCandidateContextFile;
      TRY(write_private_file_atomically(file, reasoner.candidate_context));
      args.insert(args.end(), {"--candidate-context-file", path_text(file)});
    }
    TRY(spawn("tovrin-worker", std::move(args), config.reasoner + " reasoner", std::nullopt, std::move(environment)));
  }
  if (config.browser_control) {
    const std::string cdp = host.reach_browser ? "http://" + TRY(host.reach_browser(config.cdp_url)) : config.cdp_url;
    TRY(spawn(
        "tovrin-control", {"--bridge", bridge, "--cdp", cdp, "--screenshots", path_text(screenshots_dir)},
        "permission-gated browser control"
    ));
  }
  return labels;
}

Result<RuntimeStatus> start_device_runtime(
    const RuntimeHost& host, RuntimeProcesses& processes, const RuntimeConfig& config, const ReasonerInputs& reasoner
) {
  if (!host.data_dir) return fail("state not managed for field `runtime`");
  const fs::path data = TRY(host.data_dir());
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const fs::path segments_dir = data / "segments" / (config.session_id + "-" + std::to_string(now_ms));
  const fs::path screenshots_dir = data / "screenshots";
  const fs::path control_dir = data / "capture-control";
  TRY(create_private_directories(segments_dir));
  TRY(create_private_directories(screenshots_dir));

  auto held = processes.lock();
  if (!held) return fail("runtime process lock failed");
  RuntimeProcessSet& set = **held;
  TRY(clear_runtime(set, host.capture_timing));
  sweep_candidate_contexts(segments_dir.parent_path());

  auto launched = launch_runtime_sidecars(host, set, config, segments_dir, screenshots_dir, control_dir, reasoner);
  if (!launched) {
    remove_candidate_context(segments_dir);
    TRY(clear_runtime(set, host.capture_timing));
    return fail(launched.error());
  }
  set.names = std::move(*launched);
  set.segments_dir = segments_dir;
  set.session_id = config.session_id;
  set.interview_id = reasoner.interview_id;
  const auto settle_until = Clock::now() + host.settle;
  for (const SidecarChild& child : set.children) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settle_until - Clock::now());
    if (left.count() <= 0 || !child.wait_ended(left)) break;
  }
  if (set.capture && set.capture->process) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settle_until - Clock::now());
    if (left.count() > 0) set.capture->process->wait_ended(left);
  }
  RuntimeStatus status = TRY(status_of(set));
  if (!reasoner.context_notes.empty()) status.context_notes = reasoner.context_notes;
  return status;
}

Result<RuntimeStatus> stop_device_runtime(
    RuntimeProcesses& processes, const CaptureTiming& timing, bool with_recordings
) {
  auto held = processes.lock();
  if (!held) return fail("runtime process lock failed");
  const fs::path segments_dir = (*held)->segments_dir;
  TRY(clear_runtime(**held, timing));
  if (with_recordings && !segments_dir.empty()) TRY(delete_session_recordings(segments_dir));
  return RuntimeStatus{};
}

Result<RecordingsSummary> delete_recordings_when_stopped(
    const RuntimeHost& host, RuntimeProcesses& processes, std::optional<std::chrono::hours> older_than
) {
  if (!host.data_dir) return fail("state not managed for field `runtime`");
  const fs::path data = TRY(host.data_dir());
  // Held throughout, so no session starts writing while folders go.
  auto held = processes.lock();
  if (!held) return fail("runtime process lock failed");
  if (!(*held)->children.empty() || (*held)->capture) return fail("Stop the live session before deleting recordings");
  return delete_recordings(data, older_than, fs::file_time_type::clock::now());
}

namespace {
// The names the transcriber's --model takes: letters, digits, ".", "_" and
// "-", not starting with ".", so a name is never a path.
bool is_model_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}
}  // namespace

Result<RuntimeStatus> switch_transcriber_model(
    const RuntimeHost& host, RuntimeProcesses& processes, std::string_view model
) {
  if (!host.data_dir) return fail("state not managed for field `runtime`");
  if (!is_model_name(model))
    return fail("model must use letters, digits, \".\", \"_\" and \"-\", not starting with \".\"");
  const fs::path data = TRY(host.data_dir());
  auto held = processes.lock();
  if (!held) return fail("runtime process lock failed");
  RuntimeProcessSet& set = **held;
  const auto running = std::ranges::find_if(set.children, [&](const SidecarChild& child) {
    return set.transcriber_pid && child.pid() == *set.transcriber_pid;
  });
  if (running == set.children.end()) return fail("No live session with transcription is running");
  std::error_code error;
  if (!fs::is_regular_file(speech_models_folder(data) / speech_model_file_name(model), error))
    return fail("Speech model " + std::string(model) + " is not installed");
  if (set.transcriber_model == model) return status_of(set);
  // Only one transcriber may read the folder: the old one takes what it
  // holds for its usual stop time and ends before the new one starts, which
  // takes up the segments the old one did not finish.
  std::vector<SidecarChild> old{*running};
  const SidecarKey old_key = running->key();
  const std::size_t at = static_cast<std::size_t>(running - set.children.begin());
  set.children.erase(running);
  set.transcriber_pid.reset();
  set.transcriber_model.clear();
  const SidecarChild stopping = old.front();
  kill_runtime_sidecars(old);
  if (!stopping.wait_exited(kTranscriberStop + std::chrono::seconds(3)))
    return fail("The transcriber did not stop; try again");
  stopping.wait_ended(std::chrono::seconds(3));
  {
    // A transcriber stopped on purpose is no failure of the session.
    auto entries = sidecar_health_registry().lock();
    if (!entries) return fail("sidecar health lock failed");
    (*entries)->erase(old_key);
  }
  SidecarChild started = TRY(spawn_sidecar(
      host.sidecar_dir, "tovrin-transcriber", transcriber_arguments(set.segments_dir, set.session_id, model),
      "transcription", kTranscriberStop
  ));
  set.transcriber_pid = started.pid();
  set.transcriber_model = std::string(model);
  set.children.insert(
      set.children.begin() + static_cast<std::ptrdiff_t>(std::min(at, set.children.size())), std::move(started)
  );
  return status_of(set);
}

Result<RuntimeStatus> device_runtime_status(RuntimeProcesses& processes) {
  auto held = processes.lock();
  if (!held) return fail("runtime process lock failed");
  TRY(refresh_capture_helper_health(**held));
  return status_of(**held);
}

}  // namespace tovrin::runtime
