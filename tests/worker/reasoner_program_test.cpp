// The real tovrin-worker reasoner against the real tovrin-bridge, answering
// through a recording chat-completions endpoint or a stand-in Claude client.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "connectors/connectors_testing.h"
#include "harness/bridge_fixture.h"
#include "harness/bridge_events.h"
#include "harness/fake_cli.h"
#include "harness/fake_http_server.h"
#include "harness/poll.h"
#include "harness/temp_dir.h"
#include "worker/events.h"
#include "sidecars/tovrin/event_client.h"

namespace tovrin::sidecar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TempDir;

constexpr auto kLimit = 120s;

fs::path program() { return fs::path(TOVRIN_BINARY_DIR) / "bin" / "tovrin-worker"; }

std::vector<Event> of_type(const std::vector<Event>& events, EventType type) {
  std::vector<Event> out;
  for (const Event& e : events)
    if (e.input.type == type) out.push_back(e);
  return out;
}
using worker_testing::event_of;

EventInput transcript(Speaker speaker, std::string text, std::string session = "A") {
  return event_of(EventType::transcript, speaker, std::move(text), std::move(session));
}

class Session {
 public:
  Session() : bridge_(testing::Bridge::start()) {
    auto client = EventClient::create(url());
    EXPECT_TRUE(client);
    client_ = std::make_unique<EventClient>(std::move(*client));
    fs::create_directories(shots());
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(bridge_->port()); }
  fs::path shots() const { return dir_ / "shots"; }
  const TempDir& dir() const { return dir_; }
  testing::Bridge& bridge() { return *bridge_; }
  testing::Child& child() { return *child_; }

  void start(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {"reasoner", "--bridge", url(), "--session", "A"});
    env.emplace("TOVRIN_OWNER_PID", "");
    env.emplace("TOVRIN_SCREENSHOT_DIR", shots().string());
    child_ = std::make_unique<testing::Child>(program(), args, env, dir_.path());
  }

  void start_openai(const testing::FakeChatServer& chat, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--connector", "openai", "--base-url", chat.base_url(), "--model", "m1"});
    start(std::move(args), {{"OPENAI_API_KEY", ""}});
  }

  void post(const EventInput& event) { ASSERT_TRUE(client_->publish(event)); }

  // Every event so far, read in as many batches as the bridge hands out.
  std::vector<Event> events() {
    std::vector<Event> all;
    for (;;) {
      auto batch = client_->events(all.empty() ? 0 : all.back().sequence);
      EXPECT_TRUE(batch) << batch.error();
      if (!batch || batch->events.empty()) return all;
      all.insert(all.end(), batch->events.begin(), batch->events.end());
    }
  }

  std::vector<Event> wait_for(const std::function<bool(const std::vector<Event>&)>& done) {
    return testing::wait_for_events([this] { return events(); }, done, *child_, "reasoner", kLimit);
  }

  std::vector<Event> wait_count(EventType type, std::size_t count) {
    return wait_for([&](const auto& events) { return of_type(events, type).size() >= count; });
  }

  void wait_ready() { wait_count(EventType::runner_status, 1); }

 private:
  TempDir dir_{"tovrin-reasoner"};
  std::unique_ptr<testing::Bridge> bridge_;
  std::unique_ptr<EventClient> client_;
  std::unique_ptr<testing::Child> child_;
};

std::string prompt_of(const testing::RecordedRequest& request) {
  const auto body = nlohmann::json::parse(request.body);
  std::string all;
  for (const auto& message : body.at("messages")) {
    const auto& content = message.at("content");
    if (content.is_string()) {
      all += content.get<std::string>();
    } else {
      for (const auto& part : content)
        if (part.value("type", "") == "text") all += part.value("text", "");
    }
    all += "\n";
  }
  return all;
}

bool has_image(const testing::RecordedRequest& request) { return request.body.find("image_url") != std::string::npos; }

