// tovrin-worker: the parent guard first, then the worker the first argument
// names.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "common/bounded_worker.h"
#include "common/control_program.h"
#include "common/log.h"
#include "sidecars/tovrin/process_guard.h"
#include "sidecars/tovrin/worker/browser_keeper.h"
#include "sidecars/tovrin/worker/capture_ffmpeg.h"
#include "sidecars/tovrin/worker/reasoner.h"

namespace {

extern "C" void on_interrupt(int) { ::_exit(0); }

constexpr std::string_view kUsage = "usage: tovrin-worker <reasoner|capture-ffmpeg|browser-keeper> [arguments]\n";
constexpr std::string_view kHelp =
    "\n"
    "Runs one worker of the desktop:\n"
    "  reasoner        answers the interviewer's questions\n"
    "  capture-ffmpeg  records the microphone and the system audio as WAV segments\n"
    "  browser-keeper  runs the desktop's managed browser and ends all it leaves running\n"
    "\n"
    "\"tovrin-worker WORKER --help\" describes a worker's arguments.\n";

}  // namespace

int main(int argc, char** argv) {
  try {
    // The keeper applies the parent guard's rule itself: when the desktop is
    // gone it must end the browser's tree before it ends.
    if (argc >= 2 && std::string_view(argv[1]) == "browser-keeper")
      return tovrin::sidecar::browser_keeper::main(argc - 1, argv + 1);
    // The guard's thread inherits this mask, so stop signals reach the main
    // thread, where each worker decides what they mean.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    if (auto guard = tovrin::sidecar::start_parent_guard(); !guard) {
      std::fprintf(stderr, "%s\n", guard.error().c_str());
      return 1;
    }
    // Standard error lines are what the desktop shows of a worker: only
    // warnings of the child runs belong there.
    if (auto logging = tovrin::log::init(nullptr, tovrin::log::Level::warn); !logging) {
      std::fprintf(stderr, "%s\n", logging.error().c_str());
      return 1;
    }
    // The engines' clients it runs end with all they started, even what
    // they detach.
    if (auto own = tovrin::running_executable_dir()) tovrin::use_bounded_worker_reaper(*own);
    if (argc < 2) {
      std::fprintf(stderr, "%.*s", static_cast<int>(kUsage.size()), kUsage.data());
      return 1;
    }
    const std::string_view worker = argv[1];
    if (worker == "--help" || worker == "-h") {
      std::printf(
          "%.*s%.*s", static_cast<int>(kUsage.size()), kUsage.data(), static_cast<int>(kHelp.size()), kHelp.data()
      );
      return 0;
    }
    if (worker == "reasoner") {
      struct sigaction action {};
      action.sa_handler = on_interrupt;
      sigemptyset(&action.sa_mask);
      sigaction(SIGINT, &action, nullptr);
      pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
      return tovrin::sidecar::reasoner::main(argc - 1, argv + 1);
    }
    if (worker == "capture-ffmpeg") return tovrin::sidecar::capture_ffmpeg::main(argc - 1, argv + 1);
    std::fprintf(stderr, "unknown Tovrin worker: %s\n", argv[1]);
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
