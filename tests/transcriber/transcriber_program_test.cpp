// The real tovrin-transcriber against the real tovrin-bridge, with scripted
// speech models: segment files written as the session's writers write them
// come out as transcript events, and every way the program ends.

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <algorithm>
#include <vector>

#include "capture/speech_audio.h"
#include "common/time.h"
#include "harness/bridge_fixture.h"
#include "harness/bridge_events.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/event_client.h"
#include "sidecars/tovrin/runner/backlog.h"
#include "sidecars/tovrin/runner/runner.h"
#include "sidecars/tovrin/runner/window_plan.h"
#include "sidecars/tovrin/speech/transcribe.h"
#include "transcriber/scripted_models.h"
#include "transcriber/segment_files.h"

namespace tovrin::sidecar::runner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace transcriber_testing;
using Clock = std::chrono::steady_clock;
using tovrin::testing::TempDir;

// Generous: a loaded machine with the sanitizers is slow.
constexpr auto kLimit = 180s;

const fs::path kModels = TOVRIN_TRANSCRIBER_MODELS;

fs::path program() { return fs::path(TOVRIN_BINARY_DIR) / "bin" / "tovrin-transcriber"; }

std::vector<Event> of_type(const std::vector<Event>& events, EventType type) {
  std::vector<Event> out;
  for (const Event& e : events)
    if (e.input.type == type) out.push_back(e);
  return out;
}

std::vector<std::string> audio_names(const std::vector<Event>& events) {
  std::vector<std::string> names;
  for (const Event& e : of_type(events, EventType::transcript))
    names.push_back(e.input.metadata.value("audio", std::string()));
  return names;
}

bool has_audio(const std::vector<Event>& events, const std::string& name) {
  return std::ranges::count(audio_names(events), name) > 0;
}

// The segments the engine heard, in order: a transcript's joined window
// names each of its segments, whichever of them the text went to.
std::vector<std::string> heard_names(const std::vector<Event>& events) {
  std::vector<std::string> names;
  for (const Event& e : of_type(events, EventType::transcript)) {
    const json::Value& m = e.input.metadata;
    const json::Value window = m.contains(kJoinedAudioKey) ? m.at(std::string(kJoinedAudioKey))
                                                           : json::Value::array({m.value("audio", std::string())});
    for (const json::Value& name : window)
      if (std::ranges::count(names, name.get<std::string>()) == 0) names.push_back(name.get<std::string>());
  }
  return names;
}

// One session: a bridge, a segments folder and the program.
class Session {
 public:
  explicit Session(bool with_bridge = true) {
    if (with_bridge) bridge_ = testing::Bridge::start();
    segments_ = work_ / "segments";
  }

  const fs::path& segments() const { return segments_; }
  void set_segments(fs::path path) { segments_ = std::move(path); }
  testing::Bridge& bridge() { return *bridge_; }
  // A bridge started afresh, as after the desktop or the bridge restarted:
  // it keeps its events in memory only, so it knows none of the last one's.
  void restart_bridge() {
    bridge_.reset();
    bridge_ = testing::Bridge::start();
  }
  std::string bridge_url() const { return "http://127.0.0.1:" + std::to_string(bridge_->port()); }
  testing::Child& child() { return *child_; }
  const TempDir& work() const { return work_; }

  void start(
      const std::string& model, std::vector<std::string> extra = {}, std::optional<std::string> bridge = std::nullopt,
      const fs::path& models = kModels
  ) {
    std::vector<std::string> args{
        "--segments", segments_.string(), "--model", model, "--bridge", bridge ? *bridge : bridge_url(), "--poll",
        "0.05"};
    args.insert(args.end(), extra.begin(), extra.end());
    child_ = std::make_unique<testing::Child>(
        program(), args,
        std::map<std::string, std::string>{{"TOVRIN_OWNER_PID", ""}, {"TOVRIN_MODELS_DIR", models.string()}},
        work_.path()
    );
  }

  std::vector<Event> events() {
    auto client = EventClient::create(bridge_url());
    EXPECT_TRUE(client);
    auto batch = client->events(0);
    EXPECT_TRUE(batch) << batch.error();
    return batch ? batch->events : std::vector<Event>{};
  }

  // Polls the bridge until `done` holds; fails the test (with the program's
  // standard error) when it does not within the limit or the program ends.
  std::vector<Event> wait_for(const std::function<bool(const std::vector<Event>&)>& done) {
    return testing::wait_for_events([this] { return events(); }, done, *child_, "transcriber", kLimit);
  }

  std::vector<Event> wait_ready() {
    return wait_for([](const auto& events) { return !of_type(events, EventType::runner_status).empty(); });
  }

  std::vector<Event> wait_transcript(const std::string& name) {
    return wait_for([&](const auto& events) { return has_audio(events, name); });
  }

  std::optional<testing::ChildExit> wait_exit() {
    return child_->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit));
  }

  fs::path segment(const std::string& name) const { return segments_ / name; }

 private:
  TempDir work_{"tovrin-transcriber"};
  std::unique_ptr<testing::Bridge> bridge_;
  fs::path segments_;
  std::unique_ptr<testing::Child> child_;
};

// How the program ended; `status` is its exit status.
void expect_exit(Session& session, int status) {
  const auto exit = session.wait_exit();
  ASSERT_TRUE(exit) << "still running; standard error: " << session.child().err();
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->status, status) << session.child().err();
}

void expect_runner_status(
    const EventInput& event, const std::string& text, const std::string& session, const std::string& runner_id,
    const json::Value& metadata
) {
  EXPECT_EQ(event.type, EventType::runner_status);
  EXPECT_EQ(event.speaker, Speaker::system);
  EXPECT_EQ(event.text, text);
  EXPECT_EQ(event.session_id, session);
  EXPECT_EQ(event.runner_id, runner_id);
  EXPECT_FALSE(event.confidence);
  EXPECT_EQ(event.metadata, metadata);
}

SystemTime ago(std::chrono::milliseconds age) { return std::chrono::system_clock::now() - age; }

void write_old_wav(const fs::path& path, std::chrono::milliseconds age, double seconds = 1.0) {
  write_wav(path, seconds);
  set_modified(path, ago(age));
}

