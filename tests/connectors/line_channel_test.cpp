// Lines from a client's output when the client has exited but a helper it
// detached (setsid) still holds the pipe: the reader that knows the client
// takes the last lines and sees the end, not its deadline.

#include "sidecars/tovrin/connectors/line_channel.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "proc/proc_testing.h"

namespace tovrin::sidecar::connectors {
namespace {

using namespace std::chrono_literals;

TEST(LineChannel, AClientThatExitedEndsItsOutputThoughADetachedHelperHoldsIt) {
  for (const bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "watching the client's exit" : "reading the pipe alone");
    proc::Command command;
    command.program = ::tovrin::testing::proc_helper();
    command.args = {"detached-grandchild", "out-line", R"({"type":"result","result":"the answer"})"};
    command.stdout_mode = proc::Stdio::pipe;
    command.stderr_mode = proc::Stdio::null;
    auto child = proc::spawn(std::move(command));
    ASSERT_TRUE(child) << child.error();
    LineChannel channel({}, child->take_stdout(), 65'536);
    if (watched) channel.end_with_exit_of(child->pidfd());

    // An hour is far past the test's own limit: only the end can come first.
    const auto later = LineChannel::Clock::now() + 3600s;
    auto helper = channel.read_line(later);
    ASSERT_TRUE(helper && helper->kind == LineChannel::Read::Kind::line);
    const pid_t detached = std::stoi(helper->line);
    auto result = channel.read_line(later);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->line, R"({"type":"result","result":"the answer"})");
    auto after = channel.read_line(watched ? later : LineChannel::Clock::now() + 1s);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->kind, watched ? LineChannel::Read::Kind::end : LineChannel::Read::Kind::timed_out);

    ::kill(detached, SIGKILL);
    ASSERT_TRUE(child->reap());
  }
}

}  // namespace
}  // namespace tovrin::sidecar::connectors
