// The Linux capture helper itself, started by a runtime start against a
// private PulseAudio: ready, reported, and stopped by its stop file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "capture/pulse_server.h"
#include "runtime_fixture.h"

namespace tovrin::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::eventually;

class RealCaptureHelper : public testing_support::RuntimeFolders {};

TEST_F(RealCaptureHelper, StartsReportsAndStops) {
  capture::testing::PulseServer pulse;
  // The helper inherits the desktop's environment, as it does in use.
  for (const auto& [name, value] : pulse.environment()) ::setenv(name.c_str(), value.c_str(), 1);
  uninstall("tovrin-capture");
  fs::create_symlink(TOVRIN_CAPTURE_HELPER, sidecars() / "tovrin-capture");
  host_.capture_timing.stop_attempts = 600;

  RuntimeConfig config;
  config.capture = "macos";
  config.reasoner = "none";
  config.whisper_model = "base.en";
  config.cdp_url = "http://127.0.0.1:9222";
  auto started = start_device_runtime(host_, processes_, config);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->running);
  auto status = device_runtime_status(processes_);
  ASSERT_TRUE(status) << status.error();
  std::vector<std::string> components = status->components;
  std::sort(components.begin(), components.end());
  EXPECT_EQ(components, (std::vector<std::string>{"macOS source-separated capture", "transcription"}));
  EXPECT_TRUE(status->failures.empty());

  std::optional<CaptureHelperHandle> helper = (*processes_.lock())->capture;
  ASSERT_TRUE(helper);
  auto stopped = stop_device_runtime(processes_, host_.capture_timing);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->running);
  ASSERT_TRUE(helper->process->wait_ended(60s));
  EXPECT_EQ(helper->process->exit_text(), "exited with exit status: 0");
}

}  // namespace
}  // namespace tovrin::runtime