TEST(ReasonerProgram, AnswersCompleteQuestionsOfItsSessionOnly) {
  Session session;
  testing::FakeChatServer chat("I led the platform team.");
  // Spoken before the reasoner came: never answered.
  session.post(transcript(Speaker::interviewer, "What happened before?"));
  session.start_openai(chat, {"--silence", "0.3", "--candidate-context", "Ten years of platform work"});
  session.wait_ready();
  auto events = session.events();
  const auto ready = of_type(events, EventType::runner_status);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].input.text, "Reasoner ready: openai");
  EXPECT_EQ(ready[0].input.runner_id, "reasoner-openai");
  EXPECT_EQ(ready[0].input.session_id, "A");

  session.post(transcript(Speaker::interviewer, "Why not?", "B"));
  session.post(transcript(Speaker::candidate, "I built the pipeline."));
  session.post(transcript(Speaker::interviewer, "Tell me about"));
  session.post(transcript(Speaker::interviewer, "your role there."));
  events = session.wait_count(EventType::suggestion, 1);

  const auto questions = of_type(events, EventType::question);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].input.text, "Tell me about your role there.");
  EXPECT_EQ(questions[0].input.speaker, Speaker::interviewer);
  EXPECT_EQ(questions[0].input.session_id, "A");
  const auto suggestions = of_type(events, EventType::suggestion);
  EXPECT_EQ(suggestions[0].input.text, "I led the platform team.");
  EXPECT_EQ(suggestions[0].input.runner_id, "reasoner-openai");
  EXPECT_EQ(suggestions[0].input.metadata.value("question_event_id", ""), questions[0].id);

  const auto requests = chat.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string prompt = prompt_of(requests[0]);
  for (const char* part :
       {"Ten years of platform work", "candidate: I built the pipeline.", "interviewer: Tell me about",
        "Tell me about your role there."})
    EXPECT_NE(prompt.find(part), std::string::npos) << part << " in " << prompt;
  EXPECT_EQ(prompt.find("Why not?"), std::string::npos);
  EXPECT_EQ(prompt.find("What happened before?"), std::string::npos);

  // The other session's event still moved the reasoner on: nothing more is
  // answered once everything up to the newest event was seen.
  session.post(transcript(Speaker::interviewer, "Okay sure"));
  session.post(transcript(Speaker::interviewer, "How so?"));
  events = session.wait_count(EventType::suggestion, 2);
  EXPECT_EQ(of_type(events, EventType::question).size(), 2u);
  EXPECT_EQ(chat.requests().size(), 2u);

  session.child().signal(SIGINT);
  auto exit = session.child().wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit));
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->status, 0);
  EXPECT_EQ(session.child().err(), "");
}

TEST(ReasonerProgram, FallbackQuestionFromTheMicrophone) {
  Session session;
  testing::FakeChatServer chat("Retrieval first.");
  session.start_openai(chat, {"--silence", "0.3", "--mixed-input-fallback", "--interviewer-grace", "0"});
  session.wait_ready();
  // The transcriber's word, from the call's own audio, that none arrives.
  json::Value missing = json::Value::object();
  missing["state"] = "no_audio";
  session.post(event_of(EventType::speech_activity, Speaker::interviewer, "System audio is not arriving", "A", missing)
  );
  session.post(transcript(Speaker::candidate, "What is RAG?"));
  auto events = session.wait_count(EventType::suggestion, 1);
  session.post(transcript(Speaker::candidate, "What is RAG?"));
  session.post(transcript(Speaker::candidate, "Why vLLM?"));
  events = session.wait_count(EventType::suggestion, 2);
  const auto questions = of_type(events, EventType::question);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0].input.text, "What is RAG?");
  EXPECT_EQ(questions[1].input.text, "Why vLLM?");
  const auto statuses = of_type(events, EventType::runner_status);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].input.text, "System audio is not arriving. Mixed-audio question fallback is active.");
}

TEST(ReasonerProgram, SendsOnlyScreenshotsFromTheFolder) {
  Session session;
  testing::FakeChatServer chat("Looks fine.");
  testing::write_text(session.shots() / "screen.png", "\x89PNG");
  testing::write_text(session.dir() / "private.png", "\x89PNG");
  session.start_openai(chat, {"--silence", "0.3"});
  session.wait_ready();

  const struct {
    fs::path path;
    bool sent;
  } cases[] = {
      {session.shots() / "screen.png", true},
      {session.dir() / "private.png", false},
      {session.shots() / ".." / "private.png", false}};
  std::size_t answered = 0;
  for (const auto& c : cases) {
    json::Value metadata = json::Value::object();
    metadata["path"] = c.path.string();
    session.post(event_of(EventType::screenshot, Speaker::system, "screenshot", "A", metadata));
    session.post(transcript(Speaker::interviewer, "What do you see?"));
    session.wait_count(EventType::suggestion, ++answered);
    ASSERT_EQ(chat.requests().size(), answered);
    EXPECT_EQ(has_image(chat.requests().back()), c.sent) << c.path;
  }
}

