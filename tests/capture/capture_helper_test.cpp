// tovrin-capture as the desktop runs it, against a private PulseAudio: the
// control files, its output lines, the segments it writes and every way it
// ends.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "capture/helper_arguments.h"
#include "capture_testing.h"
#include "pulse_server.h"

namespace tovrin::capture::testing {
namespace {

const std::string kReadyLine = "TOVRIN_CAPTURE_READY ";
const std::string kAudioLine = "TOVRIN_CAPTURE_FIRST_OUTPUT audio\n";
const std::string kMicrophoneLine = "TOVRIN_CAPTURE_FIRST_OUTPUT microphone\n";

class CaptureHelperTest : public ::testing::Test {
 protected:
  std::filesystem::path segments() const { return dir_.path() / "segments"; }
  std::filesystem::path control() const { return dir_.path() / "capture-control"; }

  Program start(const std::vector<std::string>& args, Environment env = {}, const std::filesystem::path& cwd = {}) {
    Environment all = server_.environment();
    all.insert(all.end(), env.begin(), env.end());
    return Program(TOVRIN_CAPTURE_HELPER, args, all, output_.path(), cwd);
  }

  // Until `control`/capture.ready exists and both streams delivered audio;
  // false when the helper ended first.
  static bool wait_capturing(Program& helper, const std::filesystem::path& control) {
    return eventually([&] {
             if (helper.wait_for(0ms)) return true;
             const std::string err = helper.err();
             return std::filesystem::exists(control / "capture.ready") && err.find(kAudioLine) != std::string::npos &&
                    err.find(kMicrophoneLine) != std::string::npos;
           }) &&
           !helper.wait_for(0ms);
  }

  // Every segment of both labels has its marker and reads back as CAF with
  // 16-bit little-endian stereo at 48 kHz; answers the samples of each
  // label, in order.
  static std::pair<std::vector<std::int16_t>, std::vector<std::int16_t>> finished_segments(
      const std::filesystem::path& segments
  ) {
    std::vector<std::int16_t> interviewer, candidate;
    int segments_seen = 0;
    for (const std::string& name : list_folder(segments)) {
      if (name.ends_with(".ready")) continue;
      // Where speech began: beside a segment of its own name.
      if (name.ends_with(".speech")) {
        EXPECT_TRUE(std::filesystem::exists(segments / name.substr(0, name.size() - 7))) << name;
        continue;
      }
      ++segments_seen;
      EXPECT_TRUE(std::filesystem::exists(segments / (name + ".ready"))) << name;
      const auto segment = read_segment(segments / name);
      EXPECT_TRUE(segment) << name;
      if (!segment) continue;
      EXPECT_EQ(segment->format, SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE) << name;
      EXPECT_EQ(segment->rate, 48000) << name;
      EXPECT_EQ(segment->channels, 2) << name;
      auto& into = name.starts_with("interviewer-") ? interviewer : candidate;
      into.insert(into.end(), segment->samples.begin(), segment->samples.end());
    }
    EXPECT_TRUE(std::filesystem::exists(segments / "interviewer-000001.caf.ready"));
    EXPECT_TRUE(std::filesystem::exists(segments / "candidate-000001.caf.ready"));
    EXPECT_GE(segments_seen, 2);
    return {interviewer, candidate};
  }

