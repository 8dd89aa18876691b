// Streamed answers: server-sent events read from bytes in any pieces, the
// chunks a chat-completions endpoint sends, and the engine against a fake
// endpoint that streams over real HTTP on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "harness/fake_http_server.h"
#include "common/think_block.h"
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
      // A server that cut a character between two tokens: the rest of the
      // answer survives, the broken character is U+FFFD.
      {"{\"choices\":[{\"delta\":{\"content\":\"caf\xC3\"}}]}", ChatDelta::Kind::text, "caf\uFFFD", false},
      {R"({"choices":[{"delta":{"content":"a\ud83d b"}}]})", ChatDelta::Kind::text, "a\uFFFD b", false},
      {R"({"choices":[{"delta":{"content":"\ude00x\ud83d"}}]})", ChatDelta::Kind::text, "\uFFFDx\uFFFD", false},
      {R"({"choices":[{"delta":{"content":"\\ud83d \ud83d\ude00"}}]})", ChatDelta::Kind::text, "\\ud83d \U0001F600",
       false},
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
    EXPECT_FALSE(delta.reasoning) << c.data;
  }
}

TEST(ChatDeltas, ReasoningIsToldApartFromTheAnswer) {
  const struct {
    const char* data;
    bool reasoning;
    std::string text;
  } cases[] = {
      {R"({"choices":[{"delta":{"reasoning_content":"Let me see","content":null}}]})", true, ""},
      {R"({"choices":[{"delta":{"reasoning":"Let me see"}}]})", true, ""},
      {R"({"choices":[{"delta":{"reasoning_content":"","content":"I led it."}}]})", false, "I led it."},
      {R"({"choices":[{"delta":{"reasoning_content":null,"content":"I led it."}}]})", false, "I led it."},
  };
  for (const auto& c : cases) {
    const ChatDelta delta = read_chat_delta(c.data);
    EXPECT_EQ(delta.kind, ChatDelta::Kind::text) << c.data;
    EXPECT_EQ(delta.reasoning, c.reasoning) << c.data;
    EXPECT_EQ(delta.text, c.text) << c.data;
  }
}

// Replies as reasoning models write them, and what is left of each as the
// answer: the same whole, in two pieces cut at every byte, and byte by byte.
struct ThinkCase {
  const char* name;
  std::string reply;
  std::string answer;
};

const ThinkCase kThinkCases[] = {
    {"a block, then the answer", "<think>Plan: be brief.</think>\n\nI build compilers.", "I build compilers."},
    {"white space before the block", " \n<think>x < y</think> I led it.", "I led it."},
    {"a false end inside", "<think>a </thin k> </think>Yes.", "Yes."},
    {"an empty block", "<think></think>Fine.", "Fine."},
    {"a block that never closes", "<think>Still weighing it", ""},
    {"no block", "I build <think> tools.", "I build <think> tools."},
    {"what only looks like an opening", "<thinking is hard", "<thinking is hard"},
    {"an opening cut short by the end", "<thi", "<thi"},
    {"white space alone", "  ", "  "},
};

std::string filtered(std::span<const std::string_view> pieces) {
  text::ThinkFilter filter;
  std::string out;
  for (std::string_view piece : pieces) out += filter.feed(piece);
  return out + filter.finish();
}

TEST(ThinkBlock, TheReasoningIsNeverTheAnswerWhereverTheReplyIsCut) {
  for (const auto& c : kThinkCases) {
    EXPECT_EQ(text::trim_copy(text::without_leading_think(c.reply)), text::trim_copy(c.answer)) << c.name;
    const std::string_view whole(c.reply);
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
      const std::string_view two[] = {whole.substr(0, cut), whole.substr(cut)};
      EXPECT_EQ(text::trim_copy(filtered(two)), text::trim_copy(c.answer)) << c.name << ", cut at " << cut;
    }
    std::vector<std::string_view> bytes;
    for (std::size_t at = 0; at < whole.size(); ++at) bytes.push_back(whole.substr(at, 1));
    EXPECT_EQ(text::trim_copy(filtered(bytes)), text::trim_copy(c.answer)) << c.name << ", byte by byte";
  }
}