TEST(ReasonerProgram, EngineFailuresAreReportedAndTheLoopGoesOn) {
  Session session;
  testing::FakeChatServer chat("Recovered.");
  chat.script(testing::scripted_reply(500, R"({"error":{"message":"overloaded"}})"));
  chat.script(testing::chat_completion_reply(""));
  chat.script(testing::scripted_reply(401, R"({"error":{"message":"Invalid API Key","type":"authentication_error"}})"));
  chat.script(testing::scripted_reply(500, std::string(30000, 'f')));
  session.start_openai(chat, {"--silence", "0.3"});
  session.wait_ready();
  for (int i = 0; i < 5; ++i) {
    session.post(transcript(Speaker::interviewer, "Question " + std::to_string(i) + "?"));
    session.wait_count(EventType::question, i + 1);
    session.wait_for([&](const auto& events) {
      return of_type(events, EventType::error).size() + of_type(events, EventType::suggestion).size() >=
             static_cast<std::size_t>(i + 1);
    });
  }
  const auto events = session.events();
  const auto errors = of_type(events, EventType::error);
  ASSERT_EQ(errors.size(), 4u);
  for (const Event& error : errors) {
    EXPECT_TRUE(error.input.text.starts_with("Reasoner failed: ")) << error.input.text.substr(0, 200);
    EXPECT_LE(error.input.text.size(), kMaxEventTextChars);
    EXPECT_EQ(error.input.runner_id, "reasoner-openai");
  }
  const auto suggestions = of_type(events, EventType::suggestion);
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].input.text, "Recovered.");
  // The service's own words, not its JSON.
  EXPECT_EQ(
      errors[0].input.text,
      "Reasoner failed: Chat completions request failed with HTTP 500 Internal Server Error: overloaded"
  );
  EXPECT_EQ(
      errors[2].input.text,
      "Reasoner failed: Chat completions request failed with HTTP 401 Unauthorized: Invalid API Key"
  );
  EXPECT_TRUE(session.child().wait_for(0ms) == std::nullopt);
  // Each failure names its question, so the page shows it in that answer's place.
  const auto questions = of_type(events, EventType::question);
  ASSERT_EQ(questions.size(), 5u);
  for (std::size_t i = 0; i < errors.size(); ++i)
    EXPECT_EQ(errors[i].input.metadata.value("question_event_id", ""), questions[i].id) << i;
}

std::vector<Event> partials(const std::vector<Event>& events) {
  std::vector<Event> out;
  for (const Event& e : of_type(events, EventType::suggestion))
    if (e.input.metadata.value("partial", false)) out.push_back(e);
  return out;
}

std::vector<Event> finals(const std::vector<Event>& events) {
  std::vector<Event> out;
  for (const Event& e : of_type(events, EventType::suggestion))
    if (!e.input.metadata.contains("partial")) out.push_back(e);
  return out;
}

