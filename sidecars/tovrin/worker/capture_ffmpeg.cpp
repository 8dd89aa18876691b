#include "sidecars/tovrin/worker/capture_ffmpeg.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

#include "common/bounded_worker.h"
#include "common/cli_locate.h"
#include "common/private_files.h"
#include "common/proc.h"
#include "common/text.h"
#include "sidecars/tovrin/command_line.h"

namespace tovrin::sidecar::capture_ffmpeg {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPollInterval = 500ms;
constexpr auto kStopGrace = 3000ms;

void print_error(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

std::string platform_name() {
  utsname name{};
  if (::uname(&name) != 0) return "unknown";
  return name.sysname;
}

Result<fs::path> tool(std::string_view name) { return require_cli(name, {}); }

// A child with our standard streams, in our process group.
proc::Command in_our_group(fs::path program, std::vector<std::string> args) {
  proc::Command command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.stdout_mode = proc::Stdio::inherit;
  command.stderr_mode = proc::Stdio::inherit;
  command.own_process_group = false;
  return command;
}

// A recorder that cannot outlive us: util-linux's setpriv asks the kernel to
// send it SIGTERM when its parent (this adapter) ends, however that happens,
// then becomes ffmpeg. Without it, a SIGKILL of the adapter or its parent
// guard's exit would leave the microphone recording. FFmpeg completes its
// segment on SIGTERM.
constexpr std::string_view kSetpriv = "/usr/bin/setpriv";

proc::Command ending_with_us(const fs::path& program, std::vector<std::string> args) {
  if (::access(std::string(kSetpriv).c_str(), X_OK) != 0) return in_our_group(program, std::move(args));
  args.insert(args.begin(), {"--pdeathsig", "TERM", "--", program.string()});
  return in_our_group(fs::path(kSetpriv), std::move(args));
}

// Runs a listing tool with our own standard streams.
int run_inherited(std::string_view name, std::vector<std::string> args) {
  auto program = tool(name);
  if (!program) {
    print_error(program.error());
    return 1;
  }
  auto child = proc::spawn(in_our_group(*program, std::move(args)));
  if (!child) {
    print_error(child.error());
    return 1;
  }
  auto status = child->reap();
  if (!status) {
    print_error(status.error());
    return 1;
  }
  return status->code ? *status->code : 128 + status->signal.value_or(0);
}

struct Recorder {
  std::string_view role;
  proc::Child child;
  bool done = false;  // ended with status 0
};

// Asks every recorder still running to end, and kills those that do not
// within the grace time.
void stop(std::vector<Recorder>& recorders) {
  for (Recorder& recorder : recorders)
    if (!recorder.child.reaped()) (void)recorder.child.signal(SIGTERM);
  for (Recorder& recorder : recorders) {
    if (recorder.child.reaped()) continue;
    if (auto ended = recorder.child.wait_for(kStopGrace); !ended || !*ended) (void)recorder.child.signal(SIGKILL);
    (void)recorder.child.reap();
  }
}

std::string exit_code_text(const proc::ExitStatus& status) {
  if (status.code) return std::to_string(*status.code);
  return std::to_string(-status.signal.value_or(0));
}

}  // namespace

Result<std::string> linux_default_monitor() {
  const fs::path pactl = TRY(tool("pactl"));
  const WorkerOutput output = TRY(run_bounded_worker(proc::Command{pactl, {"get-default-sink"}, {}}, 5, "pactl"));
  if (!output.status.success())
    return fail(
        "pactl get-default-sink failed (" + output.status.to_string() + "): " + text::trim_copy(output.stderr_bytes)
    );
  const std::string sink = text::trim_copy(output.stdout_bytes);
  if (sink.empty()) return fail("PulseAudio reports no default sink");
  return sink + ".monitor";
}

Result<std::vector<std::string>> capture_command(
    std::string_view platform, std::string_view role, std::string_view device, const fs::path& segments, int seconds,
    const std::function<Result<std::string>()>& default_monitor
) {
  std::vector<std::string> command{"ffmpeg", "-hide_banner", "-loglevel", "warning", "-nostdin"};
  const std::string named(device);
  if (platform == "Linux") {
    std::string input = named;
    if (input.empty()) input = role == kInterviewer ? TRY(default_monitor()) : std::string("default");
    command.insert(command.end(), {"-f", "pulse", "-i", input});
  } else if (platform == "Windows") {
    if (named.empty())
      return fail("Windows " + std::string(role) + " capture requires an explicit DirectShow audio device");
    command.insert(command.end(), {"-f", "dshow", "-i", "audio=" + named});
  } else if (platform == "Darwin") {
    if (named.empty() && role == kInterviewer)
      return fail("macOS system audio should use the ScreenCaptureKit adapter");
    command.insert(command.end(), {"-f", "avfoundation", "-i", named.empty() ? std::string(":0") : named});
  } else {
    return fail("Unsupported platform: " + std::string(platform));
  }
  // Without flushing, the segment muxer leaves each WAV empty until it
  // closes, and the transcriber takes a file that sat unchanged for a second.
  command.insert(
      command.end(),
      {"-ac", "1", "-ar", "16000", "-f", "segment", "-segment_format_options", "flush_packets=1", "-segment_time",
       std::to_string(seconds), "-reset_timestamps", "1", (segments / (std::string(role) + "-%06d.wav")).string()}
  );
  return command;
}

int list_devices(std::string_view platform) {
  if (platform == "Linux") return run_inherited("pactl", {"list", "short", "sources"});
  if (platform == "Windows")
    return run_inherited("ffmpeg", {"-hide_banner", "-list_devices", "true", "-f", "dshow", "-i", "dummy"});
  if (platform == "Darwin")
    return run_inherited("ffmpeg", {"-hide_banner", "-f", "avfoundation", "-list_devices", "true", "-i", ""});
  print_error("Unsupported platform: " + std::string(platform));
  return 2;
}

int main(int argc, char** argv) {
  std::string segments = "runtime/segments";
  std::string microphone;
  std::string system;
  int seconds = 5;
  bool list = false;
  CLI::App cli{"Records the microphone and the system audio as WAV segments", "tovrin-worker capture-ffmpeg"};
  cli.add_option("--segments", segments, "segments folder")->capture_default_str();
  cli.add_option("--microphone-device", microphone, "input device of the candidate");
  cli.add_option("--system-device", system, "input device of the interviewer");
  cli.add_option("--segment-seconds", seconds, "segment length in seconds")
      ->capture_default_str()
      ->check(CLI::Range(1, 86400));
  cli.add_flag("--list-devices", list, "list the audio devices and end");
  if (auto ended = parse_command_line(cli, argc, argv)) return *ended;

  const std::string platform = platform_name();
  if (list) return list_devices(platform);
  const auto ffmpeg = locate_cli("ffmpeg", {});
  if (!ffmpeg) {
    print_error("ffmpeg is required");
    return 1;
  }
  if (auto created = create_private_directories(segments); !created) {
    print_error(created.error());
    return 1;
  }
  std::vector<std::pair<std::string_view, std::vector<std::string>>> commands;
  for (const auto& [role, device] : {std::pair{kCandidate, &microphone}, std::pair{kInterviewer, &system}}) {
    auto command = capture_command(platform, role, *device, segments, seconds);
    if (!command) {
      print_error(command.error());
      return 1;
    }
    commands.emplace_back(role, std::move(*command));
  }

  // Stop signals are read on this thread; the entry blocked them before any
  // other thread began, and children start with a clean mask.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  proc::UniqueFd signals(::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signals) {
    print_error("cannot watch for stop signals");
    return 1;
  }

