#include "applications/managed_browser.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/cdp_endpoint.h"
#include "applications/fake_endpoint.h"
#include "proc/proc_testing.h"

namespace tovrin::applications {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::FakeEndpoint;

// A test browser runs headless and keeps off the network on its own behalf.
const std::vector<std::string> kTestBrowserArguments = {"--headless=new", "--disable-background-networking",
                                                        "--disable-component-update", "--disable-sync"};

class ManagedBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("managed-browser-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "resources");
  }
  void TearDown() override {
    EXPECT_TRUE(stop_managed_browser(process_));
    EXPECT_TRUE(tovrin::testing::children_of_self().empty());
    fs::remove_all(root_);
  }

  ManagedBrowserHost host(std::optional<std::vector<fs::path>> candidates = std::nullopt) {
    ManagedBrowserHost h{process_, [this]() -> Result<fs::path> { return root_ / "data"; },
                         [this]() -> Result<fs::path> { return root_ / "resources"; }};
    h.extra_args = kTestBrowserArguments;
    h.candidates = std::move(candidates);
    return h;
  }

  fs::path script(const std::string& name, const std::string& body, fs::perms perms) {
    fs::path path = root_ / name;
    std::ofstream(path) << body;
    fs::permissions(path, perms);
    return path;
  }

  bool holds_browser() { return (*process_.lock())->has_value(); }
  pid_t held_pid() { return (**process_.lock())->pid(); }

  fs::path root_;
  ManagedBrowserProcess process_;
};

