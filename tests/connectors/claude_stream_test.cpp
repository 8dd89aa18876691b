// Claude answering live questions through its line-by-line JSON output: the
// fake client on a private search path writes the documented lines in
// pieces, over real pipes, and the answer is followed as it grows.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "connectors/connectors_testing.h"
#include "harness/fake_cli.h"
#include "harness/poll.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/connectors/claude.h"

namespace tovrin::sidecar::connectors {
namespace {

using nlohmann::json;
namespace harness = ::tovrin::testing;
using namespace std::chrono_literals;

std::string delta(const std::string& text) {
  return json{
             {"type", "stream_event"},
             {"session_id", "s-1"},
             {"event",
              {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}}
             .dump() +
         "\n";
}

std::string result_line(const std::string& text, bool is_error = false, const std::string& subtype = "success") {
  return json{{"type", "result"}, {"subtype", subtype}, {"is_error", is_error}, {"result", text}, {"num_turns", 1}}
             .dump() +
         "\n";
}

std::string without_line_feed(std::string line) {
  line.pop_back();
  return line;
}

const std::string kInit =
    json{{"type", "system"}, {"subtype", "init"}, {"session_id", "s-1"}, {"tools", json::array()}}.dump() + "\n";

class ClaudeStream : public ::testing::Test {
 protected:
  void SetUp() override {
    claude = harness::install_fake_cli(dir / "bin", "claude");
    env.set("PATH", (dir / "bin").string());
    env.set("HOME", (dir / "home").string());
  }

  ClaudeConnector engine(unsigned timeout = 60) {
    auto made = claude_streaming_cli(std::nullopt, timeout);
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }

  harness::TempDir dir{"tovrin-claude-stream"};
  testing::ScopedEnv env;
  std::filesystem::path claude;
  const ReasonerRequest request{"Tell me about a failure.", "Q: hello", "Senior engineer", std::nullopt};
};

TEST_F(ClaudeStream, WordsAreReportedAsTheyArriveAndTheResultIsTheAnswer) {
  // A line cut in the middle, two lines in one write, an empty delta; the
  // client then waits until the test has seen the first words, so an answer
  // reported only at the end would never let it finish.
  const std::string first = delta("I once "), second = delta("shipped late"), third = delta(", and learned.");
  harness::write_fake_cli_script(
      claude, {{"pieces",
                {kInit + first.substr(0, 17), first.substr(17) + delta(""), json{{"await", "gate"}}, second + third,
                 result_line("  I once shipped late, and learned.\n")}}}
  );
  std::vector<std::string> seen;
  AnswerProgress progress;
  progress.grew = [&](std::string_view so_far) {
    seen.emplace_back(so_far);
    if (seen.size() == 1) std::ofstream(claude.parent_path() / "gate") << "go";
  };
  progress.keep_going = [] { return true; };
  auto answer = engine().answer_streaming(request, progress);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "I once shipped late, and learned.");
  EXPECT_EQ(seen, (std::vector<std::string>{"I once ", "I once shipped late", "I once shipped late, and learned."}));

  const auto run = harness::fake_cli_runs(claude).back();
  EXPECT_EQ(
      run["argv"], (json{
                       "--print", "--no-session-persistence", "--tools", "", "--input-format", "stream-json",
                       "--output-format", "stream-json", "--verbose", "--include-partial-messages", "--system-prompt",
                       std::string(SYSTEM_PROMPT), "--settings",
                       "{\"alwaysThinkingEnabled\":false,\"claudeMdExcludes\":[\"**/CLAUDE.md\",\"**/"
                       "CLAUDE.local.md\",\"**/.claude/rules/**\"]}",
                       "--effort", "low", "--model", "claude-haiku-4-5"})
  );
  // The instruction is the system prompt; the question goes as one user
  // message of the stream-json input.
  EXPECT_EQ(
      json::parse(run["stdin"].get<std::string>()),
      (json{{"type", "user"}, {"message", {{"role", "user"}, {"content", request.user_text()}}}})
  );

  auto with_model = claude_streaming_cli("sonnet");
  ASSERT_TRUE(with_model);
  EXPECT_EQ(
      std::vector<std::string>(with_model->command().end() - 2, with_model->command().end()),
      (std::vector<std::string>{"--model", "sonnet"})
  );
}

TEST_F(ClaudeStream, HowARunEnds) {
  const std::string whole_message =
      json{
          {"type", "assistant"},
          {"message", {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "Whole at once."}}}}}}}
          .dump() +
      "\n";
  struct Case {
    std::string name;
    json script;
    std::optional<std::string> answer;  // else the failure
    std::string failure;
    std::vector<std::string> grew;
  };
  const Case cases[] = {
      {"a client without partial messages",
       {{"pieces", {kInit + whole_message + result_line("Whole at once.")}}},
       "Whole at once.",
       "",
       {"Whole at once."}},
      {"noise between the lines and no final line feed",
       {{"pieces",
         {"not json\n" + delta("Hi") + "{\"type\":\"rate_limit_event\"}\n", without_line_feed(result_line(""))}}},
       "Hi",
       "",
       {"Hi"}},
      {"an error result",
       {{"pieces", {delta("Par") + result_line("Credit balance is too low", true, "success")}}, {"exit", 1}},
       std::nullopt,
       "claude failed: Credit balance is too low",
       {"Par"}},
      // The client tells a refused request as an assistant message: never
      // shown as words, and the answer ends on it.
      {"a refusal told as a message",
       {{"pieces",
         {json{
              {"type", "assistant"},
              {"error", "rate_limit"},
              {"message",
               {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "Request rejected (429)"}}}}}}}
                  .dump() +
              "\n",
          json{{"await", "never"}}}}},
       std::nullopt,
       "claude failed: Request rejected (429)",
       {}},
      {"a failed subtype with no text",
       {{"pieces", {result_line("", false, "error_max_turns")}}},
       std::nullopt,
       "claude failed: error_max_turns",
       {}},
      {"an exit status and no result",
       {{"pieces", {delta("Half")}}, {"stderr", "\n not signed in \n"}, {"exit", 2}},
       std::nullopt,
       "claude failed (exit status: 2): not signed in",
       {"Half"}},
      {"a cut stream", {{"pieces", {delta("Half")}}}, std::nullopt, "claude ended without a result", {"Half"}},
      {"nothing said", {{"pieces", {result_line("  ")}}}, std::nullopt, "claude returned an empty answer", {}},
  };
  auto claude_engine = engine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness::write_fake_cli_script(claude, c.script);
    std::vector<std::string> seen;
    AnswerProgress progress;
    progress.grew = [&](std::string_view so_far) { seen.emplace_back(so_far); };
    auto answer = claude_engine.answer_streaming(request, progress);
    if (c.answer) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, *c.answer);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.failure);
    }
    EXPECT_EQ(seen, c.grew);
  }
}

