// The Claude and Codex clients below the child subreaper (tovrin-reaper), as
// tovrin-worker runs them: a helper a client detached from its group
// (setsid) and left holding its output does not hold the answer, and ends
// with the client: after each answer, when an answer is stopped, when a
// standby or a server is closed. A client started by a thread that then
// ends (the reasoner's preparation) lives on. A program of its own, since
// the reaper is chosen once per process.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/bounded_worker.h"
#include "connectors/connectors_testing.h"
#include "harness/fake_cli.h"
#include "harness/poll.h"
#include "harness/temp_dir.h"
#include "proc/proc_testing.h"
#include "sidecars/tovrin/connectors/claude.h"
#include "sidecars/tovrin/connectors/codex.h"

namespace tovrin::sidecar::connectors {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace harness = ::tovrin::testing;

// Kills what a failed expectation left alive.
struct KillLeft {
  std::filesystem::path client;
  ~KillLeft() {
    for (const auto& helper : harness::fake_cli_detached(client))
      if (!testing::process_ended(helper.pid)) ::kill(helper.pid, SIGKILL);
  }
};

class DetachedHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(use_bounded_worker_reaper(std::filesystem::path(TOVRIN_REAPER).parent_path()));
    claude = harness::install_fake_cli(dir / "bin", "claude");
    codex = harness::install_fake_cli(dir / "bin", "codex");
    std::filesystem::create_directories(dir / "tmp");
    env.set("PATH", (dir / "bin").string());
    env.set("HOME", (dir / "home").string());
    env.set("TMPDIR", (dir / "tmp").string());
  }

  std::vector<harness::FakeCliHelper> helpers(const std::filesystem::path& client) const {
    return harness::fake_cli_detached(client);
  }
  bool helpers_reach(const std::filesystem::path& client, std::size_t n) const {
    return harness::poll_until([&] { return helpers(client).size() >= n; }, 60s, 10ms);
  }

  harness::TempDir dir{"tovrin-reaped-clients"};
  testing::ScopedEnv env;
  std::filesystem::path claude, codex;
  const ReasonerRequest request{"Tell me about a failure.", "Q: hello", "Senior engineer", std::nullopt};
};

std::string claude_answer(const std::string& text) {
  const json delta = {
      {"type", "stream_event"},
      {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}};
  const json result = {{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", text}};
  return delta.dump() + "\n" + result.dump() + "\n";
}

TEST_F(DetachedHelpers, ClaudeAnswersAtOnceAndItsHelpersEndWithEachClient) {
  const KillLeft left{claude};
  harness::write_fake_cli_script(claude, {{"detached", true}, {"stdout", claude_answer("I shipped late.")}});
  for (const bool standby : {false, true}) {
    SCOPED_TRACE(standby ? "a standby answers" : "a client per question");
    std::filesystem::remove(dir / "bin/claude.detached");
    std::optional<ClaudeConnector> engine;
    // Made by a thread that ends once the standby is up (its helper left),
    // as a worker's thread may start a standby: the standby waits on.
    std::thread([&] {
      auto made = claude_streaming_cli(std::nullopt, 3600, ClaudeSettings{.standby = standby});
      if (made) engine.emplace(std::move(*made));
      if (standby) {
        EXPECT_TRUE(helpers_reach(claude, 1));
      }
    }).join();
    ASSERT_TRUE(engine);

    // An hour's limit: only the client's end can bring the answer.
    auto answer = engine->answer(request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "I shipped late.");
    ASSERT_GE(helpers(claude).size(), 1u);
    // The client that answered is the one started first: with a standby,
    // the one that waited ahead of the question.
    EXPECT_EQ(harness::fake_cli_runs(claude).back()["pid"].get<int>(), helpers(claude)[0].client);
    EXPECT_TRUE(testing::wait_ended(helpers(claude)[0].pid));

    if (standby) {
      // The next standby waits with its helper, and both end with it.
      ASSERT_TRUE(helpers_reach(claude, 2));
      EXPECT_FALSE(testing::process_ended(helpers(claude)[1].pid));
      engine.reset();
      EXPECT_TRUE(testing::wait_ended(helpers(claude)[1].pid));
    }
    engine.reset();
    EXPECT_TRUE(harness::children_of_self().empty());
  }
}

TEST_F(DetachedHelpers, AStoppedClaudeAnswerEndsTheHelper) {
  const KillLeft left{claude};
  harness::write_fake_cli_script(claude, {{"detached", true}, {"hang", true}});
  auto engine = claude_streaming_cli(std::nullopt, 3600);
  ASSERT_TRUE(engine) << engine.error();
  AnswerProgress progress;
  // Stopped once the client has read the question, its helper left.
  progress.keep_going = [&] { return harness::fake_cli_runs(claude).empty(); };
  auto answer = engine->answer_streaming(request, progress);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kAnswerStopped);
  ASSERT_EQ(helpers(claude).size(), 1u);
  EXPECT_TRUE(testing::wait_ended(helpers(claude)[0].pid));
  EXPECT_TRUE(harness::children_of_self().empty());
}

TEST_F(DetachedHelpers, CodexServersHelperLivesWithTheServerAndEndsWithIt) {
  const KillLeft left{codex};
  const json reply_turn = {{"send", {{"jsonrpc", "2.0"}, {"id", "$ID"}, {"result", {{"turn", {{"id", "$TURN"}}}}}}}};
  harness::write_fake_cli_script(
      codex,
      {{"runs",
        {{{"detached", true},
          {"turns",
           {{{"answer", "READY"}}, {{"answer", "A larger scope."}}, {{"actions", {reply_turn, {{"exit", 0}}}}}}}}}}}
  );
  auto made = codex_cli_unstarted("gpt-test", CodexSettings{.turn_limit = 3600s});
  ASSERT_TRUE(made) << made.error();
  auto& engine = **made;
  // Warmed up by a thread that then ends, as the reasoner's preparation
  // does: the server and its helper live on.
  std::thread([&] { EXPECT_TRUE(engine.warm_up()); }).join();
  const auto server = engine.server_pid();
  ASSERT_TRUE(server);
  ASSERT_EQ(helpers(codex).size(), 1u);
  EXPECT_EQ(engine.answer(request).value_or("failed"), "A larger scope.");
  EXPECT_EQ(engine.server_pid(), server);
  EXPECT_FALSE(testing::process_ended(helpers(codex)[0].pid));

  // The server exits mid-turn: said at once, and its helper ends with it.
  auto lost = engine.answer(request);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "Codex app server stopped unexpectedly");
  EXPECT_TRUE(testing::wait_ended(helpers(codex)[0].pid));

  // The next question starts a fresh server; closing it ends its helper.
  EXPECT_EQ(engine.answer(request).value_or("failed"), "A larger scope.");
  ASSERT_EQ(helpers(codex).size(), 2u);
  engine.close();
  EXPECT_TRUE(testing::wait_ended(helpers(codex)[1].pid));
  EXPECT_TRUE(harness::children_of_self().empty());
}

}  // namespace
}  // namespace tovrin::sidecar::connectors
