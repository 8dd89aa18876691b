// tovrin-bridge: the hub of a live interview session. Numbers, keeps and hands
// out session events on the loopback interface and serves the page to
// ordinary browsers.

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "sidecars/tovrin/bridge/app.h"
#include "sidecars/tovrin/bridge/server.h"
#include "sidecars/tovrin/command_line.h"
#include "sidecars/tovrin/process_guard.h"

namespace {

namespace fs = std::filesystem;
using namespace tovrin::sidecar;

constexpr int kReturnedAllocationBytes = 128 << 10;

fs::path executable_dir() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path() : exe.parent_path();
}

// The page's files ship beside the program, or in the resource folder of an
// installed tree.
fs::path default_ui_dir(const fs::path& exe_dir) {
  std::error_code error;
  for (const fs::path& candidate : {exe_dir / "ui", exe_dir / ".." / "lib" / "tovrin" / "ui"})
    if (fs::is_directory(candidate, error)) return candidate;
  return exe_dir / "ui";
}

fs::path default_screenshot_dir(const fs::path& exe_dir) {
  const char* configured = std::getenv("TOVRIN_SCREENSHOT_DIR");
  if (configured && *configured) return configured;
  return exe_dir / "runtime" / "screenshots";
}

int run(int argc, char** argv) {
  // Interrupts are taken by one thread that stops the server, so every later
  // thread starts with them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  if (auto guard = start_parent_guard(); !guard) {
    std::fprintf(stderr, "%s\n", guard.error().c_str());
    return 1;
  }

  const fs::path exe_dir = executable_dir();
  bridge::AppConfig config;
  config.screenshot_dir = default_screenshot_dir(exe_dir);
  config.ui_dir = default_ui_dir(exe_dir);
  std::string screenshots = config.screenshot_dir.string();

  CLI::App cli{std::string(bridge::kTitle), "tovrin-bridge"};
  cli.add_option("--host", config.host, "listen address")->capture_default_str();
  cli.add_option("--port", config.port, "listen port")->check(CLI::Range(1, 65535))->capture_default_str();
  cli.add_option("--screenshots", screenshots, "directory served under /api/v1/screenshots/")->capture_default_str();
  if (const auto status = parse_command_line(cli, argc, argv)) return *status;
  config.screenshot_dir = screenshots;

  // Every connection holds a descriptor until it is cut off: the most the
  // system allows, so clients that stall do not use up the default 1024.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  // Buffers of a large body or batch are given back to the system when
  // freed. Left to itself the allocator raises this bound after the first
  // large free and then keeps such memory in every serving thread's arena, so
  // a flood of large requests would leave the bridge several times bigger.
  ::mallopt(M_MMAP_THRESHOLD, kReturnedAllocationBytes);

  EventStore store;
  const bridge::App app(store, config);
  bridge::Server server(app);
  if (auto bound = server.bind(config.host, config.port); !bound) {
    std::fprintf(stderr, "%s\n", bound.error().c_str());
    return 1;
  }
  std::printf(
      "INFO:     %s %s listening on http://%s:%d (screenshots %s)\n", std::string(bridge::kTitle).c_str(),
      std::string(kPackageVersion).c_str(), config.host.c_str(), config.port, app.config().screenshot_dir.c_str()
  );
  std::fflush(stdout);

  // The server is stopped from this thread while it still exists: the
  // stopper is woken and joined before the server goes, so a signal that
  // arrives as serving ends cannot reach a destroyed server.
  std::thread stopper([&stop_signals, &server] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
  });
  struct WakeAndJoin {
    std::thread& stopper;
    ~WakeAndJoin() {
      pthread_kill(stopper.native_handle(), SIGTERM);
      stopper.join();
    }
  } wake_and_join{stopper};
  server.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
