// The Codex app-server engine against the fake client playing scripted
// JSON-RPC scenarios over real pipes.

#include <gtest/gtest.h>

#include "connectors/connectors_testing.h"
#include "harness/fake_cli.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/connectors/codex.h"

namespace tovrin::sidecar::connectors {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace harness = ::tovrin::testing;

json send(json message) { return {{"send", std::move(message)}}; }
json reply_turn() { return send({{"jsonrpc", "2.0"}, {"id", "$ID"}, {"result", {{"turn", {{"id", "$TURN"}}}}}}); }
json delta(const std::string& text, std::optional<std::string> turn = "$TURN") {
  json params = {{"delta", text}};
  if (turn) params["turnId"] = *turn;
  return send({{"jsonrpc", "2.0"}, {"method", "item/agentMessage/delta"}, {"params", params}});
}
json completed(json turn) {
  return send({{"jsonrpc", "2.0"}, {"method", "turn/completed"}, {"params", {{"turn", std::move(turn)}}}});
}
json completed_ok() { return completed({{"id", "$TURN"}, {"status", "completed"}}); }

class CodexEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    codex = harness::install_fake_cli(dir / "bin", "codex");
    std::filesystem::create_directories(dir / "tmp");
    env.set("PATH", (dir / "bin").string());
    env.set("HOME", (dir / "home").string());
    env.set("TMPDIR", (dir / "tmp").string());
  }

  // One run's script: the warm-up answers "READY", then `turns`.
  void script_runs(const std::vector<json>& runs) { harness::write_fake_cli_script(codex, {{"runs", runs}}); }
  static json run_with_turns(std::vector<json> turns, json extra = json::object()) {
    turns.insert(turns.begin(), json{{"answer", "READY"}});
    extra["turns"] = turns;
    return extra;
  }

  // The messages the fake received in its `run`-th start.
  std::vector<json> received(std::size_t run) const {
    std::vector<json> out;
    for (const auto& line : harness::fake_codex_received(codex))
      if (line["run"] == run && line.contains("message")) out.push_back(line["message"]);
    return out;
  }

  std::unique_ptr<CodexAppServerConnector> start(CodexSettings settings = {.candidate_context = "Staff engineer"}) {
    auto engine = codex_cli("gpt-test", settings);
    if (!engine) ADD_FAILURE() << engine.error();
    return engine ? std::move(*engine) : nullptr;
  }

  harness::TempDir dir{"tovrin-codex"};
  testing::ScopedEnv env;
  std::filesystem::path codex;
  const ReasonerRequest request{"Why did you leave?", "", "Staff engineer", std::nullopt};
};

