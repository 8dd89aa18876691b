// The FFmpeg capture adapter: the commands it builds, and tovrin-worker
// capture-ffmpeg as a program with stand-in ffmpeg and pactl programs that
// exit, fail or refuse to stop as a test tells them.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/child.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/worker/capture_ffmpeg.h"

namespace tovrin::sidecar::capture_ffmpeg {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

constexpr auto kLimit = 120'000ms;

fs::path program() { return fs::path(TOVRIN_BINARY_DIR) / "bin" / "tovrin-worker"; }

TEST(CaptureCommand, PlatformRoleAndDevice) {
  const std::vector<std::string> head{"ffmpeg", "-hide_banner", "-loglevel", "warning", "-nostdin"};
  auto tail = [](const std::string& role, const std::string& seconds) {
    return std::vector<std::string>{
        "-ac",
        "1",
        "-ar",
        "16000",
        "-f",
        "segment",
        "-segment_format_options",
        "flush_packets=1",
        "-segment_time",
        seconds,
        "-reset_timestamps",
        "1",
        "/seg/" + role + "-%06d.wav"};
  };
  const struct {
    std::string platform;
    std::string_view role;
    std::string device;
    int seconds;
    std::vector<std::string> input;  // empty: fails with `message`
    std::string message;
  } cases[] = {
      {"Linux", kInterviewer, "", 5, {"-f", "pulse", "-i", "call.monitor"}, ""},
      {"Linux", kCandidate, "", 5, {"-f", "pulse", "-i", "default"}, ""},
      {"Linux", kInterviewer, "sink2.monitor", 10, {"-f", "pulse", "-i", "sink2.monitor"}, ""},
      {"Linux", kCandidate, "mic", 5, {"-f", "pulse", "-i", "mic"}, ""},
      {"Windows", kCandidate, "Microphone (USB)", 5, {"-f", "dshow", "-i", "audio=Microphone (USB)"}, ""},
      {"Windows", kInterviewer, "", 5, {}, "Windows interviewer capture requires an explicit DirectShow audio device"},
      {"Windows", kCandidate, "", 5, {}, "Windows candidate capture requires an explicit DirectShow audio device"},
      {"Darwin", kCandidate, "", 5, {"-f", "avfoundation", "-i", ":0"}, ""},
      {"Darwin", kInterviewer, ":2", 5, {"-f", "avfoundation", "-i", ":2"}, ""},
      {"Darwin", kInterviewer, "", 5, {}, "macOS system audio should use the ScreenCaptureKit adapter"},
      {"FreeBSD", kCandidate, "mic", 5, {}, "Unsupported platform: FreeBSD"},
  };
  for (const auto& c : cases) {
    int asked = 0;
    auto command = capture_command(c.platform, c.role, c.device, "/seg", c.seconds, [&]() -> Result<std::string> {
      ++asked;
      return std::string("call.monitor");
    });
    SCOPED_TRACE(c.platform + " " + std::string(c.role) + " '" + c.device + "'");
    EXPECT_EQ(asked, c.platform == "Linux" && c.role == kInterviewer && c.device.empty() ? 1 : 0);
    if (c.input.empty()) {
      ASSERT_FALSE(command);
      EXPECT_EQ(command.error(), c.message);
      continue;
    }
    ASSERT_TRUE(command) << command.error();
    std::vector<std::string> expected = head;
    expected.insert(expected.end(), c.input.begin(), c.input.end());
    const auto rest = tail(std::string(c.role), std::to_string(c.seconds));
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(*command, expected);
  }
  // The monitor's failure is the command's.
  auto failed = capture_command("Linux", kInterviewer, "", "/seg", 5, []() -> Result<std::string> {
    return fail("PulseAudio reports no default sink");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "PulseAudio reports no default sink");
}

// A folder of stand-in tools first (and alone) on PATH.
class Tools {
 public:
  void add(const std::string& name, const std::string& body) {
    const fs::path file = dir_ / "bin" / name;
    fs::create_directories(file.parent_path());
    testing::write_text(file, "#!/bin/sh\necho \"$*\" >> \"" + (dir_ / (name + ".log")).string() + "\"\n" + body);
    fs::permissions(file, fs::perms::owner_all);
  }
  std::string log(const std::string& name) const {
    std::error_code error;
    return fs::exists(dir_ / (name + ".log"), error) ? testing::read_text(dir_ / (name + ".log")) : std::string();
  }
  fs::path segments() const { return dir_ / "segments"; }

  std::unique_ptr<testing::Child> run(std::vector<std::string> args) {
    args.insert(args.begin(), {"capture-ffmpeg", "--segments", segments().string()});
    return std::make_unique<testing::Child>(
        program(), args,
        std::map<std::string, std::string>{
            {"TOVRIN_OWNER_PID", ""}, {"PATH", (dir_ / "bin").string()}, {"HOME", dir_.path().string()}},
        dir_.path()
    );
  }

 private:
  TempDir dir_{"tovrin-capture"};
};

struct Ended {
  int status;
  std::string err;
};

Ended finish(testing::Child& child) {
  auto exit = child.wait_for(kLimit);
  EXPECT_TRUE(exit);
  if (!exit) return {-1, child.err()};
  EXPECT_TRUE(exit->exited) << "signal " << exit->status;
  return {exit->status, child.err()};
}

const std::string kRecord = "exec /bin/sleep 1000\n";
const std::vector<std::string> kDevices{"--microphone-device", "mic", "--system-device", "sys"};

TEST(CaptureProgram, EndsAsItsRecordersEnd) {
  const struct {
    std::string name;
    std::string ffmpeg;  // empty: none installed
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"both end well", "exit 0\n", kDevices, 0, "Capture processes ended\n"},
      {"one fails, other stopped",
       "case \"$*\" in *nosuch*) exit 1;; esac\n" + kRecord,
       {"--microphone-device", "mic", "--system-device", "nosuch"},
       1,
       "Capture process exited with 1\n"},
      {"candidate ends well, interviewer fails later",
       "case \"$*\" in *candidate*) exit 0;; esac\nread never < /dev/null\nexit 3\n", kDevices, 1,
       "Capture process exited with 3\n"},
      {"killed by a signal", "kill -9 $$\n", kDevices, 1, "Capture process exited with -9\n"},
      {"no ffmpeg", "", kDevices, 1, "ffmpeg is required\n"},
      {"no pactl for the default monitor", kRecord, {}, 1, "pactl CLI is not installed or executable\n"},
      {"bad segment length", kRecord, {"--segment-seconds", "0"}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tools tools;
    if (!c.ffmpeg.empty()) tools.add("ffmpeg", c.ffmpeg);
    auto child = tools.run(c.args);
    const Ended ended = finish(*child);
    EXPECT_EQ(ended.status, c.status) << ended.err;
    if (c.status == 2) {
      EXPECT_NE(ended.err.find("Usage:"), std::string::npos) << ended.err;
    } else {
      EXPECT_EQ(ended.err, c.err);
    }
  }
}

TEST(CaptureProgram, StopSignalEndsBothRecorders) {
  const struct {
    std::string name;
    std::string ffmpeg;
  } cases[] = {
      {"recorders stop when asked", kRecord},
      {"recorders that ignore the request are killed", "trap '' TERM\n" + kRecord},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tools tools;
    tools.add("ffmpeg", c.ffmpeg);
    auto child = tools.run(kDevices);
    // Both recorders started: each logged its arguments.
    for (auto deadline = std::chrono::steady_clock::now() + kLimit; std::chrono::steady_clock::now() < deadline;) {
      const std::string log = tools.log("ffmpeg");
      if (log.find("candidate-") != std::string::npos && log.find("interviewer-") != std::string::npos) break;
      ASSERT_FALSE(child->wait_for(20ms)) << child->err();
    }
    child->signal(SIGTERM);
    const Ended ended = finish(*child);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.err, "");
    const std::string log = tools.log("ffmpeg");
    EXPECT_NE(log.find("-f pulse -i mic "), std::string::npos) << log;
    EXPECT_NE(log.find("-f pulse -i sys "), std::string::npos) << log;
  }
}

// A recorder never outlives the adapter: killed without any chance to stop
// its children, the adapter still takes them with it.
TEST(CaptureProgram, RecordersEndWhenTheAdapterIsKilled) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "util-linux setpriv is not installed";
  Tools tools;
  tools.add("ffmpeg", "echo $$ >> \"${0%/*}/../pids\"\n" + kRecord);
  auto child = tools.run(kDevices);
  const fs::path pids = tools.segments().parent_path() / "pids";
  std::vector<pid_t> recorders;
  for (auto deadline = std::chrono::steady_clock::now() + kLimit;
       recorders.size() < 2 && std::chrono::steady_clock::now() < deadline;) {
    ASSERT_FALSE(child->wait_for(20ms)) << child->err();
    recorders.clear();
    std::error_code error;
    if (!fs::exists(pids, error)) continue;
    std::istringstream lines(testing::read_text(pids));
    for (pid_t pid = 0; lines >> pid;) recorders.push_back(pid);
  }
  ASSERT_EQ(recorders.size(), 2u);
  child->signal(SIGKILL);
  ASSERT_TRUE(child->wait_for(kLimit));
  // Gone, or a zombie nobody reaps: either way no longer recording.
  const auto running = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  };
  for (pid_t pid : recorders) {
    bool ended = false;
    for (auto deadline = std::chrono::steady_clock::now() + kLimit; std::chrono::steady_clock::now() < deadline;) {
      if (!running(pid)) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(ended) << "recorder " << pid << " outlived the adapter";
    if (!ended) ::kill(pid, SIGKILL);
  }
}

TEST(CaptureProgram, ListsDevicesWithPactlAlone) {
  Tools tools;
  tools.add("pactl", "echo 0 room.monitor\nexit 3\n");
  auto child = tools.run({"--list-devices"});
  const Ended ended = finish(*child);
  EXPECT_EQ(ended.status, 3);
  EXPECT_EQ(child->out(), "0 room.monitor\n");
  EXPECT_EQ(tools.log("pactl"), "list short sources\n");
}

TEST(CaptureProgram, NoDefaultSinkFailsBeforeRecording) {
  const struct {
    std::string pactl;
    std::string err;
  } cases[] = {
      {"echo\n", "PulseAudio reports no default sink\n"},
      {"echo gone >&2\nexit 1\n", "pactl get-default-sink failed (exit status: 1): gone\n"},
  };
  for (const auto& c : cases) {
    Tools tools;
    tools.add("pactl", c.pactl);
    tools.add("ffmpeg", kRecord);
    auto child = tools.run({});
    const Ended ended = finish(*child);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, c.err);
    EXPECT_EQ(tools.log("ffmpeg"), "");
  }
}

}  // namespace
}  // namespace tovrin::sidecar::capture_ffmpeg
