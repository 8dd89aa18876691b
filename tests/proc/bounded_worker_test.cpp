#include "common/bounded_worker.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "harness/start_up.h"
#include "proc/proc_testing.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using testing::children_of_self;
using testing::proc_helper;

proc::Command helper(std::vector<std::string> args) {
  proc::Command command;
  command.program = proc_helper();
  command.args = std::move(args);
  return command;
}

constexpr std::size_t kCap = 2'097'152;

struct Run {
  Result<WorkerOutput> result;
};

Run run(proc::Command command, unsigned timeout, std::optional<std::string_view> input = {}) {
  return {run_bounded_worker(std::move(command), timeout, "test run", input)};
}

// Every way a run ends: a child sleeping 20 s is stopped (the time-out
// message, where one ending by itself would succeed), the caps hold, no
// child of ours is left behind, not even as a zombie.
TEST(BoundedWorker, EveryEndingIsBoundedCappedAndReaped) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    unsigned timeout;
    std::optional<std::string> input;
    // Expected: an error message, or the status and stream sizes.
    std::optional<std::string> error;
    std::optional<int> code, signal;
    std::size_t out_size = 0, err_size = 0;
  };
  const std::string big_input(1'048'576, 'i');
  const Case cases[] = {
      {"stdout at the cap", {"out", std::to_string(kCap)}, 10, {}, {}, 0, {}, kCap, 0},
      {"stderr at the cap", {"err", std::to_string(kCap)}, 10, {}, {}, 0, {}, 0, kCap},
      {"both streams at the cap",
       {"out", std::to_string(kCap), "err", std::to_string(kCap)},
       10,
       {},
       {},
       0,
       {},
       kCap,
       kCap},
      {"stdout one byte over",
       {"out", std::to_string(kCap + 1)},
       10,
       {},
       "test run output exceeded the 2 MiB safety limit",
       {},
       {}},
      {"stderr one byte over",
       {"err", std::to_string(kCap + 1)},
       10,
       {},
       "test run output exceeded the 2 MiB safety limit",
       {},
       {}},
      {"failure status is a completed run",
       {"out-line", "partial", "err-line", "why", "exit", "3"},
       10,
       {},
       {},
       3,
       {},
       8,
       4},
      {"ended by a signal", {"out-line", "before", "raise", "9"}, 10, {}, {}, {}, SIGKILL, 7, 0},
      {"honours SIGTERM on time-out",
       {"sleep", "20000"},
       1,
       {},
       "test run exceeded 1 seconds and was stopped safely",
       {},
       {},
       0,
       0},
      {"ignores SIGTERM on time-out",
       {"ignore-term", "sleep", "20000"},
       1,
       {},
       "test run exceeded 1 seconds and was stopped safely",
       {},
       {},
       0,
       0},
      {"a zero limit stops a running child",
       {"sleep", "20000"},
       0,
       {},
       "test run exceeded 0 seconds and was stopped safely",
       {},
       {},
       0,
       0},
      {"never reads its input",
       {"sleep", "20000"},
       1,
       big_input,
       "test run exceeded 1 seconds and was stopped safely",
       {},
       {},
       0,
       0},
      {"input exactly at the cap", {"count-stdin"}, 10, std::string(kCap, 'i'), {}, 0, {}, 8, 0},
      {"no input reads the null device", {"count-stdin"}, 10, {}, {}, 0, {}, 2, 0},
      {"empty input is closed at once", {"count-stdin"}, 10, std::string(), {}, 0, {}, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.input ? run(helper(c.args), c.timeout, *c.input) : run(helper(c.args), c.timeout);
    if (c.error) {
      ASSERT_FALSE(r.result) << "unexpected success";
      EXPECT_EQ(r.result.error(), *c.error);
    } else {
      ASSERT_TRUE(r.result) << r.result.error();
      EXPECT_EQ(r.result->status.code, c.code);
      EXPECT_EQ(r.result->status.signal, c.signal);
      EXPECT_EQ(r.result->stdout_bytes.size(), c.out_size);
      EXPECT_EQ(r.result->stderr_bytes.size(), c.err_size);
    }
    EXPECT_TRUE(children_of_self().empty());
  }
}