TEST(TranscriberProgram, TranscribesWhatEachWriterWritesAndLabelsItsSpeaker) {
  Session session;
  // A folder that does not exist yet: the program creates it, owner-only.
  session.set_segments(session.work() / "data" / "segments");
  // The base given with a trailing "/".
  session.start(kSpeechModel, {"--session", "s-42"}, session.bridge_url() + "/");
  auto events = session.wait_ready();
  ASSERT_EQ(events.size(), 1u);
  expect_runner_status(
      events[0].input, "Runner ready with Whisper speech", "s-42", "local-whisper",
      json::Value{{"segments", session.segments().string()}, {"speaker_mode", "source-separated"}}
  );
  struct stat info {};
  ASSERT_EQ(::stat(session.segments().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The FFmpeg adapter's settled WAV and an M4A, in the order of their
  // times; then the capture helper's CAF, taken at once thanks to its
  // marker (from then on the folder is a marking writer's).
  write_old_wav(session.segment("candidate-000001.wav"), 30s);
  write_m4a(session.segment("System-000001.m4a"), 2.0);
  set_modified(session.segment("System-000001.m4a"), ago(20s));
  session.wait_for([](const auto& e) { return of_type(e, EventType::transcript).size() == 2; });
  write_caf(session.segment("interviewer-000001.caf"), 2.0);
  write_marker(session.segment("interviewer-000001.caf"));

  events = session.wait_for([](const auto& e) { return of_type(e, EventType::transcript).size() == 3; });
  const auto transcripts = of_type(events, EventType::transcript);
  ASSERT_EQ(transcripts.size(), 3u);
  struct Row {
    std::string audio;
    Speaker speaker;
  };
  const Row expected[] = {
      {"candidate-000001.wav", Speaker::candidate},
      {"System-000001.m4a", Speaker::interviewer},
      {"interviewer-000001.caf", Speaker::interviewer}};
  const std::string phrase = model_text(kModels, kSpeechModel);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].audio);
    const EventInput& t = transcripts[i].input;
    EXPECT_EQ(t.metadata, (json::Value{{"audio", expected[i].audio}}));
    EXPECT_EQ(t.speaker, expected[i].speaker);
    EXPECT_EQ(t.text, phrase);
    EXPECT_EQ(t.session_id, "s-42");
    EXPECT_EQ(t.runner_id, "local-whisper");
    EXPECT_FALSE(t.confidence);
  }
  EXPECT_EQ(session.child().err(), "");
}

// Waits until the program opens `name` in `dir`.
class OpenWatch {
 public:
  OpenWatch(const fs::path& dir) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_OPEN), 0);
  }
  ~OpenWatch() { ::close(fd_); }
  bool wait_open(const std::string& name) {
    for (const auto deadline = Clock::now() + kLimit; Clock::now() < deadline;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      alignas(inotify_event) char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len && name == event->name) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }

 private:
  int fd_;
};

// Puts FFmpeg's placeholder sizes (RIFF and data, 0xFFFFFFFF) back into a
// finished WAV, as they stand while its recorder still writes it; keeps the
// file's time.
void write_placeholder_sizes(const fs::path& path) {
  const auto modified = fs::last_write_time(path);
  std::string bytes = testing::read_text(path);
  const std::size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  bytes.replace(4, 4, "\xFF\xFF\xFF\xFF");
  bytes.replace(data + 4, 4, "\xFF\xFF\xFF\xFF");
  write_bytes(path, bytes);
  fs::last_write_time(path, modified);
}

// A recorder that stalls keeps its file unchanged with the sizes still
// placeholders: that file waits, however old, until FFmpeg writes its sizes
// (or a later segment of its role appears, or the session stops).
// The text of a scripted window lies in its one segment, from the window's
// start to `end` seconds.
double scripted_end(const std::string& model) {
  std::ifstream in(kModels / ("ggml-" + model + ".bin.json"));
  return json::Value::parse(in).at("end").get<double>();
}

// Segments of one speaker that wait together are heard in one window, the
// interviewer's before the candidate's; the text goes to the segment its
// timestamps fall in, and each transcript names the window's segments.
TEST(TranscriberProgram, OneSpeakersWaitingSegmentsAreHeardInOneWindow) {
  Session session;
  fs::create_directories(session.segments());
  // The scripted segment lies in the first, longest one.
  const double first = scripted_end(kSpeechModel) + 1;
  ASSERT_LT(first + 2 * (kJoinGapSeconds + 1), kWindowSeconds);
  write_old_wav(session.segment("candidate-000001.wav"), 40s);
  write_old_wav(session.segment("candidate-000002.wav"), 39s);
  write_old_wav(session.segment("system-000001.wav"), 30s, first);
  write_old_wav(session.segment("system-000002.wav"), 29s);
  write_old_wav(session.segment("system-000003.wav"), 28s);
  session.start(kSpeechModel);
  const auto events = session.wait_for([](const auto& e) { return heard_names(e).size() == 5; });
  const auto transcripts = of_type(events, EventType::transcript);
  ASSERT_EQ(transcripts.size(), 2u);
  const std::string phrase = model_text(kModels, kSpeechModel);
  EXPECT_EQ(transcripts[0].input.speaker, Speaker::interviewer);
  EXPECT_EQ(transcripts[0].input.text, phrase);
  EXPECT_EQ(
      transcripts[0].input.metadata,
      (json::Value{
          {"audio", "system-000001.wav"},
          {"joined_audio", {"system-000001.wav", "system-000002.wav", "system-000003.wav"}}})
  );
  EXPECT_EQ(transcripts[1].input.speaker, Speaker::candidate);
  EXPECT_EQ(transcripts[1].input.text, phrase);
  EXPECT_EQ(heard_names({transcripts[1]}), (std::vector<std::string>{"candidate-000001.wav", "candidate-000002.wav"}));
  EXPECT_EQ(session.child().err(), "");
}

// Past the candidate's backlog limit the oldest of their audio is left
// unheard: the page is told which, and the recording stays.
TEST(TranscriberProgram, TheCandidatesAudioPastTheBacklogLimitIsLeftUntranscribed) {
  Session session;
  fs::create_directories(session.segments());
  const double newest = kCandidateBacklogSeconds / 2;
  write_old_wav(session.segment("microphone-000001.wav"), 40s, 3.0);
  write_old_wav(session.segment("microphone-000002.wav"), 30s, newest);
  write_old_wav(session.segment("microphone-000003.wav"), 20s, newest);
  session.start(kSpeechModel);
  const auto events = session.wait_for([](const auto& e) { return heard_names(e).size() == 2; });
  EXPECT_EQ(heard_names(events), (std::vector<std::string>{"microphone-000002.wav", "microphone-000003.wav"}));
  std::vector<EventInput> skipped;
  for (const Event& e : of_type(events, EventType::runner_status))
    if (e.input.metadata.contains(kSkippedAudioKey)) skipped.push_back(e.input);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(
      skipped[0].text, "Candidate audio left untranscribed to keep up with the interviewer: 3 s, kept in the recording"
  );
  EXPECT_EQ(skipped[0].speaker, Speaker::system);
  EXPECT_EQ(skipped[0].metadata.at(std::string(kSkippedAudioKey)), json::Value::array({"microphone-000001.wav"}));
  EXPECT_EQ(skipped[0].metadata.at(std::string(kSkippedSecondsKey)), 3.0);
  EXPECT_EQ(skipped[0].metadata.at(std::string(kWarningKey)), true);
  EXPECT_TRUE(fs::exists(session.segment("microphone-000001.wav")));
  // Skipped is taken: a restart does not hear it either.
  session.child().signal(SIGINT);
  expect_exit(session, 0);
  session.start(kSpeechModel);
  write_old_wav(session.segment("microphone-000004.wav"), 1s);
  const auto later = session.wait_transcript("microphone-000004.wav");
  EXPECT_EQ(
      heard_names(later),
      (std::vector<std::string>{"microphone-000002.wav", "microphone-000003.wav", "microphone-000004.wav"})
  );
}

