// The live session's audio path end to end: the real capture helper records
// a private PulseAudio into marked CAF segments, the real transcriber takes
// each marked segment, and the real bridge receives one transcript per
// segment with the speaker of its stream.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness/bridge_fixture.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/event_client.h"
#include "transcriber/scripted_models.h"

namespace tovrin::sidecar::runner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace transcriber_testing;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 180s;
const fs::path kModels = TOVRIN_TRANSCRIBER_MODELS;
fs::path bin(const char* name) { return fs::path(TOVRIN_BINARY_DIR) / "bin" / name; }

// The transcripts at the bridge once `done` holds for them; fails the test
// when a program ends first or the limit passes.
std::vector<Event> wait_for_transcripts(const std::string& url, testing::Child& transcriber, testing::Child& writer,
                                        const std::function<bool(const std::vector<Event>&)>& done) {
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

bool has_transcript(const std::vector<Event>& transcripts, std::string_view audio_prefix, Speaker speaker) {
  return std::ranges::any_of(transcripts, [&](const Event& e) {
    return e.input.metadata.value("audio", std::string()).starts_with(audio_prefix) && e.input.speaker == speaker;
  });
}

TEST(CaptureToTranscript, EachMarkedSegmentBecomesOneTranscriptOfItsSpeaker) {
  tovrin::testing::TempDir work("tovrin-capture-e2e");
  const fs::path segments = work.path() / "segments";
  const fs::path control = work.path() / "control";
  auto bridge = testing::Bridge::start();
  const std::string url = "http://127.0.0.1:" + std::to_string(bridge->port());
  testing::Child transcriber(bin("tovrin-transcriber"),
                          {"--segments", segments.string(), "--model", kSpeechModel, "--bridge", url, "--poll", "0.05",
                           "--session", "live"},
                          {{"TOVRIN_OWNER_PID", ""}, {"TOVRIN_MODELS_DIR", kModels.string()}}, work.path());
  testing::Child capture(bin("tovrin-capture"),
                      {segments.string(), control.string(), std::to_string(::getpid())}, {}, work.path());

  const std::string interviewer = "interviewer-000001.caf";
  const std::string candidate = "candidate-000001.caf";
  const std::vector<Event> transcripts = wait_for_transcripts(url, transcriber, capture, [&](const auto& found) {
    return has_transcript(found, interviewer, Speaker::interviewer) && has_transcript(found, candidate, Speaker::candidate);
  });
  EXPECT_TRUE(has_transcript(transcripts, interviewer, Speaker::interviewer)) << transcriber.err() << capture.err();
  EXPECT_TRUE(has_transcript(transcripts, candidate, Speaker::candidate)) << transcriber.err() << capture.err();
  // One transcript per marked segment, never one for a segment still open.
  for (const Event& e : transcripts) {
    const std::string audio = e.input.metadata.value("audio", std::string());
    EXPECT_TRUE(fs::exists(segments / (audio + ".ready"))) << audio;
    EXPECT_EQ(std::ranges::count_if(transcripts, [&](const Event& o) {
                return o.input.metadata.value("audio", std::string()) == audio;
              }),
              1)
        << audio;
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

// The other source: the worker's FFmpeg adapter writes WAV segments (no
// markers), which the transcriber takes once they have settled.
TEST(CaptureToTranscript, TheFfmpegAdapterSegmentsBecomeTranscriptsOfTheirSpeakers) {
  tovrin::testing::TempDir work("tovrin-ffmpeg-e2e");
  const fs::path segments = work.path() / "segments";
  auto bridge = testing::Bridge::start();
  const std::string url = "http://127.0.0.1:" + std::to_string(bridge->port());
  testing::Child transcriber(bin("tovrin-transcriber"),
                          {"--segments", segments.string(), "--model", kSpeechModel, "--bridge", url, "--poll", "0.05"},
                          {{"TOVRIN_OWNER_PID", ""}, {"TOVRIN_MODELS_DIR", kModels.string()}}, work.path());
  testing::Child adapter(bin("tovrin-worker"), {"capture-ffmpeg", "--segments", segments.string(), "--segment-seconds", "1"},
                      {{"TOVRIN_OWNER_PID", ""}}, work.path());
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