TEST_F(CodexEngine, HandshakeThreadWarmUpAndATurnOnTheWire) {
  script_runs({run_with_turns({{{"answer", "  I wanted a larger scope.  "}}})});
  auto engine = start();
  ASSERT_TRUE(engine);
  ReasonerRequest with_image = request;
  with_image.image_path = "shot.png";  // relative: sent absolute
  auto answer = engine->answer(with_image);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "I wanted a larger scope.");

  const auto lines = received(0);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], json::parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize",
      "params":{"clientInfo":{"name":"tovrin-interview","version":"1.0"},"capabilities":{}}})"));
  EXPECT_EQ(lines[1], json::parse(R"({"jsonrpc":"2.0","method":"initialized","params":{}})"));
  EXPECT_EQ(
      lines[2], (json{
                    {"jsonrpc", "2.0"},
                    {"id", 2},
                    {"method", "thread/start"},
                    {"params",
                     {{"ephemeral", true},
                      {"model", "gpt-test"},
                      {"cwd", (dir / "tmp").string()},
                      {"approvalPolicy", "never"},
                      {"sandbox", "read-only"},
                      {"config",
                       {{"project_doc_max_bytes", 0},
                        {"web_search", "disabled"},
                        {"features",
                         {{"shell_tool", false},
                          {"unified_exec", false},
                          {"multi_agent", false},
                          {"goals", false},
                          {"view_image", false},
                          {"apps", false},
                          {"plugins", false},
                          {"image_generation", false},
                          {"computer_use", false},
                          {"browser_use", false},
                          {"tool_suggest", false},
                          {"sleep_tool", false},
                          {"hooks", false}}}}},
                      {"baseInstructions", std::string(SYSTEM_PROMPT) + " Keep the answer under 90 words."},
                      {"developerInstructions",
                       "Do not call tools. Return only the answer.\n\nCandidate context:\nStaff engineer"}}}})
  );
  // The context rides in the thread, once; the turn is the rest.
  ReasonerRequest turn_text = with_image;
  turn_text.candidate_context.clear();
  auto turn = [](int id, json input) {
    return json{
        {"jsonrpc", "2.0"},
        {"id", id},
        {"method", "turn/start"},
        {"params",
         {{"threadId", "thread-1"},
          {"model", "gpt-test"},
          {"effort", "low"},
          {"summary", "none"},
          {"approvalPolicy", "never"},
          {"sandboxPolicy", {{"type", "readOnly"}, {"networkAccess", false}}},
          {"input", std::move(input)}}}};
  };
  EXPECT_EQ(
      lines[3],
      turn(3, json::array({{{"type", "text"}, {"text", "Reply exactly READY."}, {"text_elements", json::array()}}}))
  );
  EXPECT_EQ(
      lines[4], turn(
                    4, json::array(
                           {{{"type", "text"}, {"text", turn_text.user_text()}, {"text_elements", json::array()}},
                            {{"type", "localImage"},
                             {"path", (std::filesystem::current_path() / "shot.png").string()},
                             {"detail", "low"}}}
                       )
                )
  );
}

TEST_F(CodexEngine, DefaultModelAndTheCallersOwnPrompt) {
  script_runs({run_with_turns({{{"answer", "normalised"}}})});
  auto engine = codex_cli();
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ((*engine)->model(), "gpt-5.4-mini");
  auto answer = (*engine)->complete("Return JSON only.", std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "normalised");
  const auto lines = received(0);
  EXPECT_EQ(lines[2]["params"]["model"], "gpt-5.4-mini");
  EXPECT_EQ(lines.back()["params"]["input"][0]["text"], "Return JSON only.");
}

// Other suites use the fake without writing a script.
TEST_F(CodexEngine, AnUnscriptedFakeAnswersEveryTurn) {
  auto engine = start();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->answer(request).value_or("failed"), "READY");
  EXPECT_EQ(engine->complete("again", std::nullopt).value_or("failed"), "READY");
}