TEST(TranscriberProgram, AStalledRecordersFileWaitsForItsSizes) {
  Session session;
  fs::create_directories(session.segments());
  write_old_wav(session.segment("candidate-000001.wav"), 30s);
  write_placeholder_sizes(session.segment("candidate-000001.wav"));
  // A finished file of another role, newer: taken in the same scan, after
  // the stalled one would have been.
  write_old_wav(session.segment("speaker-000001.wav"), 10s);
  session.start(kSpeechModel);
  auto events = session.wait_transcript("speaker-000001.wav");
  EXPECT_EQ(audio_names(events), std::vector<std::string>{"speaker-000001.wav"});

  // The recorder goes on and ends the file.
  write_old_wav(session.segment("candidate-000001.wav"), 30s);
  session.wait_transcript("candidate-000001.wav");

  // At a stop the writers have ended: a file left with its placeholders
  // (a recorder killed) is still taken before "Runner stopped".
  write_wav(session.segment("candidate-000002.wav"), 1.0);
  write_placeholder_sizes(session.segment("candidate-000002.wav"));
  session.child().signal(SIGTERM);
  expect_exit(session, 0);
  events = session.events();
  EXPECT_EQ(
      audio_names(events),
      (std::vector<std::string>{"speaker-000001.wav", "candidate-000001.wav", "candidate-000002.wav"})
  );
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().input.text, "Runner stopped");
}

// A transcriber started again on a session's folder takes up where the last
// one stopped: the names it took are kept beside the folder, never in it.
TEST(TranscriberProgram, ARestartedRunTakesUpWhereTheLastStopped) {
  Session session;
  fs::create_directories(session.segments());
  write_old_wav(session.segment("system-000001.wav"), 30s);
  write_old_wav(session.segment("microphone-000001.wav"), 20s);
  session.start(kSpeechModel);
  session.wait_for([](const auto& e) { return of_type(e, EventType::transcript).size() == 2; });
  session.child().signal(SIGINT);
  expect_exit(session, 0);
  const fs::path list = session.segments().string() + ".posted";
  EXPECT_TRUE(fs::exists(list));
  for (const auto& entry : fs::directory_iterator(session.segments()))
    EXPECT_TRUE(entry.path().filename().string().ends_with(".wav")) << entry.path();

  write_old_wav(session.segment("system-000002.wav"), 10s);
  session.start(kSpeechModel);
  const auto events = session.wait_transcript("system-000002.wav");
  auto names = audio_names(events);
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"microphone-000001.wav", "system-000001.wav", "system-000002.wav"}));
}

// Too long to share a window: each segment's words are its own transcript.
constexpr double kAloneSeconds = kWindowSeconds / 2 + 1;

std::vector<std::string> list_lines(const fs::path& list) {
  std::vector<std::string> lines;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<Event> activity_of(const std::vector<Event>& events, const std::string& state) {
  std::vector<Event> out;
  for (const Event& e : of_type(events, EventType::speech_activity))
    if (e.input.metadata.value("state", std::string()) == state) out.push_back(e);
  return out;
}

// Segments the last run took and was not done with.
std::vector<std::string> in_work(const fs::path& segments) {
  const auto posted = list_lines(posted_list_path(segments));
  std::vector<std::string> names;
  for (const std::string& name : list_lines(taken_list_path(segments)))
    if (std::ranges::count(posted, name) == 0 && std::ranges::count(names, name) == 0) names.push_back(name);
  return names;
}

// A transcriber killed outright while it holds and hears segments loses none
// of them: the next run hears again what was in work, and every segment's
// words reach the bridge exactly once.
TEST(TranscriberProgram, ARunKilledMidWindowLosesNoSegmentAndRepeatsNone) {
  Session session;
  fs::create_directories(session.segments());
  const double seconds = kAloneSeconds;
  std::vector<std::string> names;
  for (int i = 1; i <= 8; ++i) {
    names.push_back("system-00000" + std::to_string(i) + ".wav");
    write_old_wav(session.segment(names.back()), std::chrono::seconds(60 - i), seconds);
  }
  session.start(kSpeechModel);
  session.wait_for([](const auto& e) { return !of_type(e, EventType::transcript).empty(); });
  // Held still while the lists are read, then killed where it stands.
  session.child().signal(SIGSTOP);
  const auto working = in_work(session.segments());
  EXPECT_FALSE(working.empty()) << "the run was done with every segment before the kill";
  session.child().signal(SIGKILL);
  const auto killed = session.wait_exit();
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->exited);

  session.start(kSpeechModel);
  const auto events = session.wait_for([&](const auto& e) {
    return std::ranges::all_of(names, [&](const std::string& name) { return has_audio(e, name); });
  });
  auto heard = audio_names(events);
  std::ranges::sort(heard);
  EXPECT_EQ(heard, names);
  for (const Event& e : of_type(events, EventType::transcript))
    EXPECT_EQ(e.input.text, model_text(kModels, kSpeechModel));
  session.child().signal(SIGINT);
  expect_exit(session, 0);
  EXPECT_EQ(in_work(session.segments()), std::vector<std::string>{});
  EXPECT_EQ(session.child().err(), "");
}

// A run that ends after its post reached the bridge but before the segment
// is written down as done: the next run finds the post and does not repeat
// it, nor the speech announced for segments that are done.
TEST(TranscriberProgram, APostThatReachedTheBridgeIsNotRepeatedByTheNextRun) {
  Session session;
  fs::create_directories(session.segments());
  write_old_wav(session.segment("system-000001.wav"), 30s, kAloneSeconds);
  testing::write_text(session.segment("system-000001.wav.speech"), "");
  write_old_wav(session.segment("system-000002.wav"), 20s, kAloneSeconds);
  testing::write_text(session.segment("system-000002.wav.speech"), "");
  session.start(kSpeechModel);
  session.wait_for([](const auto& e) { return of_type(e, EventType::transcript).size() == 2; });
  session.child().signal(SIGINT);
  expect_exit(session, 0);
  // As a kill between the post and its line leaves the lists.
  auto posted = list_lines(posted_list_path(session.segments()));
  ASSERT_EQ(posted, (std::vector<std::string>{"system-000001.wav", "system-000002.wav"}));
  testing::write_text(posted_list_path(session.segments()), "system-000001.wav\n");

  write_old_wav(session.segment("system-000003.wav"), 10s);
  session.start(kSpeechModel);
  const auto events = session.wait_transcript("system-000003.wav");
  EXPECT_EQ(
      audio_names(events), (std::vector<std::string>{"system-000001.wav", "system-000002.wav", "system-000003.wav"})
  );
  std::vector<std::string> announced;
  for (const Event& e : of_type(events, EventType::speech_activity))
    if (e.input.metadata.value("state", std::string()) == "speaking")
      announced.push_back(e.input.metadata.value("audio", std::string()));
  EXPECT_EQ(announced, (std::vector<std::string>{"system-000001.wav", "system-000002.wav"}));
  session.child().signal(SIGINT);
  expect_exit(session, 0);
  EXPECT_EQ(in_work(session.segments()), std::vector<std::string>{});
}