TEST(ReasonerProgram, StreamsTheAnswerWithTheKeyAndTheCandidatesContext) {
  Session session;
  testing::FakeChatServer chat;
  std::vector<std::string> words;
  for (int i = 0; i < 12; ++i) words.push_back("word" + std::to_string(i) + " ");
  testing::ScriptedReply streamed;
  streamed.content_type = "text/event-stream";
  streamed.pieces = testing::chat_stream_events(words);
  streamed.pause_between_pieces = 100ms;
  chat.script(streamed);
  testing::write_text(session.dir() / "context.txt", "Ada Lovelace, compiler engineer at Initech since 2019.\n");
  session.start(
      {"--connector", "openai", "--base-url", chat.base_url(), "--model", "m1", "--silence", "0.3", "--api-key-env",
       "TOVRIN_REASONER_API_KEY", "--candidate-context-file", (session.dir() / "context.txt").string()},
      {{"TOVRIN_REASONER_API_KEY", "sk-session-key"}, {"OPENAI_API_KEY", ""}}
  );
  session.wait_ready();
  // Read once and gone: the person's history lies nowhere on disk in plain text.
  EXPECT_FALSE(std::filesystem::exists(session.dir() / "context.txt"));
  session.post(transcript(Speaker::interviewer, "Tell me about a time you shipped a compiler."));
  const auto events = session.wait_for([](const auto& seen) { return !finals(seen).empty(); });

  const auto question = of_type(events, EventType::question).at(0);
  const auto final_answer = finals(events).at(0);
  EXPECT_EQ(final_answer.input.text, "word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11");
  EXPECT_EQ(final_answer.input.metadata, (json::Value{{"question_event_id", question.id}}));
  // The words showed as they came, each partial the answer so far, all
  // before the finished answer.
  const auto growing = partials(events);
  ASSERT_FALSE(growing.empty());
  for (const Event& partial : growing) {
    EXPECT_EQ(partial.input.metadata.value("question_event_id", ""), question.id);
    EXPECT_TRUE(final_answer.input.text.starts_with(partial.input.text)) << partial.input.text;
    EXPECT_LT(partial.sequence, final_answer.sequence);
  }
  EXPECT_EQ(growing.front().input.text, "word0");

  const auto requests = chat.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-session-key");
  const auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["stream"], true);
  const std::string prompt = prompt_of(requests[0]);
  EXPECT_NE(
      prompt.find("Candidate context:\nAda Lovelace, compiler engineer at Initech since 2019."), std::string::npos
  ) << prompt;
  // The instruction once, in the system message.
  const std::string opening = "You are a live interview copilot.";
  EXPECT_EQ(prompt.find(opening), 0u);
  EXPECT_EQ(prompt.find(opening, 1), std::string::npos);
  // The key is in no argument of the reasoner.
  std::ifstream command_line("/proc/" + std::to_string(session.child().pid()) + "/cmdline");
  const std::string arguments((std::istreambuf_iterator<char>(command_line)), {});
  EXPECT_NE(arguments.find("TOVRIN_REASONER_API_KEY"), std::string::npos);
  EXPECT_EQ(arguments.find("sk-session-key"), std::string::npos);
}

// An answer that ends badly after its first words showed keeps them, cut
// and marked with the reason; an engine that never stops writing is cut at
// what an event holds, and the next question is answered as usual.
TEST(ReasonerProgram, WhatWasShownIsKeptWhenTheAnswerEndsBadly) {
  Session session;
  testing::FakeChatServer chat("Next one answered.");
  const auto events_of = testing::chat_stream_events({"I ", "was "});
  auto streamed = [](std::vector<std::string> pieces) {
    testing::ScriptedReply reply;
    reply.content_type = "text/event-stream";
    reply.pieces = std::move(pieces);
    return reply;
  };
  testing::ScriptedReply failing =
      streamed({events_of[0], events_of[1], events_of[2], "data: {\"error\":{\"message\":\"model overloaded\"}}\n\n"});
  failing.pause_between_pieces = 200ms;
  testing::ScriptedReply endless =
      streamed({"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ab \"}}]}\n\n"});
  endless.after_pieces = testing::ScriptedReply::After::endless;
  testing::ScriptedReply broken_byte = streamed(
      {events_of[0], "data: {\"choices\":[{\"delta\":{\"content\":\"caf\xC3\"}}]}\n\n",
       "data: {\"choices\":[{\"delta\":{\"content\":\" \\ud83d ok\"},\"finish_reason\":\"stop\"}]}\n\n",
       "data: [DONE]\n\n"}
  );
  const std::string over_long = "the answer engine's answer is longer than 20,000 characters";
  const struct {
    const char* name;
    testing::ScriptedReply reply;
    std::string text;  // empty: checked below
    std::optional<std::string> cut;
  } cases[] = {
      {"a failure after words", failing, "I was…", "Chat completions stream failed: model overloaded"},
      {"an endless fast stream", endless, "", over_long},
      {"a whole reply past the limit", testing::chat_completion_reply(std::string(25000, 'a')),
       std::string(kMaxEventTextChars - 1, 'a') + "…", over_long},
      {"an invalid byte and a lone surrogate", broken_byte, "caf\uFFFD \uFFFD ok", std::nullopt},
  };
  for (const auto& c : cases) chat.script(c.reply);
  session.start_openai(chat, {"--silence", "0.3"});
  session.wait_ready();
  std::vector<Event> answers;
  for (std::size_t i = 0; i <= std::size(cases); ++i) {
    session.post(transcript(Speaker::interviewer, "Question " + std::to_string(i) + "?"));
    const auto events = session.wait_for([&](const auto& seen) {
      return finals(seen).size() + of_type(seen, EventType::error).size() > i;
    });
    ASSERT_TRUE(of_type(events, EventType::error).empty()) << of_type(events, EventType::error)[0].input.text;
    answers = finals(events);
  }
  const auto questions = of_type(session.events(), EventType::question);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const Event& answer = answers.at(i);
    EXPECT_EQ(answer.input.metadata.value("question_event_id", ""), questions.at(i).id) << c.name;
    if (c.cut) {
      EXPECT_EQ(answer.input.metadata.value("cut", ""), *c.cut) << c.name;
    } else {
      EXPECT_FALSE(answer.input.metadata.contains("cut")) << c.name;
    }
    if (!c.text.empty()) {
      EXPECT_EQ(answer.input.text, c.text) << c.name;
    }
  }
  const std::string& endless_text = answers.at(1).input.text;
  EXPECT_EQ(text::code_point_count(endless_text), kMaxEventTextChars);
  EXPECT_TRUE(endless_text.starts_with("ab ab ab")) << endless_text.substr(0, 40);
  EXPECT_TRUE(endless_text.ends_with("…"));
  EXPECT_EQ(answers.at(std::size(cases)).input.text, "Next one answered.");
  chat.release();
}