  PulseServer server_;
  TempDir dir_;
  TempDir output_;
};

// The desktop's run: all three arguments, then audio on both sides, then the
// stop file.
TEST_F(CaptureHelperTest, RecordsTheCallAndTheMicrophoneIntoSeparateSegments) {
  auto helper = start({segments().string(), control().string(), std::to_string(::getpid())});
  ASSERT_TRUE(wait_capturing(helper, control())) << helper.err();
  EXPECT_EQ(read_text(control() / "capture.pid"), std::to_string(helper.pid()));
  EXPECT_EQ(read_text(control() / "capture.ready"), "ready");
  EXPECT_EQ(helper.out(), kReadyLine + segments().string() + "\n");

  write_tone(output_.path() / "call.wav", 440, 1.5);
  write_tone(output_.path() / "room.wav", 1000, 1.5);
  std::thread room([&] { EXPECT_TRUE(server_.play(output_.path() / "room.wav", "room")); });
  EXPECT_TRUE(server_.play(output_.path() / "call.wav", "call"));
  room.join();

  write_text(control() / "capture.stop", "stop");
  const auto exit = helper.wait_for(30s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0) << helper.err();
  const std::string err = helper.err();
  EXPECT_EQ(count_of(err, kAudioLine), 1u) << err;
  EXPECT_EQ(count_of(err, kMicrophoneLine), 1u) << err;
  EXPECT_EQ(err.size(), kAudioLine.size() + kMicrophoneLine.size()) << err;
  EXPECT_FALSE(std::filesystem::exists(control() / "capture.error"));

  const auto [interviewer, candidate] = finished_segments(segments());
  // A third of full scale was played on each side, and nothing crossed.
  EXPECT_GT(tone_amplitude(interviewer, 2, 48000, 440), 8000.0);
  EXPECT_LT(tone_amplitude(interviewer, 2, 48000, 1000), 300.0);
  EXPECT_GT(tone_amplitude(candidate, 2, 48000, 1000), 8000.0);
  EXPECT_LT(tone_amplitude(candidate, 2, 48000, 440), 300.0);
}

// Every way to end a capture that is not a failure: status 0, and the last
// segment of each side finished and marked.
TEST_F(CaptureHelperTest, StopsCleanlyOnTheStopFileTheOwnersEndAndSignals) {
  enum class Way { stop_file, owner_gone, sigterm, sigint };
  const struct Row {
    const char* name;
    Way way;
  } rows[] = {
      {"stop file", Way::stop_file},
      {"owner gone", Way::owner_gone},
      {"SIGTERM", Way::sigterm},
      {"SIGINT", Way::sigint}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir run;
    const auto segments = run.path() / "segments";
    const auto control = run.path() / "capture-control";
    Program owner("/bin/sleep", {"600"}, {}, output_.path());
    auto helper = start({segments.string(), control.string(), std::to_string(owner.pid())});
    ASSERT_TRUE(wait_capturing(helper, control)) << helper.err();
    switch (row.way) {
      case Way::stop_file: write_text(control / "capture.stop", "stop"); break;
      case Way::owner_gone: owner.end_now(); break;
      case Way::sigterm: helper.signal(SIGTERM); break;
      case Way::sigint: helper.signal(SIGINT); break;
    }
    const auto exit = helper.wait_for(30s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0) << helper.err();
    finished_segments(segments);
  }
}

// Nothing that is not a live user process stops the helper, and a stop file
// left from an earlier run is no stop request: each still records when its
// second segment opens, about five seconds of silence later.
TEST_F(CaptureHelperTest, RunsOnWithoutAValidOwnerAndDespiteAStaleStopFile) {
  struct Row {
    const char* name;
    std::vector<std::string> extra;
    bool stale_files;
  };
  const Row rows[] = {
      {"owner abc", {"abc"}, false},
      {"owner 0", {"0"}, false},
      {"owner 1 (init)", {"1"}, false},
      {"owner past the largest pid", {"99999999999"}, false},
      {"stale control files", {}, true}};
  struct Running {
    TempDir dir;
    std::optional<Program> helper;
  };
  std::vector<std::unique_ptr<Running>> runs;
  for (const Row& row : rows) {
    auto run = std::make_unique<Running>();
    const auto control = run->dir.path() / "capture-control";
    if (row.stale_files) {
      std::filesystem::create_directories(control);
      write_text(control / "capture.stop", "stop");
      write_text(control / "capture.error", "an earlier failure");
      write_text(control / "capture.ready", "ready");
    }
    std::vector<std::string> args = {(run->dir.path() / "segments").string(), control.string()};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    run->helper.emplace(start(args));
    runs.push_back(std::move(run));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    Program& helper = *runs[i]->helper;
    const auto segments = runs[i]->dir.path() / "segments";
    EXPECT_TRUE(eventually(
        [&] { return helper.wait_for(0ms) || std::filesystem::exists(segments / "interviewer-000002.caf"); }, 60s
    ));
    EXPECT_FALSE(helper.wait_for(0ms)) << helper.err();
    EXPECT_FALSE(std::filesystem::exists(runs[i]->dir.path() / "capture-control" / "capture.error"));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    write_text(runs[i]->dir.path() / "capture-control" / "capture.stop", "stop");
    const auto exit = runs[i]->helper->wait_for(30s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
  }
}

// Without arguments the helper works under the current folder; with only a
// segments folder its control folder is the one beside it.
TEST_F(CaptureHelperTest, DefaultFoldersFollowTheArguments) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::filesystem::path segments;  // under the run's folder
    std::filesystem::path control;
  };
  const Row rows[] = {
      {"no arguments", {}, "runtime/segments", "runtime/capture-control"},
      {"only segments", {"session/segs"}, "session/segs", "session/capture-control"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir run;
    std::vector<std::string> args;
    for (const auto& arg : row.args) args.push_back((run.path() / arg).string());
    auto helper = start(args, {}, run.path());
    const auto control = run.path() / row.control;
    ASSERT_TRUE(wait_capturing(helper, control)) << helper.err();
    EXPECT_EQ(helper.out(), kReadyLine + (run.path() / row.segments).string() + "\n");
    write_text(control / "capture.stop", "stop");
    const auto exit = helper.wait_for(30s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
    finished_segments(run.path() / row.segments);
  }
}

// A start that fails leaves its reason in capture.error (and no ready file,
// even one from an earlier run), says it on standard error and ends with
// status 1.
TEST_F(CaptureHelperTest, StartFailuresAreReportedThroughTheErrorFile) {
  struct Row {
    const char* name;
    Environment env;
    std::vector<std::string> pactl;  // run before the start
    std::string message;
  };
  const Row rows[] = {
      {"no server on the socket",
       {{"PULSE_SERVER", "unix:" + (dir_.path() / "nothing-here").string()}},
       {},
       "PulseAudio is not reachable: Connection refused"},
      {"default source is the call's monitor",
       {},
       {"set-default-source", "call.monitor"},
       "No microphone: the default source is the monitor of call"},
      {"no sink at all", {}, {"unload-module", "module-null-sink"}, "Could not record @DEFAULT_SINK@: No such entity"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir run;
    const auto control = run.path() / "capture-control";
    std::filesystem::create_directories(control);
    write_text(control / "capture.ready", "ready");
    if (!row.pactl.empty()) {
      ASSERT_TRUE(server_.pactl(row.pactl));
    }
    auto helper = start({(run.path() / "segments").string(), control.string(), std::to_string(::getpid())}, row.env);
    const auto exit = helper.wait_for(30s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1);
    EXPECT_EQ(read_text(control / "capture.error"), row.message);
    EXPECT_EQ(helper.err(), "Tovrin capture error: " + row.message + "\n");
    EXPECT_EQ(helper.out(), "");
    EXPECT_EQ(read_text(control / "capture.pid"), std::to_string(helper.pid()));
    EXPECT_FALSE(std::filesystem::exists(control / "capture.ready"));
  }
}

// A socket that takes connections into its backlog and never answers: the
// start gives up by itself with a message, and a stop signal during the
// start ends the helper quietly at once.
TEST_F(CaptureHelperTest, AServerThatNeverAnswersDoesNotHoldTheHelper) {
  const auto socket_path = dir_.path() / "silent";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  const Environment silent = {{"PULSE_SERVER", "unix:" + socket_path.string()}};

  {
    SCOPED_TRACE("left alone");
    const auto control = dir_.path() / "alone";
    auto helper = start({segments().string(), control.string()}, silent);
    const auto exit = helper.wait_for(60s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1);
    EXPECT_EQ(read_text(control / "capture.error"), "PulseAudio is not reachable: Timeout");
    EXPECT_EQ(helper.err(), "Tovrin capture error: PulseAudio is not reachable: Timeout\n");
  }
  {
    SCOPED_TRACE("terminated while starting");
    const auto control = dir_.path() / "terminated";
    auto helper = start({segments().string(), control.string()}, silent);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(control / "capture.pid"); }));
    helper.signal(SIGTERM);
    const auto exit = helper.wait_for(60s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
    EXPECT_EQ(helper.err(), "");
    EXPECT_FALSE(std::filesystem::exists(control / "capture.error"));
    EXPECT_FALSE(std::filesystem::exists(control / "capture.ready"));
  }
  ::close(listener);
}

// The server going away while recording ends the capture with status 1, the
// segments written so far finished and readable.
TEST_F(CaptureHelperTest, ServerGoingAwayStopsTheCaptureWithStatus1) {
  auto helper = start({segments().string(), control().string(), std::to_string(::getpid())});
  ASSERT_TRUE(wait_capturing(helper, control())) << helper.err();
  ASSERT_EQ(::kill(server_.daemon_pid(), SIGKILL), 0);
  const auto exit = helper.wait_for(30s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 1);
  // The two streams' first buffers come in either order; the failure is
  // the last word.
  const std::string err = helper.err();
  EXPECT_EQ(count_of(err, kAudioLine), 1u) << err;
  EXPECT_EQ(count_of(err, kMicrophoneLine), 1u) << err;
  EXPECT_TRUE(err.ends_with("\nTovrin capture stopped: Connection terminated\n")) << err;
  EXPECT_EQ(
      err.size(),
      kAudioLine.size() + kMicrophoneLine.size() + std::string("Tovrin capture stopped: Connection terminated\n").size()
  ) << err;
  EXPECT_FALSE(std::filesystem::exists(control() / "capture.error"));
  finished_segments(segments());
}

// Whether this machine lets a process mount a file system of its own (a
// user and mount namespace).
bool can_mount_privately() {
  TempDir probe;
  const std::string command =
      "unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs \"$0\"' " + probe.path().string() + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// A full disk stops the capture with a line saying so and capture.error for
// the desktop, instead of a new empty segment for every buffer that comes.
// The segments lie on a file system of 256 KiB that only the helper sees.
TEST_F(CaptureHelperTest, AFullDiskStopsTheCaptureAndTellsTheDesktop) {
  if (!can_mount_privately()) GTEST_SKIP() << "no mount namespace here: a small file system cannot be made";
  std::filesystem::create_directories(segments());
  Environment env = server_.environment();
  Program helper(
      "/usr/bin/unshare",
      {"-rm", "sh", "-c", "mount -t tmpfs -o size=256k tmpfs \"$1\" && exec \"$0\" \"$@\"", TOVRIN_CAPTURE_HELPER,
       segments().string(), control().string(), std::to_string(::getpid())},
      env, output_.path()
  );
  const auto exit = helper.wait_for(60s);
  ASSERT_TRUE(exit) << "still capturing on a full disk; standard error: " << helper.err().substr(0, 2000);
  EXPECT_EQ(exit->code, 1);
  const std::string message = "No space left on the disk for the recordings in " + segments().string();
  EXPECT_EQ(read_text(control() / "capture.error"), message);
  const std::string err = helper.err();
  EXPECT_NE(err.find("\nTovrin capture stopped: " + message + "\n"), std::string::npos) << err.substr(0, 2000);
  // It stopped at the first segment that did not fit: a handful of failure
  // lines at most, not one for each buffer.
  EXPECT_LT(count_of(err, "writer error"), 10u) << err.substr(0, 2000);
}

TEST(HelperArguments, PathsAndOwner) {
  struct Row {
    std::vector<std::string> args;
    std::string segments;
    std::string control;
    std::optional<pid_t> owner;
  };
  const Row rows[] = {
      {{}, "/work/runtime/segments", "/work/runtime/capture-control", std::nullopt},
      {{"/s/segs"}, "/s/segs", "/s/capture-control", std::nullopt},
      {{"/s/segs/"}, "/s/segs", "/s/capture-control", std::nullopt},
      {{"rel/segs"}, "/work/rel/segs", "/work/rel/capture-control", std::nullopt},
      {{"/s/segs", "ctl"}, "/s/segs", "/work/ctl", std::nullopt},
      {{"/s", "/c", "4242"}, "/s", "/c", 4242},
      {{"/s", "/c", "+4242"}, "/s", "/c", 4242},
      {{"/s", "/c", "abc"}, "/s", "/c", std::nullopt},
      {{"/s", "/c", "42abc"}, "/s", "/c", std::nullopt},
      {{"/s", "/c", ""}, "/s", "/c", std::nullopt},
      {{"/s", "/c", "0"}, "/s", "/c", std::nullopt},
      {{"/s", "/c", "1"}, "/s", "/c", std::nullopt},
      {{"/s", "/c", "-5"}, "/s", "/c", std::nullopt},
      {{"/s", "/c", "2147483648"}, "/s", "/c", std::nullopt},
  };
  for (const Row& row : rows) {
    const auto parsed = parse_helper_arguments(row.args, "/work");
    const std::string trace = row.args.empty() ? "(none)" : row.args.back();
    EXPECT_EQ(parsed.segments, row.segments) << trace;
    EXPECT_EQ(parsed.control, row.control) << trace;
    EXPECT_EQ(parsed.owner, row.owner) << trace;
  }
}

TEST(HelperArguments, HelpIsTheOnlyOptionAndAnyOtherDashArgumentIsRefused) {
  struct Row {
    std::vector<std::string> args;
    HelperRequest request;
    std::string refused;
  };
  const Row rows[] = {
      {{}, HelperRequest::run, ""},
      {{"/s", "/c", "4242"}, HelperRequest::run, ""},
      {{"./-x"}, HelperRequest::run, ""},
      {{"segs-"}, HelperRequest::run, ""},
      {{"--help"}, HelperRequest::help, ""},
      {{"-h"}, HelperRequest::help, ""},
      {{"/s", "--help"}, HelperRequest::help, ""},
      {{"--Help"}, HelperRequest::refuse, "--Help"},
      {{"-help"}, HelperRequest::refuse, "-help"},
      {{"--help=1"}, HelperRequest::refuse, "--help=1"},
      {{"--"}, HelperRequest::refuse, "--"},
      {{"/s", "/c", "-5"}, HelperRequest::refuse, "-5"},
      {{"-x", "-h"}, HelperRequest::refuse, "-x"},
  };
  for (const Row& row : rows) {
    std::string trace;
    for (const auto& arg : row.args) trace += " " + arg;
    SCOPED_TRACE(trace);
    const HelperCommand command = read_helper_command(row.args);
    EXPECT_EQ(command.request, row.request);
    EXPECT_EQ(command.refused, row.refused);
  }
}

}  // namespace
}  // namespace tovrin::capture::testing
