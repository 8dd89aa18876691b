#pragma once
// A sidecar folder of stand-in programs (runtime_stand_in.cpp under every
// sidecar name) and a data folder, with what the stand-ins recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/poll.h"
#include "harness/temp_dir.h"
#include "proc/proc_testing.h"
#include "runtime/runtime_launch.h"

namespace tovrin::runtime::testing_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const char* const kPrograms[] = {"tovrin-transcriber", "tovrin-worker", "tovrin-control", "tovrin-capture"};

struct StandInRun {
  std::string program;
  std::string owner;
  std::vector<std::string> args;
};

// Polls `ready` until it holds or a generous limit passes.
template <class F>
bool eventually(F ready, std::chrono::seconds limit = 60s) {
  return ::tovrin::testing::poll_until(ready, limit, 5ms);
}

class RuntimeFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(sidecars());
    fs::create_directories(data());
    for (const char* program : kPrograms) install(program);
    host_.data_dir = [d = data()]() -> Result<fs::path> { return d; };
    host_.sidecar_dir = sidecars();
    clear_registry();
  }
  void TearDown() override {
    if (auto held = processes_.lock()) (void)clear_runtime(**held);
    clear_registry();
    // Every child ends: killed groups are reaped by their watchers.
    EXPECT_TRUE(eventually([] { return testing::children_of_self().empty(); }));
  }

  static void clear_registry() { (*sidecar_health_registry().lock())->clear(); }

  fs::path sidecars() const { return dir_ / "sidecars"; }
  fs::path data() const { return dir_ / "data"; }
  fs::path control() const { return data() / "capture-control"; }

  void install(const std::string& program) { fs::create_symlink(TOVRIN_RUNTIME_STAND_IN, sidecars() / program); }
  void uninstall(const std::string& program) { fs::remove(sidecars() / program); }
  void mode(const std::string& program, const std::string& m) { std::ofstream(sidecars() / (program + ".mode")) << m; }

  // What the stand-in with process id `pid` recorded, once it has.
  std::optional<StandInRun> run_of(std::uint32_t pid) const {
    const fs::path file = sidecars() / "runs" / std::to_string(pid);
    if (!eventually([&] { return fs::exists(file); })) return std::nullopt;
    std::ifstream in(file);
    StandInRun run;
    std::getline(in, run.program);
    std::getline(in, run.owner);
    for (std::string line; std::getline(in, line);) run.args.push_back(line);
    return run;
  }
  std::size_t run_count() const {
    std::error_code ec;
    if (!fs::exists(sidecars() / "runs", ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(sidecars() / "runs"), fs::directory_iterator())
    );
  }

  SidecarStatusLists lists() const { return sidecar_status_lists(**sidecar_health_registry().lock()); }

  testing::TempDir dir_{"tovrin-runtime"};
  RuntimeHost host_;
  RuntimeProcesses processes_;
};

}  // namespace tovrin::runtime::testing_support
