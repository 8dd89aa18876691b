// tovrin-capture: records the call (what the default sink plays) and the
// microphone (the default source) as labelled segments for the transcriber,
// and talks to the desktop only through files in its control directory and
// its process id.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "capture/capture_controller.h"
#include "capture/helper_arguments.h"
#include "capture/messages.h"
#include "common/private_files.h"
#include "common/proc.h"
#include "sidecars/tovrin/process_guard.h"

namespace {

using namespace tovrin::capture;

// How often the stop file and the owner are looked at.
constexpr auto kPollInterval = std::chrono::milliseconds(500);
// A server that has not answered by then will not: the desktop gets a
// message instead of waiting for its own time limit.
constexpr auto kStartLimit = std::chrono::seconds(10);

// SIGTERM and SIGINT are taken as a stop request read from a descriptor, so
// the last segments are finished and marked as after the stop file. They are
// blocked before any thread exists, so every thread inherits the mask.
int take_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return -1;
  const int fd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  return fd;
}

// The helper's own files are small texts, written whole or not at all.
// Failures to write or remove them are ignored: the desktop notices a
// missing file by its own time limits.
void write_control_file(const std::filesystem::path& file, std::string_view text) {
  (void)tovrin::write_private_file_atomically(file, text);
}

void remove_control_file(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

std::filesystem::path current_directory() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  return error ? std::filesystem::path("/") : cwd;
}

int fail_start(const std::filesystem::path& error_file, const std::string& message) {
  write_control_file(error_file, message);
  write_error_line(std::string(kErrorPrefix) + message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  // Nothing is created, and no signal taken, before the arguments are
  // accepted.
  switch (const HelperCommand command = read_helper_command(args); command.request) {
    case HelperRequest::help: return tovrin::proc::write_all(STDOUT_FILENO, helper_usage()) == 0 ? 0 : 1;
    case HelperRequest::refuse:
      (void)tovrin::proc::write_all(STDERR_FILENO, std::string(helper_usage()) + refusal_line(command.refused));
      return 2;
    case HelperRequest::run: break;
  }

  // Segments and control files are the user's private data.
  ::umask(077);
  // A reader that went away must not end the helper before its segments are
  // finished.
  ::signal(SIGPIPE, SIG_IGN);
  const int signal_fd = take_stop_signals();

  const HelperArguments arguments = parse_helper_arguments(args, current_directory());
  const auto pid_file = arguments.control / kPidFile;
  const auto ready_file = arguments.control / kReadyFile;
  const auto error_file = arguments.control / kErrorFile;
  const auto stop_file = arguments.control / kStopFile;

  // A folder that cannot be made shows later: as the writers' lines, or as
  // control files the desktop never sees.
  (void)tovrin::create_private_directories(arguments.segments);
  (void)tovrin::create_private_directories(arguments.control);
  remove_control_file(ready_file);
  remove_control_file(error_file);
  remove_control_file(stop_file);
  write_control_file(pid_file, std::to_string(::getpid()));

  CaptureController controller(arguments.segments);
  const auto started = controller.start(kStartLimit, signal_fd);
  if (!started) return fail_start(error_file, started.error());
  if (*started == StartOutcome::interrupted) return 0;
  write_control_file(ready_file, kReadyContent);

  for (;;) {
    if (controller.failed()) {
      const std::string failure = controller.failure_for_desktop();
      controller.stop();
      if (!failure.empty()) write_control_file(error_file, failure);
      return 1;
    }
    std::error_code ignored;
    if (std::filesystem::exists(stop_file, ignored) ||
        (arguments.owner && !tovrin::sidecar::process_exists(*arguments.owner))) {
      controller.stop();
      return 0;
    }
    pollfd entries[2] = {{controller.events_fd(), POLLIN, 0}, {signal_fd, POLLIN, 0}};
    const int ready = ::poll(entries, signal_fd >= 0 ? 2 : 1, static_cast<int>(kPollInterval.count()));
    if (ready < 0 && errno != EINTR) {
      const std::string reason = std::error_code(errno, std::generic_category()).message();
      controller.stop();
      return fail_start(error_file, reason);
    }
    if (ready > 0 && signal_fd >= 0 && (entries[1].revents & POLLIN) != 0) {
      controller.stop();
      return 0;
    }
  }
}