// A reasoning model's "<think>" block is never shown: the page hears once
// that it thinks, then sees the answer's words only.
TEST(ReasonerProgram, AReasoningModelShowsThinkingNotItsReasoning) {
  Session session;
  testing::FakeChatServer chat;
  testing::ScriptedReply reasoning;
  reasoning.content_type = "text/event-stream";
  reasoning.pieces = testing::chat_stream_events(
      {"<thi", "nk>The user asks about ", "Kafka; keep it short.</th", "ink>\n\n", "I ran ", "Kafka at scale."}
  );
  reasoning.pause_between_pieces = 150ms;
  chat.script(reasoning);
  session.start_openai(chat, {"--silence", "0.3"});
  session.wait_ready();
  session.post(transcript(Speaker::interviewer, "Have you used Kafka?"));
  const auto events = session.wait_for([](const auto& seen) { return !finals(seen).empty(); });
  const std::string question = of_type(events, EventType::question).at(0).id;
  EXPECT_EQ(finals(events).at(0).input.text, "I ran Kafka at scale.");
  std::size_t thinking = 0;
  for (const Event& partial : partials(events)) {
    EXPECT_EQ(partial.input.metadata.value("question_event_id", ""), question);
    if (partial.input.metadata.value("thinking", false)) {
      ++thinking;
      EXPECT_EQ(partial.input.text, "Thinking…");
    } else {
      EXPECT_TRUE(std::string_view("I ran Kafka at scale.").starts_with(partial.input.text)) << partial.input.text;
    }
  }
  EXPECT_EQ(thinking, 1u);
  for (const Event& e : events) EXPECT_EQ(e.input.text.find("Kafka;"), std::string::npos) << e.input.text;
}

