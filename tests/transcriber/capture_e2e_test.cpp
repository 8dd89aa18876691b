// The live session's audio path end to end: the real capture helper records
// a private PulseAudio into marked CAF segments, the real transcriber takes
// each marked segment, and the real bridge receives one transcript per
// segment with the speaker of its stream.

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/speech_audio.h"
#include "harness/bridge_fixture.h"
#include "harness/fake_http_server.h"
#include "harness/poll.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/event_client.h"
#include "transcriber/scripted_models.h"
#include "transcriber/segment_files.h"
#include "transcriber/capture_e2e.h"

namespace tovrin::sidecar::runner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace transcriber_testing;
using Clock = std::chrono::steady_clock;

using namespace capture_e2e;

// The transcripts at the bridge once `done` holds for them; fails the test
// when a program ends first or the limit passes.
std::vector<Event> wait_for_transcripts(
    const std::string& url, testing::Child& transcriber, testing::Child& writer,
    const std::function<bool(const std::vector<Event>&)>& done
) {
  auto client = EventClient::create(url);
  EXPECT_TRUE(client) << client.error();
  std::vector<Event> transcripts;
  for (const auto deadline = Clock::now() + kLimit; client && Clock::now() < deadline;) {
    auto batch = client->events(0);
    EXPECT_TRUE(batch) << batch.error();
    if (!batch) break;
    transcripts.clear();
    for (const Event& e : batch->events)
      if (e.input.type == EventType::transcript) transcripts.push_back(e);
    if (done(transcripts)) break;
    if (transcriber.wait_for(20ms) || writer.wait_for(20ms)) {
      ADD_FAILURE() << "a program ended: " << transcriber.err() << writer.err();
      break;
    }
  }
  return transcripts;
}

// Both sides of the call speaking for as long as it lives (a segment of
// silence never reaches the engine): a question over and over, with pauses
// short of a cut between, into the call sink and the room's.
class Talk {
 public:
  explicit Talk(const fs::path& work) : file_(work / "talk.wav") {
    capture::testing::Labelled spoken;
    for (int i = 0; i < 40; ++i) spoken.say("What is tensor parallelism").pause(0.2);
    capture::testing::write_wav(file_, spoken);
    call_.emplace(
        "/usr/bin/paplay", std::vector<std::string>{"--device=call", file_.string()}, testing::Environment{}, work
    );
    room_.emplace(
        "/usr/bin/paplay", std::vector<std::string>{"--device=room", file_.string()}, testing::Environment{}, work
    );
  }

 private:
  fs::path file_;
  std::optional<testing::Child> call_;
  std::optional<testing::Child> room_;
};

bool has_transcript(const std::vector<Event>& transcripts, std::string_view audio_prefix, Speaker speaker) {
  return std::ranges::any_of(transcripts, [&](const Event& e) {
    return e.input.metadata.value("audio", std::string()).starts_with(audio_prefix) && e.input.speaker == speaker;
  });
}

// Whether the transcript holds the words of segment `audio`: its own, or a
// later one's of the same window that speech ran on into.
bool holds_words_of(const Event& transcript, const std::string& audio) {
  const json::Value& metadata = transcript.input.metadata;
  if (metadata.value("audio", std::string()) == audio) return true;
  const auto carries = metadata.find("carries_audio");
  return carries != metadata.end() && carries->is_array() &&
         std::ranges::any_of(*carries, [&](const json::Value& name) { return name == audio; });
}

