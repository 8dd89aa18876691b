#include "runtime/capture_helper.h"

#include <gtest/gtest.h>

#include "runtime_fixture.h"

namespace tovrin::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::eventually;

class CaptureHelper : public testing_support::RuntimeFolders {
 protected:
  Status launch(const CaptureTiming& timing) {
    auto held = processes_.lock();
    return capture_helper_launch(sidecars() / "tovrin-capture", data() / "segments", control(), **held, timing);
  }
  std::optional<CaptureHelperHandle> handle() { return (*processes_.lock())->capture; }
  void stop(const CaptureTiming& timing) {
    auto held = processes_.lock();
    stop_capture_helper((*held)->capture, timing);
  }
};

// Bounds for cases that must not run out of time, and for those that must.
CaptureTiming patient() {
  return {.interval = 100ms, .pid_attempts = 600, .ready_attempts = 600, .stop_attempts = 600};
}
CaptureTiming short_pid() {
  return {.interval = 10ms, .pid_attempts = 40, .ready_attempts = 600, .stop_attempts = 600};
}
CaptureTiming short_ready() {
  return {.interval = 10ms, .pid_attempts = 6000, .ready_attempts = 40, .stop_attempts = 600};
}

TEST_F(CaptureHelper, Handshake) {
  struct Case {
    const char* mode;
    CaptureTiming timing;
    std::string message;  // empty: ready
  } cases[] = {
      {"ready", patient(), ""},
      {"pid-plus", patient(), ""},
      {"error-first", patient(), "Tovrin Capture: denied"},
      {"pid-12a", patient(), "Tovrin Capture returned an invalid process id"},
      {"pid-empty", patient(), "Tovrin Capture returned an invalid process id"},
      {"pid-other", patient(), "Tovrin Capture returned an invalid process id"},
      {"no-pid", short_pid(), "Tovrin Capture did not start through macOS LaunchServices"},
      {"never-ready", short_ready(),
       "Tovrin Capture did not become ready within 30 seconds; no runtime was left running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    mode("tovrin-capture", c.mode);
    // Control files of an earlier run are cleared before the start.
    fs::create_directories(control());
    std::ofstream(control() / "capture.ready") << "ready";
    std::ofstream(control() / "capture.error") << "old";
    Status launched = launch(c.timing);
    if (c.message.empty()) {
      ASSERT_TRUE(launched) << launched.error();
      auto h = handle();
      ASSERT_TRUE(h);
      EXPECT_EQ(h->control_dir, control());
      auto run = run_of(h->pid);
      ASSERT_TRUE(run);
      EXPECT_EQ(
          run->args,
          (std::vector<std::string>{(data() / "segments").string(), control().string(), std::to_string(::getpid())})
      );
      EXPECT_EQ(lists().components, std::vector<std::string>{"macOS source-separated capture"});
      EXPECT_EQ((**sidecar_health_registry().lock()).at(h->key).message, "Audio capture ready");
      stop(c.timing);
      EXPECT_FALSE(handle());
      ASSERT_TRUE(h->process->wait_ended(60s));
      EXPECT_EQ(h->process->exit_text(), "exited with exit status: 0");
      EXPECT_FALSE(fs::exists(control() / "got-term")) << "a helper that obeys the stop file gets no SIGTERM";
    } else {
      ASSERT_FALSE(launched);
      EXPECT_EQ(launched.error(), c.message);
      EXPECT_FALSE(handle());
      EXPECT_TRUE(lists().components.empty() && lists().failures.empty());
    }
    EXPECT_TRUE(eventually([] { return testing::children_of_self().empty(); })) << "no process is left";
    clear_registry();
  }
}

TEST_F(CaptureHelper, StopsThatNeedSignals) {
  struct Case {
    const char* mode;
    std::string exit_text;
  } cases[] = {
      // At real speed: twenty checks, then SIGTERM.
      {"ignore-stop", "exited with exit status: 143"},
      {"ignore-term", "exited with signal: 9 (SIGKILL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    mode("tovrin-capture", c.mode);
    ASSERT_TRUE(launch(patient()));
    auto h = handle();
    ASSERT_TRUE(h);
    stop(CaptureTiming{});
    EXPECT_FALSE(handle());
    ASSERT_TRUE(h->process->wait_ended(60s));
    EXPECT_EQ(h->process->exit_text(), c.exit_text);
    EXPECT_TRUE(eventually([] { return testing::children_of_self().empty(); }));
  }
}

TEST_F(CaptureHelper, AReadyHelperThatDiesIsAFailureAtTheNextRefresh) {
  mode("tovrin-capture", "die-after-ready");
  ASSERT_TRUE(launch(patient()));
  auto h = handle();
  ASSERT_TRUE(h);
  {
    auto held = processes_.lock();
    ASSERT_TRUE(refresh_capture_helper_health(**held));
    EXPECT_TRUE((*held)->capture);
  }
  EXPECT_EQ(lists().components, std::vector<std::string>{"macOS source-separated capture"});
  std::ofstream(control() / "die") << "die";
  ASSERT_TRUE(h->process->wait_ended(60s));
  {
    auto held = processes_.lock();
    ASSERT_TRUE(refresh_capture_helper_health(**held));
    EXPECT_FALSE((*held)->capture) << "the handle is dropped";
  }
  EXPECT_TRUE(lists().components.empty());
  EXPECT_EQ(lists().failures, std::vector<std::string>{"macOS source-separated capture: exited with exit status: 3"});

  // A helper that wrote why it failed shows that instead.
  clear_registry();
  fs::remove(control() / "die");
  ASSERT_TRUE(launch(patient()));
  std::ofstream(control() / "capture.error") << "Device lost\n";
  {
    auto held = processes_.lock();
    ASSERT_TRUE(refresh_capture_helper_health(**held));
  }
  EXPECT_EQ(lists().failures, std::vector<std::string>{"macOS source-separated capture: Device lost\n"});
}

}  // namespace
}  // namespace tovrin::runtime