TEST(BoundedWorker, StreamsAndInputArriveWhole) {
  std::string input;
  for (int i = 0; i < 100'000; ++i) input += std::to_string(i) + ",";
  auto r = run(helper({"cat", "err-line", "done"}), 10, input);
  ASSERT_TRUE(r.result) << r.result.error();
  EXPECT_EQ(r.result->stdout_bytes, input);
  EXPECT_EQ(r.result->stderr_bytes, "done\n");
  EXPECT_TRUE(r.result->status.success());

  auto counted = run(helper({"count-stdin"}), 10, std::string_view("abc"));
  ASSERT_TRUE(counted.result);
  EXPECT_EQ(counted.result->stdout_bytes, "3\n");
}

// A child that leaves a process holding its pipes is collected as soon as it
// exits itself: the group is killed, the pipes close, the grandchild is gone.
// The grandchild would hold the pipes for an hour: a run that waited for
// them would never end within the test's time limit.
TEST(BoundedWorker, GrandchildHoldingThePipesIsKilledWithTheGroup) {
  auto r = run(helper({"grandchild", "out-line", "parent done"}), 20);
  ASSERT_TRUE(r.result) << r.result.error();
  auto first_line = r.result->stdout_bytes.substr(0, r.result->stdout_bytes.find('\n'));
  pid_t grandchild = std::stoi(first_line);
  EXPECT_TRUE(testing::becomes_gone(grandchild));
  EXPECT_NE(r.result->stdout_bytes.find("parent done\n"), std::string::npos);
}

TEST(BoundedWorker, GrandchildIsKilledOnTimeOutToo) {
  std::string pid_file = ::testing::TempDir() + "bounded-grandchild.pid";
  // The helper must have left its grandchild before the limit stops it.
  const unsigned limit = testing::limit_above_start_up([] {
    ASSERT_TRUE(run(helper({"out-line", "started"}), 60).result);
  });
  auto r = run(helper({"grandchild-to", pid_file, "ignore-term", "sleep", "600000"}), limit);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error(), "test run exceeded " + std::to_string(limit) + " seconds and was stopped safely");
  EXPECT_TRUE(children_of_self().empty());
  pid_t grandchild = testing::read_pid_file(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(testing::becomes_gone(grandchild));
}

TEST(BoundedWorker, RefusalsNameTheRun) {
  // Oversized input is refused before anything starts: the program does not
  // even exist, yet the input message comes first.
  proc::Command missing;
  missing.program = "/nonexistent/tovrin-control";
  std::string over(kCap + 1, 'i');
  auto refused = run_bounded_worker(missing, 5, "application inspection", over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "application inspection input exceeded the 2 MiB safety limit");

  auto not_started = run_bounded_worker(missing, 5, "application inspection");
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error(), "Could not start application inspection: No such file or directory");

  // A child that exits without reading more input than the pipe holds
  // breaks the write.
  std::string large(kCap, 'i');
  auto broken = run_bounded_worker(helper({"exit", "0"}), 5, "career sync", large);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Could not write career sync input: Broken pipe");
  EXPECT_TRUE(children_of_self().empty());
}

TEST(BoundedWorker, ChildGetsItsOwnGroupTheEnvironmentAndNoStrayDescriptors) {
  auto command = helper({"pgid", "env", "TOVRIN_OWNER_PID", "env", "HOME", "open-fds"});
  command.environment.emplace_back("TOVRIN_OWNER_PID", std::to_string(getpid()));
  auto r = run_bounded_worker(std::move(command), 10, "test run");
  ASSERT_TRUE(r) << r.error();
  std::istringstream lines(r->stdout_bytes);
  pid_t pid, pgid;
  std::string owner, home, fds;
  lines >> pid >> pgid >> owner >> home >> fds;
  EXPECT_EQ(pid, pgid);
  EXPECT_EQ(owner, std::to_string(getpid()));
  EXPECT_EQ(home, getenv("HOME") ? getenv("HOME") : "<unset>");
  EXPECT_EQ(fds, "0");
}

}  // namespace
}  // namespace tovrin