TEST(CaptureToTranscript, EachMarkedSegmentBecomesOneTranscriptOfItsSpeaker) {
  tovrin::testing::TempDir work("tovrin-capture-e2e");
  const fs::path segments = work.path() / "segments";
  const fs::path control = work.path() / "control";
  auto bridge = testing::Bridge::start();
  const std::string url = "http://127.0.0.1:" + std::to_string(bridge->port());
  testing::Child transcriber(
      bin("tovrin-transcriber"),
      {"--segments", segments.string(), "--model", kSpeechModel, "--bridge", url, "--poll", "0.05", "--session",
       "live"},
      {{"TOVRIN_OWNER_PID", ""}, {"TOVRIN_MODELS_DIR", kModels.string()}}, work.path()
  );
  testing::Child capture(
      bin("tovrin-capture"), {segments.string(), control.string(), std::to_string(::getpid())}, {}, work.path()
  );
  Talk talk(work.path());

  const std::string interviewer = "interviewer-";
  const std::string candidate = "candidate-";
  const std::vector<Event> transcripts = wait_for_transcripts(url, transcriber, capture, [&](const auto& found) {
    return has_transcript(found, interviewer, Speaker::interviewer) &&
           has_transcript(found, candidate, Speaker::candidate);
  });
  EXPECT_TRUE(has_transcript(transcripts, interviewer, Speaker::interviewer)) << transcriber.err() << capture.err();
  EXPECT_TRUE(has_transcript(transcripts, candidate, Speaker::candidate)) << transcriber.err() << capture.err();
  // One transcript per marked segment, never one for a segment still open.
  for (const Event& e : transcripts) {
    const std::string audio = e.input.metadata.value("audio", std::string());
    EXPECT_TRUE(fs::exists(segments / (audio + ".ready"))) << audio;
    EXPECT_EQ(
        std::ranges::count_if(
            transcripts, [&](const Event& o) { return o.input.metadata.value("audio", std::string()) == audio; }
        ),
        1
    ) << audio;
    EXPECT_EQ(e.input.session_id, "live");
  }
  std::ofstream(control / "capture.stop").put('\n');
  const auto stopped = capture.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit));
  ASSERT_TRUE(stopped) << capture.err();
  EXPECT_TRUE(stopped->exited);
  EXPECT_EQ(stopped->status, 0) << capture.err();
  transcriber.signal(SIGINT);
  EXPECT_TRUE(transcriber.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)));
}

// A question with a short pause inside, spoken once into the call, through
// the helper, the transcriber, the bridge and the reasoner: one segment
// holds it whole, and it becomes one question and one suggestion.
TEST(CaptureToTranscript, AWholeQuestionBecomesOneQuestionEvent) {
  tovrin::testing::TempDir work("tovrin-question-e2e");
  const fs::path segments = work.path() / "segments";
  const fs::path control = work.path() / "control";
  auto bridge = testing::Bridge::start();
  const std::string url = "http://127.0.0.1:" + std::to_string(bridge->port());
  testing::FakeChatServer chat("Tensor parallelism splits each layer across devices.");
  testing::Child transcriber(
      bin("tovrin-transcriber"),
      {"--segments", segments.string(), "--model", kQuestionModel, "--bridge", url, "--session", "live"},
      {{"TOVRIN_OWNER_PID", ""}, {"TOVRIN_MODELS_DIR", kModels.string()}}, work.path()
  );
  testing::Child reasoner(
      bin("tovrin-worker"),
      {"reasoner", "--bridge", url, "--session", "live", "--connector", "openai", "--base-url", chat.base_url(),
       "--model", "test"},
      {{"TOVRIN_OWNER_PID", ""}, {"OPENAI_API_KEY", ""}}, work.path()
  );
  testing::Child capture(
      bin("tovrin-capture"), {segments.string(), control.string(), std::to_string(::getpid())}, {}, work.path()
  );
  auto client = EventClient::create(url);
  ASSERT_TRUE(client) << client.error();
  auto events_of = [&](EventType type, std::optional<Speaker> speaker = std::nullopt) {
    std::vector<Event> out;
    if (auto batch = client->events(0))
      for (const Event& e : batch->events)
        if (e.input.type == type && (!speaker || e.input.speaker == *speaker)) out.push_back(e);
    return out;
  };
  ASSERT_TRUE(tovrin::testing::poll_until(
      [&] { return events_of(EventType::runner_status).size() >= 2 && fs::exists(control / "capture.ready"); }, kLimit,
      20ms
  )) << transcriber.err()
     << reasoner.err() << capture.err();

  capture::testing::Labelled question;
  question.pause(1.0).say("How would you scale a retrieval system").pause(0.25).say("and keep it fresh").pause(2.5);
  capture::testing::write_wav(work.path() / "question.wav", question);
  testing::Child call("/usr/bin/paplay", {"--device=call", (work.path() / "question.wav").string()}, {}, work.path());
  ASSERT_TRUE(tovrin::testing::poll_until([&] { return !events_of(EventType::suggestion).empty(); }, kLimit, 20ms))
      << transcriber.err() << reasoner.err() << capture.err();

  // The candidate speaks afterwards: once that is transcribed, every
  // interviewer segment marked before it has been taken.
  capture::testing::Labelled answer;
  answer.say("Sure").pause(1.0);
  capture::testing::write_wav(work.path() / "answer.wav", answer);
  testing::Child room("/usr/bin/paplay", {"--device=room", (work.path() / "answer.wav").string()}, {}, work.path());
  ASSERT_TRUE(tovrin::testing::poll_until(
      [&] { return !events_of(EventType::transcript, Speaker::candidate).empty(); }, kLimit, 20ms
  )) << transcriber.err()
     << capture.err();
  EXPECT_EQ(events_of(EventType::transcript, Speaker::interviewer).size(), 1u);
  const auto questions = events_of(EventType::question);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].input.text, "What is tensor parallelism?");
  EXPECT_EQ(events_of(EventType::suggestion).size(), 1u);

  std::ofstream(control / "capture.stop").put('\n');
  EXPECT_TRUE(capture.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)));
  transcriber.signal(SIGINT);
  EXPECT_TRUE(transcriber.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)));
}