  // The segments are the user's voice and the call's: private files, in a
  // private folder. FFmpeg creates them with our mask.
  ::umask(077);
  std::vector<Recorder> recorders;
  for (auto& [role, command] : commands) {
    std::vector<std::string> args(command.begin() + 1, command.end());
    auto child = proc::spawn(ending_with_us(*ffmpeg, std::move(args)));
    if (!child) {
      print_error("cannot start ffmpeg: " + child.error());
      stop(recorders);
      return 1;
    }
    recorders.push_back(Recorder{role, std::move(*child)});
  }

  for (;;) {
    pollfd wake{signals.get(), POLLIN, 0};
    ::poll(&wake, 1, static_cast<int>(kPollInterval.count()));
    signalfd_siginfo info{};
    const bool stopping = ::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info);
    if (stopping) {
      stop(recorders);
      return 0;
    }
    for (Recorder& recorder : recorders) {
      if (recorder.done) continue;
      auto ended = recorder.child.try_wait();
      if (!ended || !*ended) continue;
      if ((*ended)->success()) {
        recorder.done = true;
        (void)recorder.child.reap();
        continue;
      }
      const proc::ExitStatus status = **ended;
      (void)recorder.child.reap();
      // A stop that arrived while the process was ending is still a stop.
      const bool stopped = ::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info);
      stop(recorders);
      if (stopped) return 0;
      print_error("Capture process exited with " + exit_code_text(status));
      return 1;
    }
    if (std::ranges::all_of(recorders, [](const Recorder& r) { return r.done; })) {
      print_error("Capture processes ended");
      return 0;
    }
  }
}

}  // namespace tovrin::sidecar::capture_ffmpeg