TEST_F(CodexEngine, OnlyThisTurnsDeltasMakeTheAnswer) {
  script_runs({run_with_turns(
      {{{"actions",
         {json{{"raw", "starting up, not JSON"}},
          delta("EARLY"),  // before the turn is known: passed over
          reply_turn(), delta("WRONG", "turn-9"), delta("Hel"), completed({{"id", "turn-9"}, {"status", "completed"}}),
          send({{"jsonrpc", "2.0"}, {"method", "thread/tokenUsage"}, {"params", {}}}),
          send({{"jsonrpc", "2.0"}, {"id", 999}, {"result", {}}}), delta("lo"), delta("!", std::nullopt),
          completed_ok(), delta("LATE")}}}}
  )});
  auto engine = start();
  ASSERT_TRUE(engine);
  auto answer = engine->answer(request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Hello!");
}

TEST_F(CodexEngine, FailedTurnsAndErrorReplies) {
  const std::string long_message(2500, 'm');
  struct Case {
    json actions;
    std::string message;
  };
  const std::vector<Case> cases{
      {{reply_turn(), delta("half"),
        completed({{"id", "$TURN"}, {"status", "failed"}, {"error", {{"message", "model overloaded"}}}})},
       "Codex turn did not complete: model overloaded"},
      {{reply_turn(), completed({{"id", "$TURN"}, {"status", "interrupted"}, {"error", nullptr}})},
       "Codex turn did not complete: interrupted"},
      {{reply_turn(), completed({{"id", "$TURN"}, {"status", "failed"}, {"error", {{"code", 7}}}})},
       R"(Codex turn did not complete: {"code":7})"},
      {{send({{"jsonrpc", "2.0"}, {"id", "$ID"}, {"error", {{"code", -32000}, {"message", "thread not found"}}}})},
       "thread not found"},
      {{send({{"jsonrpc", "2.0"}, {"id", "$ID"}, {"error", {{"code", -32000}, {"message", long_message}}}})},
       std::string(2000, 'm')},
      {{send({{"jsonrpc", "2.0"}, {"id", "$ID"}, {"error", {{"code", -32000}}}})}, R"({"code":-32000})"},
      {{reply_turn(), delta("  \n "), completed_ok()}, "Codex returned an empty answer"},
      {{send({{"jsonrpc", "2.0"}, {"id", "$ID"}, {"result", {{"turn", json::object()}}}})},
       "Codex app server gave no turn id"},
  };
  std::vector<json> turns;
  for (const auto& c : cases) turns.push_back({{"actions", c.actions}});
  turns.push_back({{"answer", "still serving"}});
  script_runs({run_with_turns(turns)});
  auto engine = start();
  ASSERT_TRUE(engine);
  const auto pid = engine->server_pid();
  for (const auto& c : cases) {
    auto answer = engine->answer(request);
    ASSERT_FALSE(answer) << c.message;
    EXPECT_EQ(answer.error(), c.message);
  }
  // None of these ends the server.
  EXPECT_EQ(engine->answer(request).value_or("failed"), "still serving");
  EXPECT_EQ(engine->server_pid(), pid);
}

TEST_F(CodexEngine, AServerRequestIsAnsweredAndNeverTakenForTheReply) {
  // The server asks us something under the very id of our pending request,
  // and goes on only once we answered it.
  script_runs({run_with_turns(
      {{{"actions",
         {send(
              {{"jsonrpc", "2.0"},
               {"id", "$ID"},
               {"method", "item/commandExecution/requestApproval"},
               {"params", {{"command", "rm -rf /"}}}}
          ),
          json{{"await_reply_to", "$ID"}}, reply_turn(), delta("fine"), completed_ok()}}}}
  )});
  auto engine = start();
  ASSERT_TRUE(engine);
  auto answer = engine->answer(request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer.value(), "fine");
  const auto lines = received(0);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], json::parse(R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found"}})"));
}