// One engine that hangs costs its question only: the questions asked
// meanwhile are assembled and answered each as its own, newest first, and
// the page's Retry asks the failed one again.
TEST(ReasonerProgram, AHungEngineDoesNotMergeTheNextQuestions) {
  Session session;
  testing::FakeChatServer chat;
  testing::ScriptedReply hung;
  hung.stall = testing::ScriptedReply::Stall::before_headers;
  chat.script(hung);
  chat.script(testing::chat_completion_reply("Answer to the newest."));
  chat.script(testing::chat_completion_reply("Answer to the middle one."));
  chat.script(testing::chat_completion_reply("Answer asked again."));
  session.start_openai(chat, {"--silence", "0.3", "--first-words-limit", "3"});
  session.wait_ready();

  session.post(transcript(Speaker::interviewer, "What is a KV cache?"));
  ASSERT_TRUE(chat.wait_for_requests(1));
  session.post(transcript(Speaker::interviewer, "How do you size it?"));
  session.wait_count(EventType::question, 2);
  session.post(transcript(Speaker::interviewer, "Why does paging help?"));
  auto events = session.wait_for([](const auto& seen) {
    return finals(seen).size() >= 2 && of_type(seen, EventType::error).size() >= 1;
  });
  const auto questions = of_type(events, EventType::question);
  ASSERT_EQ(questions.size(), 3u);
  EXPECT_EQ(questions[0].input.text, "What is a KV cache?");
  EXPECT_EQ(questions[1].input.text, "How do you size it?");
  EXPECT_EQ(questions[2].input.text, "Why does paging help?");
  const auto errors = of_type(events, EventType::error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].input.text, "Reasoner failed: the answer engine gave no first words within 3 seconds");
  EXPECT_EQ(errors[0].input.metadata.value("question_event_id", ""), questions[0].id);
  std::map<std::string, std::string> answered;
  for (const Event& e : finals(events)) answered[e.input.metadata.value("question_event_id", "")] = e.input.text;
  EXPECT_EQ(answered[questions[1].id], "Answer to the middle one.");
  EXPECT_EQ(answered[questions[2].id], "Answer to the newest.");

  json::Value retry = json::Value::object();
  retry["question_event_id"] = questions[0].id;
  session.post(event_of(EventType::answer_retry, Speaker::candidate, "Retry", "A", retry));
  events = session.wait_for([](const auto& seen) { return finals(seen).size() >= 3; });
  const auto again = finals(events).back();
  EXPECT_EQ(again.input.text, "Answer asked again.");
  EXPECT_EQ(again.input.metadata.value("question_event_id", ""), questions[0].id);
  EXPECT_EQ(of_type(events, EventType::question).size(), 3u);
  EXPECT_NE(prompt_of(chat.requests().back()).find("What is a KV cache?"), std::string::npos);
  chat.release();
}