// The bridge forgets its events when it restarts. A run that ended after a
// segment's transcript and another's "heard" reached the bridge, but before
// either was written down as done, is followed by a run against a bridge
// started afresh: it repeats neither, nor announces their speech again,
// and a segment the ended run took and never posted anything of is still
// posted, once.
TEST(TranscriberProgram, PostsThatReachedABridgeSinceRestartedAreNotRepeated) {
  Session session;
  fs::create_directories(session.segments());
  write_old_wav(session.segment("system-000001.wav"), 30s, kAloneSeconds);
  testing::write_text(session.segment("system-000001.wav.speech"), "");
  // Said to hold speech, but digital silence: heard without words.
  write_wav(session.segment("system-000002.wav"), 1.0, 16000, 1, 0, 440, 0.0);
  set_modified(session.segment("system-000002.wav"), ago(20s));
  testing::write_text(session.segment("system-000002.wav.speech"), "");
  session.start(kSpeechModel);
  session.wait_for([](const auto& e) { return has_audio(e, "system-000001.wav") && !activity_of(e, "heard").empty(); });
  session.child().signal(SIGINT);
  expect_exit(session, 0);
  auto posted = list_lines(posted_list_path(session.segments()));
  std::ranges::sort(posted);
  ASSERT_EQ(posted, (std::vector<std::string>{"system-000001.wav", "system-000002.wav"}));
  // As a kill after those posts and before their lines leaves the lists,
  // with a third segment taken and killed while it was heard.
  testing::write_text(posted_list_path(session.segments()), "");
  write_old_wav(session.segment("system-000003.wav"), 10s, kAloneSeconds);
  std::ofstream(taken_list_path(session.segments()), std::ios::app) << "system-000003.wav\n";

  session.restart_bridge();
  session.start(kSpeechModel);
  session.wait_transcript("system-000003.wav");
  session.child().signal(SIGINT);
  expect_exit(session, 0);
  const auto events = session.events();
  EXPECT_EQ(audio_names(events), std::vector<std::string>{"system-000003.wav"});
  std::vector<std::string> activity;
  for (const Event& e : of_type(events, EventType::speech_activity))
    activity.push_back(
        e.input.metadata.value("state", std::string()) + " " + e.input.metadata.value("audio", std::string())
    );
  EXPECT_EQ(activity, std::vector<std::string>{});
  EXPECT_EQ(in_work(session.segments()), std::vector<std::string>{});
  EXPECT_EQ(session.child().err(), "");
}

// Speech that runs on across cuts: the engine's one segment spans three
// joined segments and cannot say which of its words lie in which, so the
// last of them carries all the words; the others get no transcript of their
// own, one announced as speaking is said heard only after that transcript,
// and a run that ends before the three are written down as done repeats
// none of it.
TEST(TranscriberProgram, WordsSpanningJoinedSegmentsReachOneTranscriptOnce) {
  Session session;
  fs::create_directories(session.segments());
  const double first = scripted_end(kSpeechModel) / 2 + 1;
  ASSERT_GT(scripted_end(kSpeechModel), first + 2 * kJoinGapSeconds + 1);
  const std::vector<std::string> names = {"system-000001.wav", "system-000002.wav", "system-000003.wav"};
  write_old_wav(session.segment(names[0]), 30s, first);
  write_old_wav(session.segment(names[1]), 29s);
  write_old_wav(session.segment(names[2]), 28s);
  testing::write_text(session.segment(names[0] + ".speech"), "");
  auto heard_events = [](const std::vector<Event>& events) {
    std::vector<Event> heard;
    for (const Event& e : of_type(events, EventType::speech_activity))
      if (e.input.metadata.value("state", std::string()) == "heard") heard.push_back(e);
    return heard;
  };
  session.start(kSpeechModel);
  auto events = session.wait_for([&](const auto& e) {
    return !of_type(e, EventType::transcript).empty() && !heard_events(e).empty();
  });
  const auto transcripts = of_type(events, EventType::transcript);
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_EQ(transcripts[0].input.text, model_text(kModels, kSpeechModel));
  EXPECT_EQ(
      transcripts[0].input.metadata,
      (json::Value{{"audio", names[2]}, {"joined_audio", names}, {"carries_audio", names}})
  );
  const auto heard = heard_events(events);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].input.metadata.value("audio", std::string()), names[0]);
  EXPECT_GT(heard[0].sequence, transcripts[0].sequence);
  session.child().signal(SIGINT);
  expect_exit(session, 0);
  EXPECT_EQ(list_lines(posted_list_path(session.segments())), names);

  // As a kill between the transcript's post and the lines that follow it
  // leaves the lists: the second segment reached the bridge only inside the
  // third's transcript.
  testing::write_text(posted_list_path(session.segments()), "");
  write_old_wav(session.segment("system-000004.wav"), 10s, first);
  session.start(kSpeechModel);
  events = session.wait_transcript("system-000004.wav");
  EXPECT_EQ(audio_names(events), (std::vector<std::string>{names[2], "system-000004.wav"}));
  session.child().signal(SIGINT);
  expect_exit(session, 0);
  EXPECT_EQ(in_work(session.segments()), std::vector<std::string>{});
  EXPECT_EQ(session.child().err(), "");
}

// A run that ended part-way through a text too long for one event: the next
// posts the rest of that very text, as it was written down before its first
// event, and does not hear the segment again (other words would come). With
// nothing written down the part posted stands alone rather than be repeated.
// The same holds when the pieces reached a bridge that restarted since and
// only the run's own list of what reached it remembers them.
TEST(TranscriberProgram, ATextCutShortByTheRunsEndIsPostedToItsEnd) {
  struct Row {
    std::string name;
    std::vector<std::size_t> reached;  // the pieces that reached a bridge, from 1
    bool written = true;
    std::vector<std::size_t> posted;  // the pieces this run posts
    bool restarted = false;           // the bridge they reached is gone
  };
  const Row rows[] = {
      {"the first reached", {1}, true, {2, 3}},
      {"the first and the last reached", {1, 3}, true, {2}},
      {"nothing written down", {1}, false, {}},
      {"the first reached a bridge since restarted", {1}, true, {2, 3}, true},
      {"nothing written down, the bridge since restarted", {1, 2}, false, {}, true},
  };
  const std::string name = "system-000001.wav";
  const std::vector<std::string> pieces = {"How would you shard", "the KV cache across", "eight GPUs?"};
  const json::Value metadata = {{"audio", name}};
  auto piece_of = [&](std::size_t k) {
    json::Value m = metadata;
    m[std::string(kTextPieceKey)] = k;
    m[std::string(kTextPiecesKey)] = pieces.size();
    return m;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Session session;
    fs::create_directories(session.segments());
    write_old_wav(session.segment(name), 30s, kAloneSeconds);
    // What a run killed while it posted the text leaves.
    testing::write_text(taken_list_path(session.segments()), name + "\n");
    if (row.written)
      testing::write_text(
          pieces_list_path(session.segments()),
          json::Value{{"audio", name}, {"metadata", metadata}, {"pieces", pieces}}.dump() + "\n"
      );
    auto client = EventClient::create(session.bridge_url());
    ASSERT_TRUE(client);
    // A gone bridge's pieces are only in the run's own list of what reached it.
    std::ofstream own_list(reached_list_path(session.segments()));
    for (const std::size_t k : row.reached) {
      if (!row.restarted) {
        ASSERT_TRUE(publish(*client, Options{}, EventType::transcript, Speaker::interviewer, pieces[k - 1], piece_of(k))
        );
        continue;
      }
      const json::Value line = {
          {"metadata", piece_of(k)},
          {"runner_id", Options{}.runner_id},
          {"session_id", Options{}.session},
          {"type", "transcript"}};
      own_list << line.dump() << "\n";
    }
    own_list.close();
    const std::size_t at_bridge = row.restarted ? 0 : row.reached.size();
    write_old_wav(session.segment("system-000002.wav"), 10s);
    session.start(kSpeechModel);
    const auto events = session.wait_transcript("system-000002.wav");
    const auto transcripts = of_type(events, EventType::transcript);
    ASSERT_EQ(transcripts.size(), at_bridge + row.posted.size() + 1);
    for (std::size_t i = 0; i < row.posted.size(); ++i) {
      const EventInput& posted = transcripts[at_bridge + i].input;
      EXPECT_EQ(posted.text, pieces[row.posted[i] - 1]);
      EXPECT_EQ(posted.speaker, Speaker::interviewer);
      EXPECT_EQ(posted.metadata, piece_of(row.posted[i]));
    }
    EXPECT_EQ(transcripts.back().input.metadata.value("audio", std::string()), "system-000002.wav");
    session.child().signal(SIGINT);
    expect_exit(session, 0);
    EXPECT_EQ(in_work(session.segments()), std::vector<std::string>{});
    EXPECT_EQ(session.child().err(), "");
  }
}