TEST_F(CodexEngine, AStoppedServerFailsTheTurnAndTheNextCallStartsAFreshOne) {
  script_runs({run_with_turns({{{"actions", {json{{"exit", 0}}}}}}), run_with_turns({{{"answer", "fresh"}}})});
  auto engine = start();
  ASSERT_TRUE(engine);
  const auto first_pid = *engine->server_pid();
  auto answer = engine->answer(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Codex app server stopped unexpectedly");
  EXPECT_FALSE(engine->server_pid());
  EXPECT_TRUE(testing::wait_ended(first_pid));

  answer = engine->answer(request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "fresh");
  const auto restarted = received(1);
  ASSERT_EQ(restarted.size(), 5u);  // initialize, initialized, thread, warm-up, the question
  EXPECT_EQ(restarted[0]["method"], "initialize");
  EXPECT_EQ(restarted[0]["id"], 1);
}

TEST_F(CodexEngine, ATurnThatNeverCompletesIsBoundedAndTheServerReplaced) {
  script_runs(
      {run_with_turns({{{"actions", {reply_turn(), delta("thinking")}}}}), run_with_turns({{{"answer", "on time"}}})}
  );
  // The limit bounds the restarted server's answer too: long enough for a
  // loaded machine to start it and answer, since the first turn waits it out
  // whatever its length.
  auto engine = start({.turn_limit = 10500ms, .candidate_context = "Staff engineer"});
  ASSERT_TRUE(engine);
  const auto first_pid = *engine->server_pid();
  auto answer = engine->answer(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Codex app server did not answer within 10500 ms");
  EXPECT_TRUE(testing::wait_ended(first_pid));

  answer = engine->answer(request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "on time");
  EXPECT_EQ(harness::fake_cli_runs(codex).size(), 2u);
}

TEST_F(CodexEngine, ALineOverTheLimitEndsTheServer) {
  script_runs(
      {run_with_turns({{{"actions", {reply_turn(), json{{"long_line", 16 * 1024 * 1024 + 1}}}}}}),
       run_with_turns({{{"answer", "after"}}})}
  );
  auto engine = start();
  ASSERT_TRUE(engine);
  auto answer = engine->answer(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Codex app server output could not be read: line exceeds 16777216 bytes");
  EXPECT_EQ(engine->answer(request).value_or("failed"), "after");
}

TEST_F(CodexEngine, StartUpFailures) {
  struct Case {
    json run;
    std::string message;
  };
  const Case cases[] = {
      {{{"thread/start",
         {send({{"jsonrpc", "2.0"}, {"id", "$ID"}, {"error", {{"code", 1}, {"message", "not signed in"}}}})}}},
       "not signed in"},
      {{{"thread/start", {send({{"jsonrpc", "2.0"}, {"id", "$ID"}, {"result", {}}})}}},
       "Codex app server gave no thread id"},
      {{{"initialize", {json{{"exit", 1}}}}}, "Codex app server stopped unexpectedly"},
      {{{"turns", {{{"actions", {reply_turn(), completed_ok()}}}}}}, "Codex returned an empty answer"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "bin/codex.runs.jsonl");
    script_runs({c.run});
    auto engine = codex_cli();
    ASSERT_FALSE(engine) << c.message;
    EXPECT_EQ(engine.error(), c.message);
    const int pid = harness::fake_cli_runs(codex).back()["pid"].get<int>();
    EXPECT_TRUE(testing::wait_ended(pid)) << c.message;
  }

  env.set("PATH", (dir / "empty").string());
  auto missing = codex_cli();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "codex CLI is not installed or executable");
}

TEST_F(CodexEngine, AServerThatExitedEndsThoughAHelperItDetachedHoldsItsOutput) {
  // The server exits mid-turn, but a helper it started with setsid() keeps
  // its output open and, with no reaper to end it, lives on: the loss is
  // said a short grace after the exit, not at the turn's limit (an hour).
  script_runs(
      {run_with_turns({{{"actions", {reply_turn(), delta("A larger"), json{{"exit", 0}}}}}}, {{"detached", true}})}
  );
  auto engine = start({.turn_limit = 3600s});
  ASSERT_TRUE(engine);
  auto lost = engine->answer(request);
  const auto helpers = harness::fake_cli_detached(codex);
  for (const auto& helper : helpers) ::kill(helper.pid, SIGKILL);
  ASSERT_EQ(helpers.size(), 1u);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "Codex app server stopped unexpectedly");
  EXPECT_FALSE(engine->server_pid());
}

TEST_F(CodexEngine, CloseEndsAServerThatIgnoresTheRequestToTerminate) {
  script_runs({run_with_turns({}, {{"ignore_sigterm", true}})});
  auto engine = start();
  ASSERT_TRUE(engine);
  const auto pid = *engine->server_pid();
  // The server shares our process group: whoever ends the sidecar's group
  // ends it too.
  EXPECT_EQ(harness::fake_cli_runs(codex).back()["pgid"], ::getpgrp());
  engine->close();
  EXPECT_FALSE(engine->server_pid());
  EXPECT_TRUE(testing::process_ended(pid));
  engine->close();  // a second close does nothing
}

// A thread is renewed before its turns pass the bound, and a request with
// another candidate context gets a thread of its own: each thread/start
// carries its context, no turn does.
TEST_F(CodexEngine, AThreadIsRenewedBeforeItsBoundAndForAnotherContext) {
  script_runs({run_with_turns({{{"answer", "one"}}, {{"answer", "two"}}, {{"answer", "three"}}, {{"answer", "four"}}})}
  );
  const std::size_t per_turn = ReasonerRequest{"Why did you leave?", "", "", std::nullopt}.user_text().size() + 3;
  auto engine = start({.candidate_context = "Staff engineer", .thread_bytes = 2 * per_turn + 25});
  ASSERT_TRUE(engine);
  for (const char* expected : {"one", "two", "three"}) {
    auto answer = engine->answer(request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, expected);
  }
  ReasonerRequest other = request;
  other.candidate_context = "Data scientist";
  ASSERT_TRUE(engine->answer(other));

  std::vector<std::string> threads;
  std::size_t turns = 0;
  for (const json& line : received(0)) {
    if (line.value("method", "") == "thread/start")
      threads.push_back(line["params"]["developerInstructions"].get<std::string>());
    if (line.value("method", "") == "turn/start") {
      ++turns;
      EXPECT_EQ(line["params"]["input"].dump().find("Candidate context"), std::string::npos);
    }
  }
  EXPECT_EQ(turns, 5u);  // the warm-up and four questions
  const std::string staff = "Do not call tools. Return only the answer.\n\nCandidate context:\nStaff engineer";
  // The warm-up's thread takes two questions; the third opens a fresh one.
  EXPECT_EQ(
      threads, (std::vector<std::string>{
                   staff, staff, "Do not call tools. Return only the answer.\n\nCandidate context:\nData scientist"})
  );
}

// The client says a refused request at once and would retry it for a
// minute: the turn fails on that notice, in the service's words, and is
// interrupted; the same server answers the next question.
TEST_F(CodexEngine, ARetriedRefusalFailsTheTurnAtOnceAndTheServerStays) {
  const json notice = send(
      {{"jsonrpc", "2.0"},
       {"method", "error"},
       {"params",
        {{"error",
          {{"message", "Reconnecting... 1/5"},
           {"additionalDetails", "unexpected status 401 Unauthorized: Incorrect API key provided"}}},
         {"willRetry", true},
         {"turnId", "$TURN"}}}}
  );
  script_runs({run_with_turns({{{"actions", {reply_turn(), notice}}}, {{"answer", "after"}}})});
  auto engine = start();
  ASSERT_TRUE(engine);
  const auto pid = engine->server_pid();
  auto answer = engine->answer(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(
      answer.error(), "Codex turn did not complete: unexpected status 401 Unauthorized: Incorrect API key provided"
  );
  EXPECT_EQ(received(0).back()["method"], "turn/interrupt");
  answer = engine->answer(request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "after");
  EXPECT_EQ(engine->server_pid(), pid);
}

// A server that takes turn/start and never answers it is under the
// caller's first-words limit as an answer is, not the turn's own limit.
TEST_F(CodexEngine, AnUnansweredTurnStartIsStoppedByTheCaller) {
  script_runs({run_with_turns({{{"actions", {json{{"hang", true}}}}}})});
  auto engine = start({.turn_limit = 600s, .candidate_context = "Staff engineer"});
  ASSERT_TRUE(engine);
  const auto pid = *engine->server_pid();
  AnswerProgress progress;
  const auto asked = std::chrono::steady_clock::now();
  progress.keep_going = [&] { return std::chrono::steady_clock::now() - asked < 1s; };
  auto answer = engine->answer_streaming(request, progress);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kAnswerStopped);
  EXPECT_TRUE(testing::wait_ended(pid));
}

}  // namespace
}  // namespace tovrin::sidecar::connectors