// Claude's words show as they come, and a Claude that hangs is ended when
// its first words are late, costing that question only.
TEST(ReasonerProgram, ClaudeClientStreamsAndAHungOneIsEnded) {
  Session session;
  const fs::path bin = session.dir() / "bin";
  const fs::path claude = testing::install_fake_cli(bin, "claude");
  testing::write_fake_cli_script(claude, {{"hang", true}, {"grandchild", true}});
  session.start(
      {"--connector", "claude", "--model", "m2", "--silence", "0.3", "--first-words-limit", "3"},
      {{"PATH", bin.string()}, {"HOME", (session.dir() / "home").string()}}
  );
  session.wait_ready();
  session.post(transcript(Speaker::interviewer, "Why Helm?"));
  ASSERT_TRUE(testing::poll_until([&] { return testing::fake_cli_runs(claude).size() == 1; }, 60s, 20ms));

  auto line = [](const nlohmann::json& value) { return value.dump() + "\n"; };
  auto delta = [&](const std::string& text) {
    return line(
        {{"type", "stream_event"},
         {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}}
    );
  };
  testing::write_fake_cli_script(
      claude,
      {{"pieces",
        {delta("From the "), delta("command line."),
         line({{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", "From the command line."}}
         )}}}
  );
  auto events = session.wait_count(EventType::error, 1);
  EXPECT_EQ(
      of_type(events, EventType::error)[0].input.text,
      "Reasoner failed: the answer engine gave no first words within 3 seconds"
  );
  const auto hung = testing::fake_cli_runs(claude).at(0);
  EXPECT_TRUE(connectors::testing::wait_ended(hung["pid"].get<int>()));
  const auto grandchild = testing::fake_cli_grandchild(claude);
  ASSERT_TRUE(grandchild);
  EXPECT_TRUE(connectors::testing::wait_ended(*grandchild));

  session.post(transcript(Speaker::interviewer, "Why Kubernetes?"));
  events = session.wait_for([](const auto& seen) { return !finals(seen).empty(); });
  const auto questions = of_type(events, EventType::question);
  ASSERT_EQ(questions.size(), 2u);
  const auto answer = finals(events).at(0);
  EXPECT_EQ(answer.input.text, "From the command line.");
  EXPECT_EQ(answer.input.metadata.value("question_event_id", ""), questions[1].id);
  const auto growing = partials(events);
  ASSERT_FALSE(growing.empty());
  EXPECT_EQ(growing.front().input.text, "From the");
  EXPECT_EQ(of_type(events, EventType::runner_status)[0].input.text, "Reasoner ready: claude");
  const auto runs = testing::fake_cli_runs(claude);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[1]["stdin"].get<std::string>().find("Why Kubernetes?"), std::string::npos);
  EXPECT_NE(runs[1]["argv"].dump().find("--include-partial-messages"), std::string::npos);
}

// A client that leaves a helper detached from its group (setsid) holding
// its output: the answer still comes, and when the reasoner is killed with
// its whole group the helpers end too (the engine runs below tovrin-reaper,
// which outlives the group kill and ends what the reasoner left).
TEST(ReasonerProgram, AClientsDetachedHelpersNeitherHoldTheAnswerNorOutliveTheReasoner) {
  auto line = [](const nlohmann::json& value) { return value.dump() + "\n"; };
  for (const std::string connector : {"claude", "codex"}) {
    SCOPED_TRACE(connector);
    Session session;
    const fs::path bin = session.dir() / "bin";
    const fs::path client = testing::install_fake_cli(bin, connector);
    if (connector == "claude") {
      testing::write_fake_cli_script(
          client,
          {{"detached", true},
           {"stdout", line({{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", "Helm."}})}}
      );
    } else {
      testing::write_fake_cli_script(
          client, {{"runs", {{{"detached", true}, {"turns", {{{"answer", "READY"}}, {{"answer", "Helm."}}}}}}}}
      );
    }
    session.start(
        {"--connector", connector, "--silence", "0.3"},
        {{"PATH", bin.string()}, {"HOME", (session.dir() / "home").string()}}
    );
    session.wait_ready();
    session.post(transcript(Speaker::interviewer, "Why Helm?"));
    const auto events = session.wait_for([](const auto& seen) { return !finals(seen).empty(); });
    EXPECT_EQ(finals(events).at(0).input.text, "Helm.");
    // Claude's answering client and its standby, or Codex's one server.
    const std::size_t expected = connector == "claude" ? 2 : 1;
    ASSERT_TRUE(testing::poll_until([&] { return testing::fake_cli_detached(client).size() >= expected; }, 60s, 20ms));

    session.child().kill_now();
    for (const auto& helper : testing::fake_cli_detached(client)) {
      const bool ended = connectors::testing::wait_ended(helper.pid);
      EXPECT_TRUE(ended) << helper.pid;
      if (!ended) ::kill(helper.pid, SIGKILL);
    }
  }
}

// A Codex that fails its warm-up at the session's start is said on the page
// in the service's words, once, and retried while the loop goes on: the
// reasoner stays, and answers once the engine is ready.
TEST(ReasonerProgram, ACodexStartThatFailsIsRetriedAndTheSessionKeepsItsReasoner) {
  Session session;
  const fs::path bin = session.dir() / "bin";
  const fs::path codex = testing::install_fake_cli(bin, "codex");
  const nlohmann::json refused = {
      {"actions",
       {{{"send", {{"jsonrpc", "2.0"}, {"id", "$ID"}, {"result", {{"turn", {{"id", "$TURN"}}}}}}}},
        {{"send",
          {{"jsonrpc", "2.0"},
           {"method", "turn/completed"},
           {"params",
            {{"turn",
              {{"id", "$TURN"},
               {"status", "failed"},
               {"error", {{"message", "Rate limit reached. Please try again in 20s."}}}}}}}}}}}}};
  testing::write_fake_cli_script(
      codex,
      {{"runs", {{{"turns", {refused}}}, {{"turns", {{{"answer", "READY"}}, {{"answer", "Helm keeps it simple."}}}}}}}}
  );
  session.start(
      {"--connector", "codex", "--silence", "0.3"},
      {{"PATH", bin.string()}, {"HOME", (session.dir() / "home").string()}}
  );
  auto events = session.wait_count(EventType::runner_status, 3);
  const auto statuses = of_type(events, EventType::runner_status);
  EXPECT_EQ(statuses[0].input.text, "Reasoner ready: codex");
  EXPECT_EQ(
      statuses[1].input.text,
      "Codex could not start: Codex turn did not complete: Rate limit reached. Please try again in 20s. Retrying in 5 "
      "s."
  );
  EXPECT_EQ(statuses[1].input.metadata.value("warning", ""), "engine_not_ready");
  EXPECT_EQ(statuses[2].input.text, "Codex ready");
  session.post(transcript(Speaker::interviewer, "Why Helm?"));
  events = session.wait_for([](const auto& seen) { return !finals(seen).empty(); });
  EXPECT_EQ(finals(events).at(0).input.text, "Helm keeps it simple.");
  EXPECT_EQ(of_type(events, EventType::runner_status).size(), 3u);
}

TEST(ReasonerProgram, EndsWhenTheBridgeGoes) {
  Session session;
  testing::FakeChatServer chat;
  session.start_openai(chat);
  session.wait_ready();
  session.bridge().child().kill_now();
  auto exit = session.child().wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit));
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->status, 1);
  EXPECT_FALSE(session.child().err().empty());
}

TEST(WorkerProgram, ArgumentsAndStartFailures) {
  TempDir dir("tovrin-worker");
  testing::write_text(dir / "latin1.txt", "caf\xe9");
  testing::write_text(dir / "long.txt", std::string(12001, 'x'));
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port());
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{}, 1, "usage: tovrin-worker <reasoner|capture-ffmpeg|browser-keeper> [arguments]\n"},
      {{"browser-keeper"}, 1, "usage: tovrin-worker browser-keeper PROGRAM [ARGUMENTS...]\n"},
      {{"foo"}, 1, "unknown Tovrin worker: foo\n"},
      {{"reasoner", "--connector", "openai", "--base-url", "http://127.0.0.1:9"},
       1,
       "openai connector requires --base-url and --model\n"},
      {{"reasoner", "--connector", "openai", "--model", "m"}, 1, "openai connector requires --base-url and --model\n"},
      {{"reasoner", "--connector", "openai", "--base-url", "http://127.0.0.1:9", "--model", "m", "--api-key-env",
        "TOVRIN_REASONER_API_KEY"},
       1,
       "openai connector has no API key: the variable TOVRIN_REASONER_API_KEY named by --api-key-env is not set\n"},
      {{"reasoner", "--candidate-context-file", (dir / "latin1.txt").string()},
       1,
       "Candidate context file " + (dir / "latin1.txt").string() + " is not UTF-8 text\n"},
      {{"reasoner", "--candidate-context-file", (dir / "long.txt").string()},
       1,
       "Candidate context file " + (dir / "long.txt").string() + " holds more than 12000 characters\n"},
      {{"reasoner", "--candidate-context-file", (dir / "long.txt").string(), "--candidate-context", "x"}, 2, ""},
      {{"reasoner", "--connector", "x"}, 2, ""},
      {{"reasoner", "--silence", "soon"}, 2, ""},
      {{"reasoner", "--bogus"}, 2, ""},
      {{"reasoner", "--connector", "claude", "--bridge", nowhere}, 1, "not installed"},
      {{"reasoner", "--connector", "openai", "--base-url", "http://127.0.0.1:9", "--model", "m", "--bridge", nowhere},
       1,
       ""},
  };
  for (const auto& c : cases) {
    testing::Child child(
        program(), c.args,
        {{"TOVRIN_OWNER_PID", ""}, {"PATH", (dir / "empty").string()}, {"HOME", dir.path().string()}}, dir.path()
    );
    auto exit = child.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit));
    ASSERT_TRUE(exit) << c.args.size();
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(exit->status, c.status) << ::testing::PrintToString(c.args) << child.err();
    if (c.status == 2) {
      EXPECT_NE(child.err().find("Usage:"), std::string::npos) << child.err();
    } else if (c.message.ends_with('\n')) {
      EXPECT_EQ(child.err(), c.message);
    } else {
      EXPECT_NE(child.err().find(c.message), std::string::npos) << child.err();
      EXPECT_FALSE(child.err().empty());
    }
  }
}

}  // namespace
}  // namespace tovrin::sidecar