// A segment that run after run took and none finished is likely what ended
// them: it is given up and said so, and the run goes on with the rest.
TEST(TranscriberProgram, ASegmentEveryRecentRunDiedOnIsGivenUp) {
  Session session;
  fs::create_directories(session.segments());
  write_old_wav(session.segment("system-000001.wav"), 30s, kAloneSeconds);
  write_old_wav(session.segment("system-000002.wav"), 20s, kAloneSeconds);
  std::string taken;
  for (int run = 0; run < kMaxRunsPerSegment; ++run) taken += "system-000001.wav\n";
  // The last run's line cut short by its kill names nothing.
  testing::write_text(taken_list_path(session.segments()), taken + "system-000002.wav\nsystem-0000");
  session.start(kSpeechModel);
  session.wait_transcript("system-000002.wav");
  session.child().signal(SIGINT);
  expect_exit(session, 0);
  EXPECT_EQ(audio_names(session.events()), std::vector<std::string>{"system-000002.wav"});
  EXPECT_EQ(
      session.child().err(),
      "Skipped system-000001.wav: " + std::to_string(kMaxRunsPerSegment) + " runs ended while it was heard\n"
  );
}

TEST(TranscriberProgram, PostsNothingWhenTheModelHearsNoSpeech) {
  Session session;
  fs::create_directories(session.segments());
  write_old_wav(session.segment("candidate-000001.wav"), 10s);
  OpenWatch watch(session.segments());
  session.start(kSilenceModel);
  session.wait_ready();
  ASSERT_TRUE(watch.wait_open("candidate-000001.wav"));
  // An interrupt is only looked at once the file in hand is finished, so
  // anything it gave would be posted before "Runner stopped".
  session.child().signal(SIGINT);
  expect_exit(session, 0);
  // A loaded machine can make the run late enough to say so: that notice
  // is the only other event there may be.
  std::vector<Event> events;
  for (const Event& e : session.events())
    if (!e.input.metadata.contains(kBacklogKey)) events.push_back(e);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].input.text, "Runner stopped");
}

// A marked segment of silence and one of a quiet room never reach the
// engine (the speech model would say its phrase for anything); the question
// does, and its transcript says when its speech ended on the audio's time.
TEST(TranscriberProgram, QuietSegmentsReachNoEngineAndSpeechCarriesItsTiming) {
  using capture::testing::Labelled;
  Session session;
  fs::create_directories(session.segments());
  const auto written = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const auto place = [&](const std::string& name, const Labelled& audio, std::chrono::milliseconds age) {
    capture::testing::write_wav(session.segment(name), audio);
    set_modified(session.segment(name), written - age);
    write_marker(session.segment(name));
  };
  place("interviewer-000001.wav", Labelled{}.pause(1.0), 3s);
  const Labelled question = Labelled{}.pause(0.4).say("What is tensor parallelism").pause(0.6);
  place("interviewer-000002.wav", question, 1s);
  place(
      "candidate-000001.wav",
      Labelled{}.pause(1.0).under(capture::testing::noise(capture::testing::Noise::room, 1.0, -50)), 2s
  );
  OpenWatch watch(session.segments());
  session.start(kSpeechModel);
  session.wait_ready();
  ASSERT_TRUE(watch.wait_open("candidate-000001.wav"));
  session.child().signal(SIGINT);
  expect_exit(session, 0);
  const auto transcripts = of_type(session.events(), EventType::transcript);
  ASSERT_EQ(audio_names(transcripts), std::vector<std::string>{"interviewer-000002.wav"});
  const json::Value& metadata = transcripts[0].input.metadata;
  ASSERT_TRUE(metadata.contains("silence_after") && metadata.contains("speech_ended_at")) << metadata.dump();
  const double silence = metadata["silence_after"].get<double>();
  EXPECT_NEAR(silence, question.seconds() - question.speech.back().end, 0.06);
  const auto ended = time::parse_rfc3339(metadata["speech_ended_at"].get<std::string>());
  ASSERT_TRUE(ended) << ended.error();
  const auto expected = time::Instant(written - 1s) - std::chrono::milliseconds(std::lround(silence * 1000));
  EXPECT_EQ(time::format_rfc3339(ended->instant), time::format_rfc3339(expected));
}

// What the reasoner needs to keep a question whole and to judge the call's
// audio: speech begun in a segment is announced before that segment's
// words, speech without words says so, and a microphone segment long after
// the last sound of the call says the call's audio is missing, until sound
// comes again.
TEST(TranscriberProgram, RelaysSpeechActivityAndWhetherTheCallsAudioArrives) {
  using capture::testing::Labelled;
  Session session;
  fs::create_directories(session.segments());
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const auto place = [&](const std::string& name, const Labelled& audio, SystemTime at, bool speech_marker) {
    if (speech_marker) testing::write_text(session.segment(name + ".speech"), "");
    capture::testing::write_wav(session.segment(name), audio);
    set_modified(session.segment(name), at);
    write_marker(session.segment(name));
  };
  place("interviewer-000001.wav", Labelled{}.pause(0.4).say("What is tensor parallelism").pause(0.6), now, true);
  // Said to hold speech, but too quiet for the engine: a hesitation.
  place("interviewer-000002.wav", Labelled{}.pause(1.0), now + 1s, true);
  session.start(kSpeechModel);
  // Segments read together are heard in one window after both are read, so
  // the hesitation's verdict may come before the question's words.
  auto events = session.wait_for([](const auto& seen) {
    return !activity_of(seen, "heard").empty() && !of_type(seen, EventType::transcript).empty();
  });

  const auto speaking = activity_of(events, "speaking");
  ASSERT_EQ(speaking.size(), 2u);
  EXPECT_EQ(speaking[0].input.metadata.value("audio", std::string()), "interviewer-000001.wav");
  EXPECT_EQ(speaking[0].input.speaker, Speaker::interviewer);
  EXPECT_TRUE(speaking[0].input.metadata.contains("speech_started_at"));
  const auto transcripts = of_type(events, EventType::transcript);
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_LT(speaking[0].sequence, transcripts[0].sequence);
  const auto heard = activity_of(events, "heard");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].input.metadata.value("audio", std::string()), "interviewer-000002.wav");
  EXPECT_TRUE(activity_of(events, "no_audio").empty());

  // The microphone goes on long after the call's last sound.
  place("candidate-000001.wav", Labelled{}.pause(0.4).say("Is this on").pause(0.6), now + 20s, false);
  events = session.wait_for([](const auto& seen) { return !activity_of(seen, "no_audio").empty(); });
  EXPECT_EQ(activity_of(events, "no_audio")[0].input.speaker, Speaker::interviewer);
  place("interviewer-000003.wav", Labelled{}.pause(0.4).say("Can you hear me now").pause(0.6), now + 25s, false);
  events = session.wait_for([](const auto& seen) { return !activity_of(seen, "audio").empty(); });
  EXPECT_EQ(activity_of(events, "no_audio").size(), 1u);
}

