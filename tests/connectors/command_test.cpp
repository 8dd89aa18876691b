// The command engine and Claude through the fake client, found on a private
// search path or under a private home, over real pipes.

#include <gtest/gtest.h>

#include "common/bounded_worker.h"
#include "connectors/connectors_testing.h"
#include "harness/fake_cli.h"
#include "harness/start_up.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/connectors/command.h"

namespace tovrin::sidecar::connectors {
namespace {

using nlohmann::json;
namespace harness = ::tovrin::testing;

class ClaudeEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    claude = harness::install_fake_cli(dir / "bin", "claude");
    env.set("PATH", (dir / "bin").string());
    env.set("HOME", (dir / "home").string());
  }

  std::vector<std::string> argv_of_last_run() const {
    return harness::fake_cli_runs(claude).back()["argv"].get<std::vector<std::string>>();
  }

  harness::TempDir dir{"tovrin-claude"};
  testing::ScopedEnv env;
  std::filesystem::path claude;
  const ReasonerRequest request{"Tell me about a failure.", "Q: hello", "Senior engineer", std::nullopt};
};

TEST_F(ClaudeEngine, ArgumentsAndPromptAsTheClientGetsThem) {
  harness::write_fake_cli_script(claude, {{"stdout", "  I once shipped late.\n\n"}});
  struct Case {
    std::optional<std::string> model;
    std::vector<std::string> argv;
  };
  const std::vector<std::string> base{"--print", "--no-session-persistence", "--tools", ""};
  auto with_model = base;
  with_model.insert(with_model.end(), {"--model", "sonnet"});
  const Case cases[] = {{std::nullopt, base}, {"", base}, {"sonnet", with_model}};
  for (const auto& c : cases) {
    auto engine = claude_cli(c.model);
    ASSERT_TRUE(engine) << engine.error();
    EXPECT_EQ(engine->command().front(), claude.string());
    auto answer = engine->answer(request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "I once shipped late.");
    EXPECT_EQ(argv_of_last_run(), c.argv);
    EXPECT_EQ(harness::fake_cli_runs(claude).back()["stdin"], request.prompt());
  }
}

TEST_F(ClaudeEngine, FailuresOfTheClient) {
  struct Case {
    json script;
    std::string message;
  };
  const Case cases[] = {
      {{{"exit", 3}, {"stderr", "\n  not signed in  \n"}, {"stdout", "partial"}},
       "claude failed (exit status: 3): not signed in"},
      {{{"exit", 1}}, "claude failed (exit status: 1)"},
      {{{"exit", 2}, {"stderr", std::string(2500, 'x')}}, "claude failed (exit status: 2): " + std::string(2000, 'x')},
      {{{"stdout_latin1", "caf\u00e9"}}, "claude reply is not valid UTF-8"},
  };
  auto engine = claude_cli();
  ASSERT_TRUE(engine) << engine.error();
  for (const auto& c : cases) {
    harness::write_fake_cli_script(claude, c.script);
    auto answer = engine->answer(request);
    ASSERT_FALSE(answer) << c.message;
    EXPECT_EQ(answer.error(), c.message);
  }
}

TEST_F(ClaudeEngine, TheTimeLimitEndsTheClientsWholeGroup) {
  // The client must have started and left its grandchild before the limit
  // stops it, so the limit is set from how long one quick run takes here.
  harness::write_fake_cli_script(claude, {{"stdout", "ready"}});
  const unsigned limit = harness::limit_above_start_up([&] {
    auto quick = claude_cli(std::nullopt, 60);
    ASSERT_TRUE(quick) << quick.error();
    ASSERT_TRUE(quick->answer(request));
  });
  harness::write_fake_cli_script(claude, {{"hang", true}, {"grandchild", true}});
  auto engine = claude_cli(std::nullopt, limit);
  ASSERT_TRUE(engine) << engine.error();
  auto answer = engine->answer(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "claude exceeded " + std::to_string(limit) + " seconds and was stopped safely");
  const auto runs = harness::fake_cli_runs(claude);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(testing::wait_ended(runs[1]["pid"].get<int>()));
  const auto grandchild = harness::fake_cli_grandchild(claude);
  ASSERT_TRUE(grandchild);
  EXPECT_TRUE(testing::wait_ended(*grandchild));
}