TEST_F(ManagedBrowser, LaunchArgumentsKeepTheEndpointOnLoopback) {
  // Chromium will not start as root with its sandbox on; nobody else loses it.
  const std::vector<std::string> as_root =
      geteuid() == 0 ? std::vector<std::string>{"--no-sandbox"} : std::vector<std::string>{};
  auto with = [&](std::vector<std::string> head, const std::vector<std::string>& extra) {
    head.insert(head.end(), as_root.begin(), as_root.end());
    head.insert(head.end(), extra.begin(), extra.end());
    head.emplace_back("about:blank");
    return head;
  };
  const std::vector<std::string> production = {"--remote-debugging-port=9555", "--remote-debugging-address=127.0.0.1",
                                               "--user-data-dir=/data/managed-browser-profile", "--no-first-run",
                                               "--no-default-browser-check"};
  const struct {
    const char* name;
    std::string endpoint;
    std::vector<std::string> extra;
    std::vector<std::string> expected;
  } cases[] = {
      // The user's own signed-in browser keeps its updates and sync.
      {"production", "127.0.0.1:9555", {}, with(production, {})},
      {"tests", "127.0.0.1:9555", kTestBrowserArguments, with(production, kTestBrowserArguments)},
      {"IPv6 endpoint: the port after the last colon", "[::1]:9555", {}, with(production, {})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(managed_browser_arguments(c.endpoint, "/data/managed-browser-profile", c.extra), c.expected) << c.name;
  }
  EXPECT_EQ(managed_browser_arguments("no-port", "/p", {}).front(), "--remote-debugging-port=9222");
  for (const auto& arg : managed_browser_arguments("127.0.0.1:9222", "/p", {})) {
    EXPECT_FALSE(arg.starts_with("--disable-")) << arg;
  }

  auto candidates = managed_browser_candidates("/data", "/res");
  ASSERT_GE(candidates.size(), 5u);
  EXPECT_EQ(candidates[0], "/data/managed-browser/chrome-linux64/chrome");
  EXPECT_EQ(candidates[2], "/res/managed-chromium/chrome-linux64/chrome");
  EXPECT_EQ(candidates.back(), "/usr/bin/chromium");
}

// A browser that already answers is used as it is and never owned.
TEST_F(ManagedBrowser, AnsweringEndpointIsUsedButNotOwned) {
  FakeEndpoint browser([](FakeEndpoint&, int fd, const std::string&) {
    FakeEndpoint::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  });
  auto h = host(std::vector<fs::path>{});
  EXPECT_TRUE(ensure_managed_browser(h, browser.endpoint()));
  EXPECT_FALSE(holds_browser());
  EXPECT_FALSE(fs::exists(root_ / "data"));
}

TEST_F(ManagedBrowser, RefusalsBeforeAnyBrowserStarts) {
  std::string endpoint = "127.0.0.1:" + std::to_string(testing::free_loopback_port());

  auto none = host(std::vector<fs::path>{root_ / "missing" / "chrome"});
  EXPECT_EQ(ensure_managed_browser(none, endpoint), Status(fail("Tovrin's managed browser is not installed")));
  EXPECT_TRUE(fs::is_directory(root_ / "data" / "managed-browser-profile"));
  EXPECT_EQ(fs::status(root_ / "data" / "managed-browser-profile").permissions(), fs::perms::owner_all);

  auto unresolved = host();
  unresolved.data_dir = []() -> Result<fs::path> { return fail("no data directory"); };
  EXPECT_EQ(ensure_managed_browser(unresolved, endpoint), Status(fail("no data directory")));

  auto not_executable = host(std::vector<fs::path>{
      script("chrome", "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write), "/usr/bin/chromium"});
  EXPECT_EQ(ensure_managed_browser(not_executable, endpoint),
            Status(fail("Could not restart Tovrin's managed browser: Permission denied")));
  EXPECT_FALSE(holds_browser());

  // A broken holder is reported, not entered.
  ManagedBrowserProcess broken;
  broken.mark_broken();
  ManagedBrowserHost on_broken{broken, none.data_dir, none.resource_dir};
  EXPECT_EQ(ensure_managed_browser(on_broken, endpoint), Status(fail("managed browser lock failed")));
  EXPECT_EQ(stop_managed_browser(broken), Status(fail("managed browser process lock")));
}

// A started browser that never answers is kept, waited for again on the next
// call, and stopped at exit.
TEST_F(ManagedBrowser, BrowserThatNeverAnswersIsKeptAndWaitedFor) {
  std::string endpoint = "127.0.0.1:" + std::to_string(testing::free_loopback_port());
  auto h = host(std::vector<fs::path>{script("chrome", "#!/bin/sh\nexec sleep 30\n", fs::perms::owner_all)});
  EXPECT_EQ(ensure_managed_browser(h, endpoint),
            Status(fail("Tovrin's managed browser did not become ready within five seconds")));
  ASSERT_TRUE(holds_browser());
  pid_t pid = held_pid();
  EXPECT_EQ(ensure_managed_browser(h, endpoint),
            Status(fail("Tovrin's managed browser process is running, but its debugging endpoint "
                        "did not become ready within five seconds")));
  EXPECT_EQ(held_pid(), pid);
  EXPECT_TRUE(stop_managed_browser(process_));
  EXPECT_FALSE(holds_browser());
  EXPECT_TRUE(tovrin::testing::process_gone(pid));
}

// Debian's Chromium, headless on a free loopback port.
TEST_F(ManagedBrowser, StartsOneChromiumForConcurrentCallersAndStopsIt) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
  std::string endpoint = "127.0.0.1:" + std::to_string(testing::free_loopback_port());
  auto h = host(std::vector<fs::path>{"/usr/bin/chromium"});

  // A loaded machine may need more of the waits that a running browser gets
  // than a quiet one: each call waits five seconds for the one it started.
  auto ensure = [&] {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    auto r = ensure_managed_browser(h, endpoint);
    while (!r && r.error().find("did not become ready") != std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      r = ensure_managed_browser(h, endpoint);
    return r;
  };
  Status first, second;
  std::thread a([&] { first = ensure(); });
  std::thread b([&] { second = ensure(); });
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(holds_browser());
  EXPECT_EQ(tovrin::testing::children_of_self().size(), 1u);

  auto version = cdp_loopback_get(endpoint, "/json/version");
  ASSERT_TRUE(version) << version.error();
  EXPECT_NE(version->find("\"Browser\""), std::string::npos);
  auto tabs = cdp_loopback_get(endpoint, "/json/list");
  ASSERT_TRUE(tabs) << tabs.error();
  EXPECT_NE(tabs->find("about:blank"), std::string::npos);

  // A browser that went away is noticed and started again with the profile.
  pid_t first_pid = held_pid();
  ASSERT_EQ(::kill(first_pid, SIGKILL), 0);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (cdp_loopback_get(endpoint, "/json/version")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the killed browser still answers";
    std::this_thread::sleep_for(20ms);
  }
  ::testing::internal::CaptureStderr();
  auto again = ensure();
  std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(logged.find("[tovrin::browser][INFO] managed browser exited with signal: 9 (SIGKILL)"), std::string::npos)
      << logged;
  EXPECT_NE(held_pid(), first_pid);

  EXPECT_TRUE(stop_managed_browser(process_));
  EXPECT_FALSE(holds_browser());
  EXPECT_FALSE(cdp_loopback_get(endpoint, "/json/version"));
}

}  // namespace
}  // namespace tovrin::applications