// What happens in the segments folder, read through inotify: opens of the
// folder itself (each scan lists it) and of its files.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& dir) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_CREATE), 0);
  }
  ~FolderWatch() { ::close(fd_); }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  struct Seen {
    std::size_t folder_opens = 0;
    std::vector<std::string> opened;  // files, in order
  };
  // What happened since the last call, waiting up to 100 ms for something.
  Seen read() {
    Seen seen;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) return seen;
    alignas(inotify_event) char buffer[16384];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) {
          if (event->len == 0)
            ++seen.folder_opens;
          else
            seen.opened.emplace_back(event->name);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen;
  }

 private:
  int fd_;
};

std::optional<std::chrono::system_clock::time_point> modified(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)
  ));
}

// The capture helper stopped in the middle of a segment: its file sits
// unchanged for longer than the settle time, unmarked. It is taken only once
// its marker is there, whole, and once.
TEST(CaptureToTranscript, AStalledWritersHalfSegmentWaitsForItsMarker) {
  tovrin::testing::TempDir work("tovrin-capture-stall");
  const fs::path segments = work.path() / "segments";
  const fs::path control = work.path() / "control";
  auto bridge = testing::Bridge::start();
  const std::string url = "http://127.0.0.1:" + std::to_string(bridge->port());
  testing::Child transcriber(
      bin("tovrin-transcriber"),
      {"--segments", segments.string(), "--model", kSpeechModel, "--bridge", url, "--poll", "0.05", "--session",
       "live"},
      {{"TOVRIN_OWNER_PID", ""}, {"TOVRIN_MODELS_DIR", kModels.string()}}, work.path()
  );
  testing::Child capture(
      bin("tovrin-capture"), {segments.string(), control.string(), std::to_string(::getpid())}, {}, work.path()
  );
  Talk talk(work.path());
  // The first marked segment is in: the folder is a marking writer's.
  wait_for_transcripts(url, transcriber, capture, [](const auto& found) {
    return has_transcript(found, "interviewer-", Speaker::interviewer);
  });

  // Stop the helper while a later segment is open and holds audio.
  auto open_segment = [&]() -> std::optional<std::string> {
    std::error_code ignored;
    for (int n = 2; n < 100; ++n) {
      char name[64];
      std::snprintf(name, sizeof name, "interviewer-%06d.caf", n);
      if (!fs::exists(segments / name, ignored)) return std::nullopt;
      if (!fs::exists(segments / (std::string(name) + ".ready"), ignored))
        return fs::file_size(segments / name, ignored) > 64 * 1024 ? std::optional<std::string>(name) : std::nullopt;
    }
    return std::nullopt;
  };
  FolderWatch watch(segments);
  std::string stalled;
  for (const auto deadline = Clock::now() + kLimit; stalled.empty() && Clock::now() < deadline;) {
    const auto name = open_segment();
    if (!name) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    capture.signal(SIGSTOP);
    // It may have been finished just before the stop.
    if (!fs::exists(segments / (*name + ".ready"))) {
      stalled = *name;
      break;
    }
    capture.signal(SIGCONT);
  }
  ASSERT_FALSE(stalled.empty()) << capture.err();
  const fs::path file = segments / stalled;
  const auto last_write = modified(file);
  ASSERT_TRUE(last_write);
  // Stalled past the settle time, then two more scans: the old rule would
  // have taken the file by then.
  (void)watch.read();
  ASSERT_TRUE(
      tovrin::testing::poll_until([&] { return std::chrono::system_clock::now() > *last_write + 1500ms; }, kLimit, 20ms)
  );
  std::vector<std::string> opened;
  std::size_t scans = 0;
  for (const auto deadline = Clock::now() + kLimit; scans < 2 && Clock::now() < deadline;) {
    FolderWatch::Seen seen = watch.read();
    scans += seen.folder_opens;
    opened.insert(opened.end(), seen.opened.begin(), seen.opened.end());
  }
  EXPECT_GE(scans, 2u) << transcriber.err();
  EXPECT_EQ(std::ranges::count(opened, stalled), 0) << "the stalled half was read";
  EXPECT_EQ(modified(file), last_write) << "the writer went on";
  EXPECT_FALSE(fs::exists(segments / (stalled + ".ready")));
  capture.signal(SIGCONT);

  // Heard alone or with the next segment the helper finished meanwhile.
  const std::vector<Event> transcripts = wait_for_transcripts(url, transcriber, capture, [&](const auto& found) {
    return std::ranges::any_of(found, [&](const Event& e) {
      return holds_words_of(e, stalled) && e.input.speaker == Speaker::interviewer;
    });
  });
  EXPECT_EQ(std::ranges::count_if(transcripts, [&](const Event& e) { return holds_words_of(e, stalled); }), 1);
  EXPECT_TRUE(fs::exists(segments / (stalled + ".ready")));
  std::ofstream(control / "capture.stop").put('\n');
  const auto stopped = capture.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit));
  ASSERT_TRUE(stopped) << capture.err();
  EXPECT_EQ(stopped->status, 0) << capture.err();
  transcriber.signal(SIGINT);
  EXPECT_TRUE(transcriber.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)));
}

