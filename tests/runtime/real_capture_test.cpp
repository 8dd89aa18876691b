// The real capture sources started by a runtime start against a private
// PulseAudio: the Linux capture helper (ready, reported, and stopped by its
// stop file) and the worker's FFmpeg adapter (stopped so that its recorders
// finish their files).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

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

// Whether `bytes` is a RIFF WAV whose sizes (RIFF and data) match the file:
// ffmpeg writes them when it closes the file, so an interrupted recorder
// leaves them wrong.
::testing::AssertionResult complete_wav(const std::string& bytes) {
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return ::testing::AssertionFailure() << "no RIFF WAVE header";
  if (u32(4) != bytes.size() - 8)
    return ::testing::AssertionFailure() << "RIFF size " << u32(4) << " for a file of " << bytes.size() << " bytes";
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = u32(at + 4);
    if (bytes.compare(at, 4, "data") == 0) {
      if (size == 0 || size != bytes.size() - at - 8)
        return ::testing::AssertionFailure() << "data size " << size << " with " << bytes.size() - at - 8 << " bytes";
      return ::testing::AssertionSuccess();
    }
    at += 8 + size + (size & 1);
  }
  return ::testing::AssertionFailure() << "no data chunk";
}

TEST_F(RealCaptureHelper, StoppingFfmpegCaptureLeavesWholePrivateLastSegments) {
  capture::testing::PulseServer pulse;
  for (const auto& [name, value] : pulse.environment()) ::setenv(name.c_str(), value.c_str(), 1);
  uninstall("tovrin-worker");
  fs::create_symlink(TOVRIN_WORKER, sidecars() / "tovrin-worker");

  RuntimeConfig config;
  config.capture = "ffmpeg";
  config.reasoner = "none";
  config.whisper_model = "base.en";
  config.cdp_url = "http://127.0.0.1:9222";
  auto started = start_device_runtime(host_, processes_, config);
  ASSERT_TRUE(started) << started.error();

  // Recording: both roles' first segments hold audio.
  fs::path segments;
  auto recording = [&] {
    std::error_code ec;
    if (segments.empty()) {
      for (const auto& entry : fs::directory_iterator(data() / "segments", ec)) segments = entry.path();
      if (segments.empty()) return false;
    }
    for (const char* role : {"candidate", "interviewer"})
      if (fs::file_size(segments / (std::string(role) + "-000000.wav"), ec) < 16'000 || ec) return false;
    return true;
  };
  ASSERT_TRUE(eventually(recording, 120s)) << lists().failures.size();

  auto stopped = stop_device_runtime(processes_, host_.capture_timing);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->running);
  for (const char* role : {"candidate", "interviewer"}) {
    SCOPED_TRACE(role);
    fs::path last;
    for (const auto& entry : fs::directory_iterator(segments))
      if (const std::string name = entry.path().filename().string(); name.starts_with(std::string(role) + "-"))
        last = std::max(last, entry.path());
    ASSERT_FALSE(last.empty());
    std::ifstream in(last, std::ios::binary);
    EXPECT_TRUE(complete_wav(std::string(std::istreambuf_iterator<char>(in), {}))) << last;
    struct stat info {};
    ASSERT_EQ(::stat(last.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << last;
  }
}

}  // namespace
}  // namespace tovrin::runtime
