// A live answer from spoken audio to the page: espeak-ng's question played
// into the call of a private PulseAudio, the real capture helper, the real
// transcriber (with the suite's question model), the real reasoner asking a
// chat-completions endpoint on loopback that streams like a hosted model
// (its first words after 0.4 s, then a word every 25 ms), and the real
// bridge. The answer is read the way the page reads it: GET
// /api/v1/events?after={last sequence seen}, one batch after another.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "capture/speech_audio.h"
#include "harness/bridge_fixture.h"
#include "harness/fake_http_server.h"
#include "harness/poll.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/event_client.h"
#include "transcriber/scripted_models.h"
#include "transcriber/capture_e2e.h"

namespace tovrin::sidecar::runner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace transcriber_testing;

using namespace capture_e2e;

// What this case needs of the machine, or why it cannot run here.
std::optional<std::string> missing_piece() {
  if (!std::getenv("PULSE_SERVER")) return "no private PulseAudio (run through tests/harness/with-pulseaudio)";
  for (const char* program : {"/usr/bin/espeak-ng", "/usr/bin/paplay", "/usr/bin/pactl"})
    if (::access(program, X_OK) != 0) return std::string(program) + " is not installed";
  if (!fs::exists(kModels)) return "the scripted speech models were not written (" + kModels.string() + ")";
  return std::nullopt;
}

// The page's reading of a session: each poll asks for what came after the
// last event it has, and keeps the suggestions in the order they arrived.
class PageReader {
 public:
  explicit PageReader(const std::string& url) : client_(EventClient::create(url)) {
    EXPECT_TRUE(client_) << client_.error();
  }

  void poll() {
    if (!client_) return;
    auto batch = client_->events(after_);
    if (!batch) return;
    for (const Event& e : batch->events) {
      after_ = std::max(after_, e.sequence);
      seen_.push_back(e);
    }
  }

  std::vector<Event> of_type(EventType type) const {
    std::vector<Event> out;
    for (const Event& e : seen_)
      if (e.input.type == type) out.push_back(e);
    return out;
  }

  std::optional<Event> final_suggestion() const {
    for (const Event& e : of_type(EventType::suggestion))
      if (!e.input.metadata.contains("partial")) return e;
    return std::nullopt;
  }

 private:
  Result<EventClient> client_;
  std::int64_t after_ = 0;
  std::vector<Event> seen_;
};

TEST(LiveAnswer, ASpokenQuestionIsAnsweredOnThePageAsTheWordsArrive) {
  if (auto missing = missing_piece()) GTEST_SKIP() << *missing;
  tovrin::testing::TempDir work("tovrin-live-answer");
  const fs::path segments = work.path() / "segments";
  const fs::path control = work.path() / "control";
  auto bridge = testing::Bridge::start();
  const std::string url = "http://127.0.0.1:" + std::to_string(bridge->port());

  // A hosted model's pace: 0.4 s to the first token, then 25 ms a token for
  // 120 tokens, so the answer is still growing well after its question is
  // complete even when the engine was asked early.
  std::vector<std::string> words;
  std::string whole;
  for (int i = 0; i < 120; ++i) {
    words.push_back((i ? " w" : "w") + std::to_string(i));
    whole += words.back();
  }
  testing::FakeChatServer chat;
  chat.set_responder([&words](const testing::RecordedRequest&) {
    testing::ScriptedReply streamed;
    streamed.content_type = "text/event-stream";
    streamed.pause_before_headers = 400ms;
    streamed.pieces = testing::chat_stream_events(words);
    streamed.pause_between_pieces = 25ms;
    return streamed;
  });

  testing::Child transcriber(
      bin("tovrin-transcriber"),
      {"--segments", segments.string(), "--model", kQuestionModel, "--bridge", url, "--session", "live"},
      {{"TOVRIN_OWNER_PID", ""}, {"TOVRIN_MODELS_DIR", kModels.string()}}, work.path()
  );
  testing::Child reasoner(
      bin("tovrin-worker"),
      {"reasoner", "--bridge", url, "--session", "live", "--connector", "openai", "--base-url", chat.base_url(),
       "--model", "hosted", "--api-key-env", "TOVRIN_REASONER_API_KEY"},
      {{"TOVRIN_OWNER_PID", ""}, {"TOVRIN_REASONER_API_KEY", "sk-live-e2e"}}, work.path()
  );
  testing::Child capture(
      bin("tovrin-capture"), {segments.string(), control.string(), std::to_string(::getpid())}, {}, work.path()
  );
  PageReader page(url);
  ASSERT_TRUE(tovrin::testing::poll_until(
      [&] {
        page.poll();
        return page.of_type(EventType::runner_status).size() >= 2 && fs::exists(control / "capture.ready");
      },
      kLimit, 20ms
  )) << transcriber.err()
     << reasoner.err() << capture.err();

  capture::testing::Labelled question;
  question.pause(1.0).say("How would you scale a retrieval system").pause(0.25).say("and keep it fresh").pause(2.5);
  capture::testing::write_wav(work.path() / "question.wav", question);
  testing::Child call("/usr/bin/paplay", {"--device=call", (work.path() / "question.wav").string()}, {}, work.path());
  ASSERT_TRUE(tovrin::testing::poll_until(
      [&] {
        page.poll();
        return page.final_suggestion().has_value();
      },
      kLimit, 20ms
  )) << transcriber.err()
     << reasoner.err() << capture.err();

  const auto questions = page.of_type(EventType::question);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].input.text, "What is tensor parallelism?");
  const Event final_answer = *page.final_suggestion();
  EXPECT_EQ(final_answer.input.text, whole);
  EXPECT_EQ(final_answer.input.metadata.value("question_event_id", ""), questions[0].id);

  // The page met the answer growing: partial suggestions of this question,
  // each the answer so far and never shorter than the one before, all ahead
  // of the finished one.
  std::vector<Event> partials;
  for (const Event& e : page.of_type(EventType::suggestion))
    if (e.input.metadata.value("partial", false)) partials.push_back(e);
  ASSERT_FALSE(partials.empty()) << "the answer came only whole";
  std::size_t longest = 0;
  for (const Event& partial : partials) {
    EXPECT_EQ(partial.input.metadata.value("question_event_id", ""), questions[0].id);
    EXPECT_TRUE(whole.starts_with(partial.input.text)) << partial.input.text;
    EXPECT_GE(partial.input.text.size(), longest);
    longest = partial.input.text.size();
    EXPECT_LT(partial.sequence, final_answer.sequence);
  }
  EXPECT_LT(partials.front().input.text.size(), whole.size());

  // Every request the engine received asked for a stream and carried the key.
  const auto requests = chat.requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("authorization"), "Bearer sk-live-e2e");
    EXPECT_EQ(nlohmann::json::parse(request.body).value("stream", false), true);
  }

  std::ofstream(control / "capture.stop").put('\n');
  EXPECT_TRUE(capture.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)));
  transcriber.signal(SIGINT);
  EXPECT_TRUE(transcriber.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)));
}

}  // namespace
}  // namespace tovrin::sidecar::runner