TEST(ThinkBlock, ALongReasoningIsNotKept) {
  text::ThinkFilter filter;
  EXPECT_EQ(filter.feed("<think>"), "");
  EXPECT_TRUE(filter.thinking());
  for (int i = 0; i < 100'000; ++i) ASSERT_EQ(filter.feed("and then I would weigh it again "), "");
  EXPECT_EQ(filter.feed("</thi"), "");
  EXPECT_EQ(filter.feed("nk>Done."), "Done.");
  EXPECT_FALSE(filter.thinking());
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
    int thinking = 0;
  };

  Outcome ask(std::function<bool()> keep_going = {}, ChatSettings settings = {}) {
    OpenAICompatibleConnector engine(server.base_url(), "gpt-test", "TOVRIN_REASONER_API_KEY", std::move(settings));
    Outcome outcome{fail(std::string("not asked")), {}, 0};
    AnswerProgress progress;
    progress.grew = [&](std::string_view so_far) { outcome.grown.emplace_back(so_far); };
    progress.thinking = [&] { ++outcome.thinking; };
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

// Every content delta of a reasoning model's stream cut in two at each
// byte: the page never sees the block, and hears once that the model thinks.
TEST_F(StreamedAnswers, AThinkBlockStaysOutOfTheAnswerWhereverTheStreamCutsIt) {
  const std::string content = "<think>They want ownership.</think>\n\nI led the move.";
  for (std::size_t cut = 0; cut <= content.size(); ++cut) {
    std::vector<std::string> words{content.substr(0, cut), content.substr(cut)};
    server.script(streamed(split_across_writes(chat_stream_events(words))));
    const Outcome outcome = ask();
    ASSERT_TRUE(outcome.answer) << "cut at " << cut << ": " << outcome.answer.error();
    EXPECT_EQ(*outcome.answer, "I led the move.") << "cut at " << cut;
    for (const std::string& grown : outcome.grown) {
      EXPECT_TRUE(std::string_view("I led the move.").starts_with(grown)) << "cut at " << cut << ": " << grown;
    }
    // Told when a piece held reasoning and no words: the first one does
    // once it holds all of "<think>" and not yet "I".
    const bool reasoning_alone = cut >= std::string_view("<think>").size() && cut <= content.find('I');
    EXPECT_EQ(outcome.thinking, reasoning_alone ? 1 : 0) << "cut at " << cut;
  }
  // Reasoning in its own member, as hosted reasoning models send it.
  server.script(streamed(
      {"data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"Weighing it.\"}}]}\n\n",
       "data: {\"choices\":[{\"delta\":{\"content\":\"Yes.\"},\"finish_reason\":\"stop\"}]}\n\n", "data: [DONE]\n\n"}
  ));
  const Outcome outcome = ask();
  ASSERT_TRUE(outcome.answer) << outcome.answer.error();
  EXPECT_EQ(*outcome.answer, "Yes.");
  EXPECT_EQ(outcome.grown, std::vector<std::string>{"Yes."});
  EXPECT_EQ(outcome.thinking, 1);

  // A model that spent its tokens reasoning is said so, streamed or whole.
  const std::string only_reasoning = "Chat completions model stopped while still reasoning, before it began to answer";
  server.script(streamed(chat_stream_events({"<think>Let me weigh", " every option"})));
  server.script(::tovrin::testing::chat_completion_reply("<think>Let me weigh every option"));
  for (const char* shape : {"streamed", "whole"}) {
    const Outcome reasoning_only = ask();
    ASSERT_FALSE(reasoning_only.answer) << shape;
    EXPECT_EQ(reasoning_only.answer.error(), only_reasoning) << shape;
    EXPECT_TRUE(reasoning_only.grown.empty()) << shape;
  }
}

// The whole-answer limit counts only until the words begin; then only a
// pause in the words ends the answer, and keep-alive bytes are no words.
TEST_F(StreamedAnswers, OnceWordsFlowOnlyAStallEndsTheAnswer) {
  ChatSettings settings;
  std::vector<std::string> words;
  for (int i = 0; i < 8; ++i) words.push_back("w" + std::to_string(i) + " ");
  // Its pauses alone (2.1 times the limit) run past the first-words limit.
  // The first words come at once; when a loaded machine delivers them after
  // the limit, the try shows nothing and is made again three times slower.
  Outcome outcome;
  for (auto limit : {1000ms, 3000ms, 9000ms}) {
    settings.limit = limit;
    settings.stall = limit * 5;
    ScriptedReply slow = streamed(chat_stream_events(words));
    slow.pause_between_pieces = limit * 3 / 10;
    server.script(slow);
    outcome = ask({}, settings);
    if (outcome.answer || !outcome.grown.empty()) break;
  }
  ASSERT_TRUE(outcome.answer) << outcome.answer.error();
  EXPECT_EQ(*outcome.answer, "w0 w1 w2 w3 w4 w5 w6 w7");

  const auto events = chat_stream_events({"I ", "was "});
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    ScriptedReply::After after;
  } stalls[] = {
      {"silent", {events[0], events[1], events[2]}, ScriptedReply::After::stalled},
      {"keep-alives only", {events[0], events[1], events[2], ": keep-alive\n\n"}, ScriptedReply::After::endless},
      {"empty deltas only", {events[0], events[1], events[2], events[0]}, ScriptedReply::After::endless},
  };
  settings.limit = 30000ms;  // the first words' limit is not what these try
  settings.stall = 1000ms;
  for (const auto& c : stalls) {
    ScriptedReply stalled = streamed(c.pieces);
    stalled.after_pieces = c.after;
    stalled.pause_between_pieces = 50ms;
    server.script(stalled);
    outcome = ask({}, settings);
    ASSERT_FALSE(outcome.answer) << c.name;
    EXPECT_EQ(outcome.answer.error(), "Chat completions stream wrote no new words for 1 s") << c.name;
    EXPECT_EQ(outcome.grown.back(), "I was ") << c.name;
  }
  server.release();
}

TEST_F(StreamedAnswers, NoWordsByTheLimitFailsEvenWhileBytesFlow) {
  ChatSettings settings;
  settings.limit = 1000ms;
  ScriptedReply thinking = streamed({"data: {\"choices\":[{\"delta\":{\"content\":\"<think>hmm \"}}]}\n\n"});
  thinking.after_pieces = ScriptedReply::After::endless;
  thinking.pause_between_pieces = 50ms;
  server.script(thinking);
  const Outcome outcome = ask({}, settings);
  server.release();
  ASSERT_FALSE(outcome.answer);
  EXPECT_EQ(outcome.answer.error(), "Chat completions endpoint gave no answer within 1 s");
  EXPECT_TRUE(outcome.grown.empty());
  EXPECT_EQ(outcome.thinking, 1);
}

}  // namespace
}  // namespace tovrin::sidecar::connectors