TEST_F(ClaudeEngine, TheImageFlagGoesJustBeforeTheDash) {
  struct Case {
    std::vector<std::string> tail;
    std::optional<std::string> flag;
    std::optional<std::filesystem::path> image;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {{"exec", "--json", "-"}, "--image", "/tmp/shot.png", {"exec", "--json", "--image", "/tmp/shot.png", "-"}},
      {{"exec", "--json"}, "--image", "/tmp/shot.png", {"exec", "--json", "--image", "/tmp/shot.png"}},
      {{"exec", "-"}, std::nullopt, "/tmp/shot.png", {"exec", "-"}},
      {{"exec", "-"}, "--image", std::nullopt, {"exec", "-"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> command{claude.string()};
    command.insert(command.end(), c.tail.begin(), c.tail.end());
    auto engine = CommandConnector::create(command, 60, c.flag);
    ASSERT_TRUE(engine) << engine.error();
    auto answer = engine->complete("a prompt of the caller's own", c.image);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(argv_of_last_run(), c.argv);
    EXPECT_EQ(harness::fake_cli_runs(claude).back()["stdin"], "a prompt of the caller's own");
  }
  // Claude itself has no image flag: the image stays behind.
  auto engine = claude_cli();
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->answer({"Q", "", "", std::filesystem::path("/tmp/shot.png")}));
  EXPECT_EQ(argv_of_last_run().size(), 4u);

  auto empty = CommandConnector::create({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "command cannot be empty");
}

TEST_F(ClaudeEngine, LocatedOnThePathOrUnderHomeOrNotAtAll) {
  auto on_path = claude_cli();
  ASSERT_TRUE(on_path) << on_path.error();
  EXPECT_EQ(on_path->command().front(), claude.string());

  env.set("PATH", (dir / "empty").string());
  auto missing = claude_cli();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "claude CLI is not installed or executable");

  const auto in_home = harness::install_fake_cli(dir / "home/.local/bin", "claude");
  auto from_home = claude_cli();
  ASSERT_TRUE(from_home) << from_home.error();
  EXPECT_EQ(from_home->command().front(), in_home.string());
  ASSERT_TRUE(from_home->answer(request));
  EXPECT_EQ(harness::fake_cli_runs(in_home).size(), 1u);
}

// The fakes' one-shot forms, which the desktop's version check and career
// assistant run.
TEST_F(ClaudeEngine, FakeClientsAnswerVersionAndExec) {
  const auto codex = harness::install_fake_cli(dir / "bin", "codex");
  harness::write_fake_cli_script(codex, {{"version", "codex-cli 9.9.9"}, {"exec", {{"stdout", "exec answer"}}}});
  struct Case {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::string stdout_bytes;
  };
  const Case cases[] = {
      {codex, {"--version"}, "codex-cli 9.9.9\n"},
      {claude, {"--version"}, "claude 0.0.0-fake\n"},
      {codex, {"exec", "--ephemeral", "--skip-git-repo-check", "-"}, "exec answer"},
  };
  for (const auto& c : cases) {
    proc::Command command;
    command.program = c.program;
    command.args = c.args;
    // Only the exec mode reads its input; a version check may end before
    // anything could be written to it.
    const bool reads_input = c.args.front() == "exec";
    auto run = reads_input ? run_bounded_worker(command, 120, "fake", std::string_view("prompt"))
                           : run_bounded_worker(command, 120, "fake");
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->status.success());
    EXPECT_EQ(run->stdout_bytes, c.stdout_bytes);
    EXPECT_EQ(harness::fake_cli_runs(c.program).back()["argv"], c.args);
  }
}

}  // namespace
}  // namespace tovrin::sidecar::connectors