// Whose audio waits while the interviewer speaks (their speech marker is
// there, its segment not finished), as the windows the engine hears show:
// segments and markers are there when the program starts, the last segment
// is finished once every marker is announced (the segments there are then
// taken), and each transcript names its window.
struct TurnCase {
  const char* name;
  struct File {
    const char* audio;
    std::chrono::milliseconds at;  // from now: a segment's end, a marker's speech start
    bool segment;                  // finished audio, or only a speech marker
  };
  std::vector<File> before;
  const char* last;  // finished at +1 s
  std::vector<std::vector<std::string>> windows;
};

class Turns : public ::testing::TestWithParam<TurnCase> {};

TEST_P(Turns, WindowsWaitForTheInterviewerOnlyWhileTheirQuestionGoesOn) {
  using capture::testing::Labelled;
  const TurnCase& c = GetParam();
  Session session;
  fs::create_directories(session.segments());
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const auto finish = [&](const std::string& audio, SystemTime at) {
    capture::testing::write_wav(
        session.segment(audio), Labelled{}.pause(0.4).say("What is tensor parallelism").pause(0.6)
    );
    set_modified(session.segment(audio), at);
    write_marker(session.segment(audio));
  };
  std::size_t markers = 0;
  for (const TurnCase::File& file : c.before) {
    if (file.segment) {
      finish(file.audio, now + file.at);
      continue;
    }
    ++markers;
    testing::write_text(session.segment(std::string(file.audio) + ".speech"), "");
    set_modified(session.segment(std::string(file.audio) + ".speech"), now + file.at);
  }
  session.start(kSpeechModel);
  session.wait_for([&](const auto& seen) { return activity_of(seen, "speaking").size() == markers; });
  finish(c.last, now + 1s);
  std::size_t segments = 0;
  for (const auto& window : c.windows) segments += window.size();
  const auto events = session.wait_for([&](const auto& seen) { return heard_names(seen).size() == segments; });
  std::vector<std::vector<std::string>> windows;
  for (const Event& transcript : of_type(events, EventType::transcript)) windows.push_back(heard_names({transcript}));
  EXPECT_EQ(windows, c.windows);
  EXPECT_EQ(session.child().err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Turns,
    ::testing::Values(
        // The candidate's finished answer waits, so the question finds the
        // engine free and comes first.
        TurnCase{
            "TheCandidateWaitsWhileTheInterviewerSpeaks",
            {{"candidate-000001.wav", 0ms, false},
             {"candidate-000001.wav", 0ms, true},
             {"interviewer-000001.wav", 0ms, false}},
            "interviewer-000001.wav",
            {{"interviewer-000001.wav"}, {"candidate-000001.wav"}}},
        // A question cut at its pauses, speech going on just after the cut,
        // is heard in one window once it ends.
        TurnCase{
            "AQuestionCutAtItsPausesIsHeardWhole",
            {{"interviewer-000001.wav", 0ms, false},
             {"interviewer-000001.wav", 0ms, true},
             {"interviewer-000002.wav", 300ms, false}},
            "interviewer-000002.wav",
            {{"interviewer-000001.wav", "interviewer-000002.wav"}}},
        // A new question after a pause holds up nothing of the last one.
        TurnCase{
            "AWaitingQuestionIsHeardWhileTheNextIsAsked",
            {{"interviewer-000001.wav", -10s, true}, {"interviewer-000002.wav", 0ms, false}},
            "interviewer-000002.wav",
            {{"interviewer-000001.wav"}, {"interviewer-000002.wav"}}}
    ),
    [](const ::testing::TestParamInfo<TurnCase>& param) { return std::string(param.param.name); }
);

// The interviewer speaks on far longer than a question (a talk, a video in
// the call), its speech cut into segments without a pause between: the
// candidate's waiting answer is heard while it goes on. Each segment's speech
// begins once the program has announced the last one's, so the talk never
// stops for as long as the candidate waits.
TEST(TranscriberProgram, ATalkHoldsTheCandidateNoLongerThanAQuestion) {
  using capture::testing::Labelled;
  Session session;
  fs::create_directories(session.segments());
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const auto speech_began = [&](int segment, SystemTime at) {
    char name[64];
    std::snprintf(name, sizeof name, "interviewer-%06d.wav.speech", segment);
    testing::write_text(session.segment(name), "");
    set_modified(session.segment(name), at);
  };
  capture::testing::write_wav(
      session.segment("candidate-000001.wav"), Labelled{}.pause(0.4).say("Is this on").pause(0.6)
  );
  set_modified(session.segment("candidate-000001.wav"), now);
  write_marker(session.segment("candidate-000001.wav"));
  // 21 s of the talk, heard whole as the interviewer's audio held back fills.
  Labelled talk;
  while (talk.seconds() < 21) talk.pause(0.2).say("What is tensor parallelism");
  speech_began(1, now - 23s);
  capture::testing::write_wav(session.segment("interviewer-000001.wav"), talk);
  set_modified(session.segment("interviewer-000001.wav"), now - 1s);
  write_marker(session.segment("interviewer-000001.wav"));
  int next = 2;
  SystemTime began = now - 500ms;
  speech_began(next, began);
  session.start(kSpeechModel);
  const auto events = session.wait_for([&](const auto& seen) {
    if (std::ranges::count(heard_names(seen), std::string("candidate-000001.wav")) > 0) return true;
    if (activity_of(seen, "speaking").size() == static_cast<std::size_t>(next)) {
      began = std::min(began + 1s, std::chrono::system_clock::now());
      speech_began(++next, began);
    }
    return false;
  });
  EXPECT_EQ(heard_names(events), (std::vector<std::string>{"interviewer-000001.wav", "candidate-000001.wav"}));
  EXPECT_EQ(session.child().err(), "");
}

TEST(TranscriberProgram, AFileTakenSmallIsNeverTranscribedEvenAfterItGrows) {
  Session session;
  fs::create_directories(session.segments());
  write_bytes(session.segment("candidate-000001.wav"), std::string(1023, 'a'));
  set_modified(session.segment("candidate-000001.wav"), ago(20s));
  write_old_wav(session.segment("candidate-000002.wav"), 10s);
  session.start(kSpeechModel);
  session.wait_transcript("candidate-000002.wav");

  write_old_wav(session.segment("candidate-000001.wav"), 5s);
  write_old_wav(session.segment("candidate-000003.wav"), 3s);
  const auto events = session.wait_transcript("candidate-000003.wav");
  EXPECT_EQ(audio_names(events), (std::vector<std::string>{"candidate-000002.wav", "candidate-000003.wav"}));
}

TEST(TranscriberProgram, LatestOnlyTakesTheNewestAndNeverTheOthers) {
  Session session;
  fs::create_directories(session.segments());
  write_old_wav(session.segment("system-000001.wav"), 30s);
  write_old_wav(session.segment("system-000002.wav"), 20s);
  write_old_wav(session.segment("system-000003.wav"), 10s);
  session.start(kSpeechModel, {"--latest-only"});
  session.wait_transcript("system-000003.wav");
  // A later scan happened once a later file is in.
  write_old_wav(session.segment("system-000004.wav"), 5s);
  const auto events = session.wait_transcript("system-000004.wav");
  EXPECT_EQ(audio_names(events), (std::vector<std::string>{"system-000003.wav", "system-000004.wav"}));
}

TEST(TranscriberProgram, AnInterruptInTheLoopPostsRunnerStopped) {
  Session session;
  session.start(kSpeechModel, {"--runner-id", "whisper-7", "--session", "s-1"});
  session.wait_ready();
  session.child().signal(SIGINT);
  expect_exit(session, 0);
  const auto events = session.events();
  ASSERT_EQ(events.size(), 2u);
  expect_runner_status(events[1].input, "Runner stopped", "s-1", "whisper-7", json::Value::object());
  EXPECT_EQ(session.child().err(), "");
}

TEST(TranscriberProgram, AnInterruptWhileTheModelLoadsEndsQuietly) {
  Session session;
  // Loading blocks in opening a pipe nobody writes to: the program is held
  // inside model loading for as long as the test likes.
  TempDir models("tovrin-models");
  ASSERT_EQ(::mkfifo((models / "ggml-held.bin").c_str(), 0600), 0);
  session.start("held", {}, std::nullopt, models.path());
  const std::string wchan = "/proc/" + std::to_string(session.child().pid()) + "/wchan";
  bool held = false;
  for (const auto deadline = Clock::now() + kLimit; !held && Clock::now() < deadline;) {
    held = testing::read_text(wchan) == "wait_for_partner";
    if (!held) {
      ASSERT_FALSE(session.child().wait_for(20ms)) << session.child().err();
    }
  }
  ASSERT_TRUE(held);
  session.child().signal(SIGINT);
  expect_exit(session, 0);
  EXPECT_EQ(session.child().err(), "");
  EXPECT_EQ(session.bridge().latest_sequence(), 0);
}

TEST(TranscriberProgram, ABridgeThatStopsMidRunEndsTheProgram) {
  Session session;
  session.start(kSpeechModel);
  session.wait_ready();
  session.bridge().child().kill_now();
  fs::create_directories(session.segments());
  write_old_wav(session.segment("candidate-000001.wav"), 10s);
  expect_exit(session, 1);
  EXPECT_TRUE(session.child().err().starts_with("Tovrin bridge is unavailable: ")) << session.child().err();
}

TEST(TranscriberProgram, ABridgeAbsentAtStartEndsTheProgramWithTheError) {
  Session session(false);
  session.start(kSpeechModel, {}, "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()));
  expect_exit(session, 1);
  const std::string err = session.child().err();
  EXPECT_FALSE(err.starts_with("Tovrin bridge is unavailable")) << err;
  EXPECT_NE(err.find("127.0.0.1"), std::string::npos) << err;
  EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;
}

TEST(TranscriberProgram, BadFilesAreSkippedAndLaterFilesStillTranscribed) {
  Session session;
  fs::create_directories(session.segments());
  struct Row {
    std::string name;
    std::function<void(const fs::path&)> write;
    std::string stderr_line;  // the start of its line; empty: silently ignored or transcribed
  };
  const Row rows[] = {
      {"candidate-000001.wav", [](const fs::path& p) { write_bytes(p, std::string(4096, 't')); },
       "Skipped candidate-000001.wav: "},
      {"candidate-000002.wav",
       [](const fs::path& p) {
         write_wav(p, 2.0);
         fs::resize_file(p, fs::file_size(p) - 32000);  // the header still claims two seconds
       },
       ""},
      {"system-000001.caf",
       [](const fs::path& p) {
         write_caf(p, 0);
         write_marker(p);
       },
       "Skipped system-000001.caf: the file holds no audio frames\n"},
      {"system-000002.m4a", [](const fs::path& p) { write_bytes(p, std::string(4096, '\x5a')); },
       "Skipped system-000002.m4a: ffmpeg failed with "},
      {"system-000003.caf", [](const fs::path& p) { write_marker(p); }, ""},  // a marker of a missing file
      {"candidate-000003.wav", [](const fs::path& p) { write_wav(p, 1.0); }, ""},
  };
  // All marked, as the capture helper marks them: the folder holds markers,
  // so an unmarked file would never be taken.
  std::chrono::seconds age = 60s;
  for (const Row& row : rows) {
    row.write(session.segment(row.name));
    if (fs::exists(session.segment(row.name))) {
      set_modified(session.segment(row.name), ago(age));
      write_marker(session.segment(row.name));
    }
    age -= 5s;
  }
  session.start(kSpeechModel);
  // The two good ones of the candidate wait together: one window hears both.
  const auto events = session.wait_for([](const auto& found) {
    return std::ranges::count(heard_names(found), "candidate-000003.wav") > 0;
  });
  EXPECT_EQ(heard_names(events), (std::vector<std::string>{"candidate-000002.wav", "candidate-000003.wav"}));
  const std::string err = session.child().err();
  for (const Row& row : rows) {
    if (row.stderr_line.empty()) continue;
    SCOPED_TRACE(row.name);
    EXPECT_NE(err.find(row.stderr_line), std::string::npos) << err;
  }
  EXPECT_EQ(std::ranges::count(err, '\n'), 3) << err;
  EXPECT_FALSE(session.child().wait_for(0ms));
}

// A 16-bit PCM WAV whose header says `seconds` at `rate` and `channels`,
// its data a hole in the file: it costs no disk, but a reader that takes
// the whole file at once holds all of it.
void write_sparse_wav(const fs::path& path, int rate, int channels, double seconds) {
  const auto data_bytes = static_cast<std::uint32_t>(std::llround(seconds * rate) * channels * 2);
  std::string header;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&](std::uint16_t v) {
    header += static_cast<char>(v & 0xff);
    header += static_cast<char>(v >> 8);
  };
  header += "RIFF";
  u32(36 + data_bytes);
  header += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(static_cast<std::uint16_t>(channels));
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate * channels * 2));
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  header += "data";
  u32(data_bytes);
  write_bytes(path, header);
  fs::resize_file(path, header.size() + data_bytes);
}