TEST_F(ClaudeStream, AStoppedAnswerEndsTheClientsWholeGroupAtOnce) {
  // Hung before a word, and hung after its first words: either way the
  // caller's stop ends the client and what it started long before the
  // engine's own time limit (an hour here).
  const json scripts[] = {
      {{"hang", true}, {"grandchild", true}},
      {{"pieces", {kInit + delta("So the")}}, {"hang", true}, {"grandchild", true}},
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.dump());
    std::filesystem::remove(claude.parent_path() / "claude.grandchild");
    harness::write_fake_cli_script(claude, script);
    const auto runs_before = harness::fake_cli_runs(claude).size();
    std::atomic<bool> stop = false;
    std::vector<std::string> seen;
    AnswerProgress progress;
    progress.grew = [&](std::string_view so_far) { seen.emplace_back(so_far); };
    progress.keep_going = [&] {
      // Stop once the client has left its grandchild and said what it will.
      if (harness::fake_cli_grandchild(claude) && (!script.contains("pieces") || !seen.empty())) stop = true;
      return !stop.load();
    };
    auto answer = engine(3600).answer_streaming(request, progress);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kAnswerStopped);
    const auto runs = harness::fake_cli_runs(claude);
    ASSERT_EQ(runs.size(), runs_before + 1);
    EXPECT_TRUE(testing::wait_ended(runs.back()["pid"].get<int>()));
    const auto grandchild = harness::fake_cli_grandchild(claude);
    ASSERT_TRUE(grandchild);
    EXPECT_TRUE(testing::wait_ended(*grandchild));
    EXPECT_EQ(seen, script.contains("pieces") ? std::vector<std::string>{"So the"} : std::vector<std::string>{});
  }
}

TEST_F(ClaudeStream, AClientThatExitedIsReadThoughAHelperItDetachedHoldsItsOutput) {
  // The client exits, but a helper it started with setsid() keeps its
  // output open and, with no reaper to end it, lives on: what the client
  // said is read a short grace after its exit, not at the engine's limit
  // (an hour here).
  const struct {
    const char* name;
    json script;
    std::string said;
  } cases[] = {
      {"an answer", {{"stdout", kInit + delta("I shipped late.") + result_line("I shipped late.")}}, "I shipped late."},
      {"no result line", {{"stdout", kInit + delta("I shipped")}}, "claude ended without a result"},
      {"a failure on standard error",
       {{"stderr", "Invalid API key\n"}, {"exit", 1}},
       "claude failed (exit status: 1): Invalid API key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(claude.parent_path() / "claude.detached");
    json script = c.script;
    script["detached"] = true;
    harness::write_fake_cli_script(claude, script);
    auto answer = engine(3600).answer(request);
    const auto helpers = harness::fake_cli_detached(claude);
    for (const auto& helper : helpers) ::kill(helper.pid, SIGKILL);
    ASSERT_EQ(helpers.size(), 1u);
    EXPECT_EQ(answer ? *answer : answer.error(), c.said);
  }
}

TEST_F(ClaudeStream, NotInstalled) {
  env.set("PATH", (dir / "empty").string());
  auto missing = claude_streaming_cli();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "claude CLI is not installed or executable");
}

}  // namespace
}  // namespace tovrin::sidecar::connectors
