// The bounded runner with its child subreaper (tovrin-reaper), as the
// desktop and tovrin-worker run every child: what the child starts and
// detaches from its group (setsid) ends with the run, and the run reads as
// it does without the reaper. A program of its own, since the reaper is
// chosen once per process.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "common/bounded_worker.h"
#include "harness/start_up.h"
#include "proc/proc_testing.h"

namespace tovrin {
namespace {

using testing::children_of_self;
using testing::proc_helper;

proc::Command helper(std::vector<std::string> args) {
  proc::Command command;
  command.program = proc_helper();
  command.args = std::move(args);
  return command;
}

// The first line of a run's standard output as a process id.
pid_t first_pid(const WorkerOutput& output) {
  return std::stoi(output.stdout_bytes.substr(0, output.stdout_bytes.find('\n')));
}

// Kills what a failed expectation left alive, so no test leaves a process
// that sleeps an hour.
struct Reap {
  pid_t pid = 0;
  ~Reap() {
    if (pid > 0 && !testing::process_gone(pid)) ::kill(pid, SIGKILL);
  }
};

// The claude client's case: the answer is complete and the client exits,
// but a helper it started with setsid() keeps its standard output open. The
// run finishes with the answer a short grace after the exit, not at its
// limit (an hour here, far past the test's own), and the helper is ended.
TEST(BoundedWorkerReaper, ADetachedGrandchildEndsWithTheRunAndTheAnswerIsKept) {
  const unsigned hour = 3600;
  // Without the reaper: the answer still comes, the helper lives on.
  auto without = run_bounded_worker(helper({"detached-grandchild", "out-line", "the answer"}), hour, "claude");
  ASSERT_TRUE(without) << without.error();
  const Reap left{first_pid(*without)};
  EXPECT_NE(without->stdout_bytes.find("the answer\n"), std::string::npos);
  EXPECT_FALSE(testing::process_gone(left.pid)) << "a setsid process escapes the group kill";

  ASSERT_TRUE(use_bounded_worker_reaper(std::filesystem::path(TOVRIN_REAPER).parent_path()));
  auto with = run_bounded_worker(helper({"detached-grandchild", "out-line", "the answer"}), hour, "claude");
  ASSERT_TRUE(with) << with.error();
  const Reap detached{first_pid(*with)};
  EXPECT_EQ(with->stdout_bytes.substr(with->stdout_bytes.find('\n') + 1), "the answer\n");
  EXPECT_TRUE(with->status.success());
  EXPECT_TRUE(testing::becomes_gone(detached.pid));
  EXPECT_TRUE(children_of_self().empty());

  // Stopped at its limit, the run ends the detached helper too.
  const std::string pid_file = ::testing::TempDir() + "reaper-detached.pid";
  const unsigned limit = testing::limit_above_start_up([] {
    ASSERT_TRUE(run_bounded_worker(helper({"out-line", "started"}), 60, "claude"));
  });
  auto timed_out = run_bounded_worker(
      helper({"detached-grandchild-to", pid_file, "ignore-term", "sleep", "600000"}), limit, "claude"
  );
  const Reap stopped{testing::read_pid_file(pid_file)};
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "claude exceeded " + std::to_string(limit) + " seconds and was stopped safely");
  ASSERT_GT(stopped.pid, 0);
  EXPECT_TRUE(testing::becomes_gone(stopped.pid));
  EXPECT_TRUE(children_of_self().empty());
}

// Through the reaper a run reads as without it: the child's exit status and
// signal, its streams and input, and a program that cannot be started.
TEST(BoundedWorkerReaper, RunsReadAsTheyDoWithoutIt) {
  ASSERT_TRUE(use_bounded_worker_reaper(std::filesystem::path(TOVRIN_REAPER).parent_path()));
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::optional<int> code, signal;
    std::string out, err;
  } cases[] = {
      {"a failure status", {"out-line", "partial", "err-line", "why", "exit", "3"}, {}, 3, {}, "partial\n", "why\n"},
      {"ended by a signal", {"out-line", "before", "raise", "9"}, {}, {}, SIGKILL, "before\n", ""},
      {"input read whole", {"count-stdin"}, std::string(300'000, 'i'), 0, {}, "300000\n", ""},
      {"no input reads the null device", {"count-stdin"}, {}, 0, {}, "0\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.input ? run_bounded_worker(helper(c.args), 60, "test run", *c.input)
                     : run_bounded_worker(helper(c.args), 60, "test run");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status.code, c.code);
    EXPECT_EQ(r->status.signal, c.signal);
    EXPECT_EQ(r->stdout_bytes, c.out);
    EXPECT_EQ(r->stderr_bytes, c.err);
    EXPECT_TRUE(children_of_self().empty());
  }
  proc::Command missing;
  missing.program = "/nonexistent/tovrin-control";
  auto not_started = run_bounded_worker(missing, 5, "application inspection");
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error(), "Could not start application inspection: No such file or directory");
}

}  // namespace
}  // namespace tovrin
