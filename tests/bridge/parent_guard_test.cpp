// The parent guard in a real sidecar (tovrin-bridge): it ends with status 0
// soon after its owner or its launcher is gone.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "harness/bridge_fixture.h"

namespace tovrin::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The guard checks every 0.5 s; a loaded machine with the sanitizers may
// take far longer to see the sidecar end.
constexpr auto kExitLimit = 60s;

TEST(ParentGuardTest, MalformedOwnerStopsTheSidecarBeforeItStarts) {
  const auto dir = make_temp_dir("tovrin-guard");
  struct Row {
    std::string value;
    std::string message;
  };
  for (const Row& row :
       {Row{"abc", "TOVRIN_OWNER_PID must be an integer\n"},
        Row{"1", "TOVRIN_OWNER_PID must identify a user process\n"},
        Row{"0", "TOVRIN_OWNER_PID must identify a user process\n"},
        Row{"-5", "TOVRIN_OWNER_PID must identify a user process\n"}}) {
    SCOPED_TRACE(row.value);
    Child child(
        built_bridge(), {"--port", std::to_string(free_loopback_port())}, {{"TOVRIN_OWNER_PID", row.value}}, dir
    );
    const auto exit = child.wait_for(60s);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited);
    EXPECT_NE(exit->status, 0);
    EXPECT_EQ(child.err(), row.message);
    EXPECT_EQ(child.out(), "");
  }
  std::filesystem::remove_all(dir);
}

TEST(ParentGuardTest, SidecarEndsWithStatus0WhenItsOwnerDies) {
  const auto dir = make_temp_dir("tovrin-guard-owner");
  Child owner("/bin/sleep", {"60"}, {}, dir);
  auto bridge = Bridge::start({{"TOVRIN_OWNER_PID", std::to_string(owner.pid())}});

  // Alive while the owner is: an observation window for an absence, which a
  // slow machine can only make less telling, never fail.
  EXPECT_FALSE(bridge->child().wait_for(700ms));

  owner.kill_now();  // killed and reaped: the id no longer names a process
  const auto exit = bridge->child().wait_for(kExitLimit);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->status, 0);
  std::filesystem::remove_all(dir);
}

TEST(ParentGuardTest, SidecarEndsWithStatus0WhenItsLauncherDies) {
  // Orphans are re-parented to this process, so the sidecar can be waited
  // for after its launcher is gone.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const auto dir = make_temp_dir("tovrin-guard-launcher");
  const auto pid_file = dir / "sidecar.pid";
  const int port = free_loopback_port();
  Child launcher(
      "/bin/sh",
      {"-c", "\"$0\" --port \"$1\" & echo $! > \"$2\"; wait", built_bridge().string(), std::to_string(port),
       pid_file.string()},
      {{"TOVRIN_OWNER_PID", ""}}, dir
  );

  pid_t sidecar = 0;
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline && sidecar == 0;) {
    const std::string text = read_text(pid_file);
    if (!text.empty() && text.back() == '\n') sidecar = static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(sidecar, 0);
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
    if (http(port, "GET", "/api/v1/health").status == 200) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(http(port, "GET", "/api/v1/health").status, 200);

  // The launcher alone: the sidecar shares its process group.
  launcher.signal(SIGKILL);
  ASSERT_TRUE(launcher.wait_for(kExitLimit));
  const auto gone = Clock::now();
  int status = -1;
  pid_t reaped = 0;
  while (Clock::now() - gone < kExitLimit) {
    reaped = ::waitpid(sidecar, &status, WNOHANG);
    if (reaped == sidecar) break;
    std::this_thread::sleep_for(5ms);
  }
  if (reaped != sidecar) {
    ::kill(sidecar, SIGKILL);
    ::waitpid(sidecar, &status, 0);
    FAIL() << "the sidecar outlived its launcher";
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovrin::testing