// The other source: the worker's FFmpeg adapter writes WAV segments (no
// markers), which the transcriber takes once they have settled.
TEST(CaptureToTranscript, TheFfmpegAdapterSegmentsBecomeTranscriptsOfTheirSpeakers) {
  tovrin::testing::TempDir work("tovrin-ffmpeg-e2e");
  const fs::path segments = work.path() / "segments";
  auto bridge = testing::Bridge::start();
  const std::string url = "http://127.0.0.1:" + std::to_string(bridge->port());
  testing::Child transcriber(
      bin("tovrin-transcriber"),
      {"--segments", segments.string(), "--model", kSpeechModel, "--bridge", url, "--poll", "0.05"},
      {{"TOVRIN_OWNER_PID", ""}, {"TOVRIN_MODELS_DIR", kModels.string()}}, work.path()
  );
  testing::Child adapter(
      bin("tovrin-worker"), {"capture-ffmpeg", "--segments", segments.string(), "--segment-seconds", "1"},
      {{"TOVRIN_OWNER_PID", ""}}, work.path()
  );
  Talk talk(work.path());
  const std::vector<Event> transcripts = wait_for_transcripts(url, transcriber, adapter, [](const auto& found) {
    return has_transcript(found, "interviewer-", Speaker::interviewer) &&
           has_transcript(found, "candidate-", Speaker::candidate);
  });
  EXPECT_TRUE(has_transcript(transcripts, "interviewer-", Speaker::interviewer)) << transcriber.err() << adapter.err();
  EXPECT_TRUE(has_transcript(transcripts, "candidate-", Speaker::candidate)) << transcriber.err() << adapter.err();
  adapter.signal(SIGTERM);
  const auto stopped = adapter.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit));
  ASSERT_TRUE(stopped) << adapter.err();
  EXPECT_EQ(stopped->status, 0) << adapter.err();
  transcriber.signal(SIGINT);
  EXPECT_TRUE(transcriber.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)));
}

}  // namespace
}  // namespace tovrin::sidecar::runner
