// The desktop's exit ends the control runs in flight: a stand-in that
// ignores SIGTERM and left a process behind is stopped with its whole group,
// its call is answered and its request file deleted, long before its limit;
// a run that would start afterwards is refused. A binary of its own: once
// stopped, bounded runs stay refused for the rest of the process.

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "harness/poll.h"
#include "applications/control_fixture.h"
#include "applications/control_steps.h"
#include "common/bounded_worker.h"
#include "harness/headless_chromium.h"

namespace tovrin::applications {
namespace {

using namespace std::chrono_literals;

// Processes of the group that are not zombies (a killed orphan stays one
// until whoever adopted it reaps it).
int live_members(pid_t group) {
  int count = 0;
  DIR* dir = ::opendir("/proc");
  while (dirent* entry = ::readdir(dir)) {
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(in, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0, pgrp = 0;
    rest >> state >> parent >> pgrp;
    if (rest && pgrp == group && state != 'Z' && state != 'X') ++count;
  }
  ::closedir(dir);
  return count;
}

template <class Condition>
bool eventually(Condition condition) {
  return ::tovrin::testing::poll_until(condition, 60s, 20ms);
}

TEST(ControlExit, StopsRunsInFlightAndRefusesLaterOnes) {
  tovrin::testing::HeadlessChromium chromium;
  testing::ControlWorld world;
  world.context.limits = {};  // the production limits: the exit must not wait for them
  world.script("ignore-term\ngrandchild 600000\nsleep 600000");
  auto call = std::async(std::launch::async, [&] {
    return run_handoff(world.context, HandoffMember::list, {.cdp_url = chromium.endpoint()});
  });
  ASSERT_TRUE(eventually([&] { return !world.runs().empty(); }));
  const pid_t group = world.runs().front()["pid"].get<pid_t>();
  // The stand-in and the process it left behind.
  ASSERT_TRUE(eventually([&] { return live_members(group) == 2; }));
  ASSERT_EQ(world.cache_files().size(), 1u);

  stop_all_bounded_workers();
  ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
  auto result = call.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "application handoff worker was stopped because the application is closing");
  EXPECT_TRUE(eventually([&] { return live_members(group) == 0; }));
  EXPECT_TRUE(world.cache_files().empty());

  auto later = discover_application_jobs(world.context, {.provider = "lever", .account = "acme", .company = "Acme"});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "application discovery was stopped because the application is closing");
  EXPECT_EQ(world.runs().size(), 1u);
}

}  // namespace
}  // namespace tovrin::applications
