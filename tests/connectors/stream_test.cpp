// Streamed answers: server-sent events read from bytes in any pieces, the
// chunks a chat-completions endpoint sends, and the engine against a fake
// endpoint that streams over real HTTP on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/fake_http_server.h"
#include "harness/scoped_env.h"
#include "sidecars/tovrin/connectors/event_stream.h"
#include "sidecars/tovrin/connectors/openai.h"

namespace tovrin::sidecar::connectors {
namespace {

using namespace std::chrono_literals;
using ::tovrin::testing::chat_stream_events;
using ::tovrin::testing::FakeChatServer;
using ::tovrin::testing::ScriptedReply;

std::vector<std::string> read_in_pieces(std::string_view stream, std::size_t cut) {
  EventStreamReader reader(1 << 20);
  std::vector<std::string> events;
  for (std::size_t at = 0; at < stream.size(); at += cut) {
    auto more = reader.feed(stream.substr(at, cut));
    EXPECT_TRUE(more) << more.error();
    if (more) events.insert(events.end(), more->begin(), more->end());
  }
  return events;
}

TEST(EventStream, TheSameEventsHoweverTheBytesAreSplit) {
  const struct {
    const char* name;
    std::string stream;
    std::vector<std::string> events;
  } cases[] = {
      {"line feeds", "data: one\n\ndata: two\n\n", {"one", "two"}},
      {"CR LF, the pair split by the read too", "data: one\r\n\r\ndata: two\r\n\r\n", {"one", "two"}},
      {"CR alone", "data: one\r\rdata: two\r\r", {"one", "two"}},
      {"data lines joined", "data: a\ndata:b\ndata:  c\n\n", {"a\nb\n c"}},
      {"comments, other fields and empty events pass", ": keep-alive\n\nevent: x\nid: 7\nretry: 10\n\ndata\n\n", {""}},
      {"an event without its blank line is not complete", "data: one\n\ndata: cut", {"one"}},
      {"the end marker is data like any other", "data: [DONE]\n\n", {"[DONE]"}},
  };
  for (const auto& c : cases) {
    for (std::size_t cut = 1; cut <= c.stream.size(); ++cut)
      EXPECT_EQ(read_in_pieces(c.stream, cut), c.events) << c.name << ", pieces of " << cut;
  }
}

TEST(EventStream, ALineWithoutEndIsRefusedAtTheLimit) {
  EventStreamReader reader(64);
  EXPECT_TRUE(reader.feed("data: " + std::string(50, 'a')));
  auto refused = reader.feed(std::string(50, 'a'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Chat completions stream event exceeds 64 bytes");
}

TEST(ChatDeltas, EachKindOfEvent) {
  const struct {
    const char* data;
    ChatDelta::Kind kind;
    std::string text;
    bool finished;
  } cases[] = {
      {"[DONE]", ChatDelta::Kind::done, "", true},
      {R"({"choices":[{"index":0,"delta":{"content":"Hel"},"finish_reason":null}]})", ChatDelta::Kind::text, "Hel",
       false},
      {R"({"choices":[{"index":0,"delta":{"role":"assistant"}}]})", ChatDelta::Kind::text, "", false},
      {R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})", ChatDelta::Kind::text, "", true},
      {R"({"choices":[],"usage":{"total_tokens":9}})", ChatDelta::Kind::text, "", false},
      {R"({"error":{"message":"overloaded","type":"server_error"}})", ChatDelta::Kind::failed,
       "Chat completions stream failed: overloaded", false},
      {R"({"error":"rate limited"})", ChatDelta::Kind::failed, "Chat completions stream failed: rate limited", false},
      {"not json", ChatDelta::Kind::failed, "", false},
  };
  for (const auto& c : cases) {
    const ChatDelta delta = read_chat_delta(c.data);
    EXPECT_EQ(delta.kind, c.kind) << c.data;
    if (c.kind == ChatDelta::Kind::failed && c.text.empty()) {
      EXPECT_TRUE(delta.text.starts_with("Chat completions stream event is not JSON: ")) << delta.text;
    } else {
      EXPECT_EQ(delta.text, c.text) << c.data;
    }
    EXPECT_EQ(delta.finished, c.finished) << c.data;
  }
}

// The events of a streamed answer, re-cut so that every "data:" line and
// event end falls across two writes of the server.
std::vector<std::string> split_across_writes(const std::vector<std::string>& events) {
  std::string whole;
  for (const std::string& event : events) whole += event;
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < whole.size(); at += 7) pieces.push_back(whole.substr(at, 7));
  return pieces;
}

ScriptedReply streamed(std::vector<std::string> pieces) {
  ScriptedReply reply;
  reply.content_type = "text/event-stream";
  reply.pieces = std::move(pieces);
  return reply;
}

class StreamedAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("OPENAI_API_KEY", std::nullopt);
    env.set("TOVRIN_REASONER_API_KEY", "sk-live-key");
  }

