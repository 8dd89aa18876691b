// The application's exit step ends the live-session runtime with the rest.
#include <gtest/gtest.h>

#include "desktop/exit.h"
#include "desktop/objects.h"
#include "harness/headless_platform.h"
#include "runtime_fixture.h"

namespace tovrin::runtime {
namespace {

using namespace std::chrono_literals;

class ExitStep : public testing_support::RuntimeFolders {};

TEST_F(ExitStep, StopsARunningHelperAndTheSidecars) {
  mode("tovrin-capture", "ready");
  testing::HeadlessPlatform platform;
  desktop::DesktopObjects objects(platform);
  objects.services.runtime_host = host_;
  objects.services.runtime_host.capture_timing.stop_attempts = 600;
  RuntimeConfig config;
  config.capture = "macos";
  config.reasoner = "codex";
  config.whisper_model = "base.en";
  auto started = start_device_runtime(objects.services.runtime_host, objects.services.runtime, config);
  ASSERT_TRUE(started) << started.error();
  std::optional<CaptureHelperHandle> helper = (*objects.services.runtime.lock())->capture;
  ASSERT_TRUE(helper);

  desktop::handle_exit(objects);
  {
    auto held = objects.services.runtime.lock();
    EXPECT_TRUE((*held)->children.empty());
    EXPECT_TRUE((*held)->names.empty());
    EXPECT_FALSE((*held)->capture);
  }
  EXPECT_TRUE(lists().components.empty() && lists().failures.empty());
  ASSERT_TRUE(helper->process->wait_ended(60s));
  EXPECT_EQ(helper->process->exit_text(), "exited with exit status: 0") << "stopped by its stop file";
}

}  // namespace
}  // namespace tovrin::runtime
