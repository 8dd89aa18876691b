#include "common/proc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include "proc/proc_testing.h"

namespace tovrin::proc {
namespace {

using namespace std::chrono_literals;
using tovrin::testing::children_of_self;
using tovrin::testing::proc_helper;

Command helper(std::vector<std::string> args) {
  Command command;
  command.program = proc_helper();
  command.args = std::move(args);
  return command;
}

std::string read_all(UniqueFd fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

TEST(Proc, ExitIsObservedWithoutReapingSoTheGroupStaysOurs) {
  auto child = spawn(helper({"exit", "4"}));
  ASSERT_TRUE(child) << child.error();
  auto ended = child->wait_for(60s);
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ((*ended)->code, 4);

  // Still a zombie of ours: the id, and the group id with it, is reserved.
  char state;
  pid_t ppid;
  ASSERT_TRUE(tovrin::testing::read_stat(child->pid(), state, ppid));
  EXPECT_EQ(state, 'Z');
  EXPECT_TRUE(child->signal_group(SIGKILL));
  EXPECT_TRUE(child->try_wait().value().has_value());

  auto status = child->reap();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 4);
  EXPECT_TRUE(child->reaped());
  EXPECT_TRUE(child->signal_group(SIGKILL));  // a no-op once reaped
  EXPECT_TRUE(children_of_self().empty());
}

TEST(Proc, DroppingARunningChildKillsItsGroupAndReaps) {
  std::string pid_file = ::testing::TempDir() + "proc-drop.pid";
  pid_t grandchild = 0;
  {
    auto child = spawn(helper({"grandchild-to", pid_file, "ignore-term", "sleep", "20000"}));
    ASSERT_TRUE(child) << child.error();
    grandchild = tovrin::testing::wait_for_pid_file(pid_file);
    ASSERT_GT(grandchild, 0);
  }
  EXPECT_TRUE(children_of_self().empty());
  EXPECT_TRUE(tovrin::testing::becomes_gone(grandchild));
}

TEST(Proc, TerminateGivesGraceThenKills) {
  auto polite = spawn(helper({"sleep", "20000"}));
  ASSERT_TRUE(polite);
  // Ended by SIGTERM, so within the grace: SIGKILL never came.
  auto status = polite->terminate(60s);
  EXPECT_EQ(status.signal, SIGTERM);

  auto stubborn = spawn(helper({"ignore-term", "out-line", "ready", "sleep", "20000"}));
  ASSERT_TRUE(stubborn);
  // Wait until SIGTERM is really ignored before asking.
  UniqueFd out = stubborn->take_stdout();
  char c;
  ASSERT_EQ(::read(out.get(), &c, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  status = stubborn->terminate(300ms);
  EXPECT_EQ(status.signal, SIGKILL);
  // The grace is a promised minimum, which no load can shorten.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_TRUE(children_of_self().empty());
}

TEST(Proc, EnvironmentIsExplicit) {
  auto command = helper({"env", "TOVRIN_X", "env", "HOME"});
  command.inherit_environment = false;
  command.environment = {{"TOVRIN_X", "first"}, {"TOVRIN_X", "second"}};
  auto child = spawn(std::move(command));
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(child->take_stdout()), "second\n<unset>\n");
  EXPECT_EQ(child->reap()->code, 0);
}

// A withheld variable of ours is not inherited, but may still be given.
TEST(Proc, WithheldVariablesAreNotInherited) {
  ::setenv("TOVRIN_PROC_SECRET", "ours", 1);
  ::setenv("TOVRIN_PROC_PLAIN", "kept", 1);
  struct Case {
    std::vector<std::pair<std::string, std::string>> given;
    std::string printed;
  } cases[] = {
      {{}, "<unset>\nkept\n"},
      {{{"TOVRIN_PROC_SECRET", "given"}}, "given\nkept\n"},
  };
  for (const Case& c : cases) {
    auto command = helper({"env", "TOVRIN_PROC_SECRET", "env", "TOVRIN_PROC_PLAIN"});
    command.withheld = {"TOVRIN_PROC_SECRET"};
    command.environment = c.given;
    auto child = spawn(std::move(command));
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(read_all(child->take_stdout()), c.printed);
    EXPECT_EQ(child->reap()->code, 0);
  }
  ::unsetenv("TOVRIN_PROC_SECRET");
  ::unsetenv("TOVRIN_PROC_PLAIN");
}

TEST(Proc, OutputToAFileIsAppendedAndPrivate) {
  const std::string log = ::testing::TempDir() + "proc-file-" + std::to_string(::getpid()) + ".log";
  ::unlink(log.c_str());
  for (const char* line : {"one", "two"}) {
    auto command = helper({"out-line", line, "err-line", std::string(line) + "-err"});
    command.stdout_mode = Stdio::file;
    command.stderr_mode = Stdio::file;
    command.stdout_file = log;
    command.stderr_file = log;
    auto child = spawn(std::move(command));
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->reap()->code, 0);
  }
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "one\none-err\ntwo\ntwo-err\n");
  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto unnamed = helper({"exit", "0"});
  unnamed.stdout_mode = Stdio::file;
  EXPECT_FALSE(spawn(std::move(unnamed)));
  ::unlink(log.c_str());
}

TEST(Proc, StatusTexts) {
  EXPECT_EQ((ExitStatus{1, {}, false}.to_string()), "exit status: 1");
  EXPECT_EQ((ExitStatus{{}, SIGKILL, false}.to_string()), "signal: 9 (SIGKILL)");
  EXPECT_EQ((ExitStatus{{}, SIGABRT, true}.to_string()), "signal: 6 (SIGABRT) (core dumped)");

  Command command;
  command.program = "/nonexistent/program";
  auto missing = spawn(std::move(command));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace tovrin::proc