// The most memory the program has held, from /proc.
long peak_resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

TEST(TranscriberProgram, FilesLongerThanASegmentAreSkippedByTheirHeaderAndMemoryStaysSmall) {
  Session session;
  fs::create_directories(session.segments());
  struct Row {
    std::string name;
    std::function<void(const fs::path&)> write;
    bool transcribed;
  };
  const Row rows[] = {
      // Twenty minutes of 48 kHz stereo: 230 MB that used to be read whole.
      {"system-000001.wav", [](const fs::path& p) { write_sparse_wav(p, 48000, 2, 1200); }, false},
      {"system-000002.wav", [](const fs::path& p) { write_wav(p, 120.05); }, false},
      {"system-000003.wav", [](const fs::path& p) { write_wav(p, 120.0); }, true},
      // A minute of 256 channels: 245 MB, and a block of frames as wide. It
      // is read whole, and being silence it then goes no further.
      {"system-000004.wav", [](const fs::path& p) { write_sparse_wav(p, 8000, 256, 60); }, false},
      {"system-000005.wav", [](const fs::path& p) { write_wav(p, 1.0); }, true},
  };
  std::chrono::seconds age = 60s;
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    row.write(session.segment(row.name));
    set_modified(session.segment(row.name), ago(age));
    age -= 5s;
    if (row.transcribed) expected.push_back(row.name);
  }
  // The sanitizer's quarantine keeps freed memory resident; kept small, the
  // peak is the program's own.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string saved = asan ? asan : "";
  ::setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=8").c_str(), 1);
  session.start(kSpeechModel);
  if (asan)
    ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
  else
    ::unsetenv("ASAN_OPTIONS");
  const auto events = session.wait_transcript("system-000005.wav");
  EXPECT_EQ(audio_names(events), expected);
  EXPECT_EQ(
      session.child().err(),
      "Skipped system-000001.wav: longer than 120 s\nSkipped system-000002.wav: longer than 120 s\n"
  );
  const long peak = peak_resident_kib(session.child().pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 300 * 1024) << "peak resident memory in KiB";
  EXPECT_FALSE(session.child().wait_for(0ms));
}