  struct Outcome {
    Result<std::string> answer;
    std::vector<std::string> grown;
  };

  Outcome ask(std::function<bool()> keep_going = {}) {
    OpenAICompatibleConnector engine(server.base_url(), "gpt-test", "TOVRIN_REASONER_API_KEY");
    Outcome outcome{fail(std::string("not asked")), {}};
    AnswerProgress progress;
    progress.grew = [&](std::string_view so_far) { outcome.grown.emplace_back(so_far); };
    progress.keep_going = std::move(keep_going);
    outcome.answer = engine.answer_streaming({"Why this team?", "", "Ten years of C++.", std::nullopt}, progress);
    return outcome;
  }

  testing::ScopedEnv env;
  FakeChatServer server;
};

TEST_F(StreamedAnswers, WordsArriveAsTheyAreWrittenWithTheKeyAndTheContext) {
  server.script(streamed(split_across_writes(chat_stream_events({"I ", "build ", "compilers."}))));
  const Outcome outcome = ask();
  ASSERT_TRUE(outcome.answer) << outcome.answer.error();
  EXPECT_EQ(*outcome.answer, "I build compilers.");
  EXPECT_EQ(outcome.grown, (std::vector<std::string>{"I ", "I build ", "I build compilers."}));

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer sk-live-key");
  const auto body = nlohmann::json::parse(seen[0].body);
  EXPECT_EQ(body["stream"], true);
  const std::string user = body["messages"][1]["content"];
  EXPECT_EQ(user, "Candidate context:\nTen years of C++.\n\nInterviewer question:\nWhy this team?");
  EXPECT_EQ(body["messages"][0]["content"], SYSTEM_PROMPT);
}

TEST_F(StreamedAnswers, StreamsThatDoNotEndWellAreFailures) {
  auto events = chat_stream_events({"I ", "build "});
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::string failure;
  } cases[] = {
      {"an error mid-stream",
       {events[0], events[1], "data: {\"error\":{\"message\":\"model overloaded\"}}\n\n"},
       "Chat completions stream failed: model overloaded"},
      {"cut off before its end",
       {events[0], events[1], events[2]},
       "Chat completions stream ended before the answer did"},
      {"garbage in the stream",
       {events[0], events[1], "data: {oops\n\n"},
       "Chat completions stream event is not JSON: "},
  };
  for (const auto& c : cases) {
    server.script(streamed(c.pieces));
    const Outcome outcome = ask();
    ASSERT_FALSE(outcome.answer) << c.name;
    EXPECT_TRUE(outcome.answer.error().starts_with(c.failure)) << c.name << ": " << outcome.answer.error();
    // What came before the fault was shown as it came.
    ASSERT_FALSE(outcome.grown.empty()) << c.name;
    EXPECT_EQ(outcome.grown.front(), "I ") << c.name;
  }
}

TEST_F(StreamedAnswers, AnEndpointThatIgnoresStreamIsReadWhole) {
  const Outcome outcome = ask();
  ASSERT_TRUE(outcome.answer) << outcome.answer.error();
  EXPECT_EQ(*outcome.answer, "fake answer");
  EXPECT_TRUE(outcome.grown.empty());
}

TEST_F(StreamedAnswers, AHungEndpointStopsWhenAsked) {
  ScriptedReply hung;
  hung.stall = ScriptedReply::Stall::before_headers;
  server.script(hung);
  std::atomic<int> asked{0};
  // Asked about once a second while nothing moves: the third look stops it.
  const Outcome outcome = ask([&] { return ++asked < 3; });
  server.release();
  ASSERT_FALSE(outcome.answer);
  EXPECT_EQ(outcome.answer.error(), kAnswerStopped);
  EXPECT_TRUE(outcome.grown.empty());
}

}  // namespace
}  // namespace tovrin::sidecar::connectors