TEST(TranscriberProgram, ModelFailuresEndTheProgramBeforeAnyEvent) {
  TempDir models("tovrin-models-bad");
  const std::string good = testing::read_text(kModels / "ggml-speech.bin");
  std::string wrong_magic = good;
  wrong_magic[0] ^= 0x55;
  write_bytes(models / "ggml-magic.bin", wrong_magic);
  write_bytes(models / "ggml-cut.bin", good.substr(0, good.size() / 2));
  struct Row {
    std::string model;
    std::string message;
  };
  auto load_error = [&](const std::string& name) {
    auto engine = speech::SpeechEngine::load(models / ("ggml-" + name + ".bin"), 1);
    return engine ? std::string("loads") : engine.error();
  };
  const Row rows[] = {
      {"absent", "Speech model absent is not installed: put ggml-absent.bin in " + models.path().string() +
                     ", or download it in Device runtime, \"Speech models\""},
      {"magic", load_error("magic")},
      {"cut", load_error("cut")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.model);
    ASSERT_NE(row.message, "loads");
    Session session;
    session.start(row.model, {}, std::nullopt, models.path());
    expect_exit(session, 1);
    EXPECT_EQ(session.child().err(), row.message + "\n");
    EXPECT_EQ(session.bridge().latest_sequence(), 0);
  }
}

// A first start finds no models folder: it makes one (private, as the data
// folder it lies in) so the message names a folder that exists.
TEST(TranscriberProgram, AFirstStartCreatesThePrivateModelsFolder) {
  TempDir home("tovrin-models-first");
  const fs::path models = home / "data" / "org.tovrin.desktop" / "models";
  Session session;
  session.start("tiny.en", {}, std::nullopt, models);
  expect_exit(session, 1);
  EXPECT_EQ(
      session.child().err(), "Speech model tiny.en is not installed: put ggml-tiny.en.bin in " + models.string() +
                                 ", or download it in Device runtime, \"Speech models\"\n"
  );
  struct stat info {};
  ASSERT_EQ(::stat(models.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(session.bridge().latest_sequence(), 0);
}

// A quantised model's decoding steps run on 8-bit activations unless told
// otherwise; either way the model says its phrase.
TEST(TranscriberProgram, AQuantisedModelTranscribesWithEitherDecodingStep) {
  const std::vector<std::vector<std::string>> runs = {{}, {"--integer-activations", "false"}};
  for (const auto& extra : runs) {
    SCOPED_TRACE(::testing::PrintToString(extra));
    Session session;
    session.start(kQuantisedModel, extra);
    session.wait_ready();
    write_caf(session.segment("interviewer-000001.caf"), 2.0);
    write_marker(session.segment("interviewer-000001.caf"));
    const auto events = session.wait_transcript("interviewer-000001.caf");
    const auto transcripts = of_type(events, EventType::transcript);
    ASSERT_EQ(transcripts.size(), 1u);
    EXPECT_EQ(transcripts[0].input.text, model_text(kModels, kQuantisedModel));
    EXPECT_EQ(session.child().err(), "");
  }
}

TEST(TranscriberProgram, OptionErrorsEndWithUsageAndStatus2) {
  TempDir dir("tovrin-transcriber-options");
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"--model", "tiny.en"},
      {"--segments", (dir / "s").string(), "--poll", "soon"},
      {"--segments", (dir / "s").string(), "--poll", "-1"},
      {"--segments", (dir / "s").string(), "--model", "../../etc/x"},
      {"--segments", (dir / "s").string(), "--unknown"},
      {"--segments", (dir / "s").string(), "--integer-activations", "sometimes"},
  };
  for (const auto& args : rows) {
    SCOPED_TRACE(::testing::PrintToString(args));
    testing::Child child(
        program(), args, {{"TOVRIN_OWNER_PID", ""}, {"TOVRIN_MODELS_DIR", kModels.string()}}, dir.path()
    );
    const auto exit = child.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit));
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(exit->status, 2);
    EXPECT_NE(child.err().find("Usage"), std::string::npos) << child.err();
  }
  EXPECT_FALSE(fs::exists(dir / "s"));
}

// A result longer than an event would need more than 120 s of this model's
// phrase (700 characters a window): such a file is no segment and is
// skipped, through ffmpeg as well, which decodes no more than it needs to
// tell. Cutting texts into events is held by SplitForEvents.
TEST(TranscriberProgram, AnM4aLongerThanASegmentIsSkippedAndTheNextTaken) {
  Session session;
  fs::create_directories(session.segments());
  write_m4a(session.segment("system-000001.m4a"), 900);
  set_modified(session.segment("system-000001.m4a"), ago(20s));
  write_old_wav(session.segment("system-000002.wav"), 10s);
  session.start(kLongModel);
  const auto events = session.wait_transcript("system-000002.wav");
  EXPECT_EQ(audio_names(events), std::vector<std::string>{"system-000002.wav"});
  EXPECT_EQ(session.child().err(), "Skipped system-000001.m4a: longer than 120 s\n");
}

}  // namespace
}  // namespace tovrin::sidecar::runner
