#include "applications/managed_browser.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "applications/fake_endpoint.h"
#include "applications/limits.h"
#include "common/cdp_endpoint.h"
#include "common/json/reader.h"
#include "common/text.h"
#include "harness/child.h"
#include "harness/poll.h"
#include "proc/proc_testing.h"

namespace tovrin::applications {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::FakeEndpoint;

// A test browser runs headless and keeps off the network on its own behalf.
const std::vector<std::string> kTestBrowserArguments = {
    "--headless=new", "--disable-background-networking", "--disable-component-update", "--disable-sync"};
const fs::path kChromium = "/usr/bin/chromium";

// Processes whose command line mentions `marker` (a test's own folder).
std::vector<pid_t> processes_mentioning(const std::string& marker) {
  std::vector<pid_t> found;
  DIR* dir = opendir("/proc");
  while (dirent* e = readdir(dir)) {
    const pid_t pid = atoi(e->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    const std::string line = tovrin::testing::proc_file(pid, "cmdline");
    if (line.find(marker) != std::string::npos && !tovrin::testing::process_gone(pid)) found.push_back(pid);
  }
  closedir(dir);
  return found;
}

std::string managed_browser_file_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A peer that answers like a browser and counts who reached it.
struct Impostor {
  std::atomic<int> requests{0};
  FakeEndpoint endpoint{[this](FakeEndpoint&, int fd, const std::string&) {
    ++requests;
    const std::string body = R"({"Browser":"Chrome/1","webSocketDebuggerUrl":"ws://127.0.0.1:9/devtools/browser/x"})";
    FakeEndpoint::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }};
};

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
    EXPECT_TRUE(nothing_left());
    fs::remove_all(root_);
  }

  ManagedBrowserHost host(std::optional<std::vector<fs::path>> candidates = std::nullopt) {
    ManagedBrowserHost h{
        process_, [this]() -> Result<fs::path> { return root_ / "data"; },
        [this]() -> Result<fs::path> { return root_ / "resources"; }};
    h.extra_args = kTestBrowserArguments;
    h.candidates = std::move(candidates);
    h.keeper = TOVRIN_WORKER_PROGRAM;
    // Nothing here may reach port 9222 on a shared machine: an endpoint of
    // the test's own stands for the usual one.
    h.usual_endpoint = "127.0.0.1:" + std::to_string(testing::free_loopback_port());
    return h;
  }

  fs::path script(const std::string& name, const std::string& body, fs::perms perms = fs::perms::owner_all) {
    fs::path path = root_ / name;
    std::ofstream(path) << body;
    fs::permissions(path, perms);
    return path;
  }

  // No process of this test's browser, keeper or helpers is left.
  bool nothing_left() {
    return tovrin::testing::poll_until([&] { return processes_mentioning(root_.string()).empty(); }, 60s, 50ms);
  }

  bool holds_browser() { return (*process_.lock())->has_value(); }
  pid_t held_pid() { return (**process_.lock())->pid(); }

  fs::path root_;
  ManagedBrowserProcess process_;
};

TEST_F(ManagedBrowser, LaunchArgumentsLetTheBrowserPickItsPortOnLoopback) {
  // Chromium will not start as root with its sandbox on; nobody else loses it.
  std::vector<std::string> expected = {
      "--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1",
      "--user-data-dir=/data/managed-browser-profile", "--no-first-run", "--no-default-browser-check"};
  if (geteuid() == 0) expected.emplace_back("--no-sandbox");
  auto with = [&](const std::vector<std::string>& extra) {
    auto all = expected;
    all.insert(all.end(), extra.begin(), extra.end());
    all.emplace_back("about:blank");
    return all;
  };
  // The user's own signed-in browser keeps its updates and sync.
  EXPECT_EQ(managed_browser_arguments("/data/managed-browser-profile", {}), with({}));
  EXPECT_EQ(
      managed_browser_arguments("/data/managed-browser-profile", kTestBrowserArguments), with(kTestBrowserArguments)
  );

  auto candidates = managed_browser_candidates("/data", "/res");
  ASSERT_GE(candidates.size(), 5u);
  EXPECT_EQ(candidates[0], "/data/managed-browser/chrome-linux64/chrome");
  EXPECT_EQ(candidates[2], "/res/managed-chromium/chrome-linux64/chrome");
  EXPECT_EQ(candidates.back(), "/usr/bin/chromium");
}

TEST(DevToolsActivePortFile, OnlyAPortAndABrowserPath) {
  const struct {
    std::string text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"34133\n/devtools/browser/beb27700-0bbf-4d91-9afe-a828ec2574b6", 34133},
      {"34133\n/devtools/browser/beb27700\n", 34133},
      {"1\n/devtools/browser/a", 1},
      {"0\n/devtools/browser/a", std::nullopt},
      {"65536\n/devtools/browser/a", std::nullopt},
      {"+80\n/devtools/browser/a", std::nullopt},
      {" 80\n/devtools/browser/a", std::nullopt},
      {"80", std::nullopt},
      {"80\n/devtools/page/a", std::nullopt},
      {"80\n/devtools/browser/", std::nullopt},
      {"80\n/devtools/browser/a/../b", std::nullopt},
      {"80\n/devtools/browser/a?x", std::nullopt},
      {"80\n/devtools/browser/a\nmore", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_devtools_active_port(c.text);
    EXPECT_EQ(parsed ? std::optional(parsed->port) : std::nullopt, c.port) << c.text;
  }
}

// Whatever answers at the port a profile's file names is the desktop's
// browser only when it reports the browser id of that file.
TEST_F(ManagedBrowser, AStaleOrForeignPortIsNotProven) {
  Impostor impostor;
  fs::create_directories(root_ / "profile");
  const std::string port = impostor.endpoint.endpoint().substr(impostor.endpoint.endpoint().rfind(':') + 1);
  const struct {
    std::string file;
    bool proven;
  } cases[] = {
      {port + "\n/devtools/browser/x", false},  // the impostor names ws://127.0.0.1:9/...
      {port + "\n/devtools/browser/y", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::ofstream(root_ / "profile" / "DevToolsActivePort") << c.file;
    EXPECT_EQ(proven_browser_endpoint(root_ / "profile").has_value(), c.proven) << c.file;
  }
  fs::remove(root_ / "profile" / "DevToolsActivePort");
  EXPECT_FALSE(proven_browser_endpoint(root_ / "profile"));
}

// A browser the user named by hand is used as it is and never owned.
TEST_F(ManagedBrowser, ABrowserTheUserNamedIsUsedButNotOwned) {
  Impostor users;
  auto h = host(std::vector<fs::path>{});
  EXPECT_EQ(
      reach_browser(h, "http://" + users.endpoint.endpoint() + "/json/version"),
      Result<std::string>(users.endpoint.endpoint())
  );
  EXPECT_FALSE(holds_browser());
  EXPECT_FALSE(fs::exists(root_ / "data" / "managed-browser-profile"));

  const std::string nobody = "127.0.0.1:" + std::to_string(testing::free_loopback_port());
  EXPECT_EQ(
      reach_browser(h, nobody), Result<std::string>(fail(
                                    "No browser answers at " + nobody +
                                    "; Start that browser with its remote debugging port, or clear the browser "
                                    "address to use Tovrin's managed browser"
                                ))
  );
  EXPECT_EQ(
      reach_browser(h, "10.0.0.1:80"),
      Result<std::string>(fail("browser connector is restricted to a loopback endpoint"))
  );
  EXPECT_EQ(browser_address("127.0.0.1:5"), "http://127.0.0.1:5");
}

TEST_F(ManagedBrowser, RefusalsBeforeAnyBrowserStarts) {
  auto none = host(std::vector<fs::path>{root_ / "missing" / "chrome"});
  EXPECT_EQ(ensure_managed_browser(none), Result<std::string>(fail("Tovrin's managed browser is not installed")));
  EXPECT_TRUE(fs::is_directory(root_ / "data" / "managed-browser-profile"));
  EXPECT_EQ(fs::status(root_ / "data" / "managed-browser-profile").permissions(), fs::perms::owner_all);

  auto unresolved = host();
  unresolved.data_dir = []() -> Result<fs::path> { return fail("no data directory"); };
  EXPECT_EQ(ensure_managed_browser(unresolved), Result<std::string>(fail("no data directory")));

  auto not_executable = host(std::vector<fs::path>{
      script("chrome", "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write), kChromium});
  EXPECT_EQ(
      ensure_managed_browser(not_executable),
      Result<std::string>(fail("Could not restart Tovrin's managed browser: Permission denied"))
  );
  EXPECT_FALSE(holds_browser());

  auto no_keeper = host(std::vector<fs::path>{script("chrome2", "#!/bin/sh\nexit 0\n")});
  no_keeper.keeper = root_ / "missing" / "tovrin-worker";
  EXPECT_EQ(
      ensure_managed_browser(no_keeper),
      Result<std::string>(fail("Could not restart Tovrin's managed browser: No such file or directory"))
  );

  // A broken holder is reported, not entered.
  ManagedBrowserProcess broken;
  broken.mark_broken();
  ManagedBrowserHost on_broken{broken, none.data_dir, none.resource_dir};
  EXPECT_EQ(ensure_managed_browser(on_broken), Result<std::string>(fail("managed browser lock failed")));
  EXPECT_EQ(stop_managed_browser(broken), Status(fail("managed browser process lock")));
}

// A started browser that never answers is kept, waited for again on the next
// call, and stopped at exit; one that ends at once is said so.
TEST_F(ManagedBrowser, BrowserThatNeverAnswersIsKeptAndWaitedFor) {
  auto h = host(std::vector<fs::path>{script("chrome", "#!/bin/sh\nexec sleep 300\n")});
  h.ready_limit = 2s;
  EXPECT_EQ(
      ensure_managed_browser(h),
      Result<std::string>(fail("Tovrin's managed browser did not become ready within 2 seconds; Open a "
                               "browser step again to keep waiting"))
  );
  ASSERT_TRUE(holds_browser());
  pid_t pid = held_pid();
  EXPECT_EQ(
      ensure_managed_browser(h),
      Result<std::string>(fail("Tovrin's managed browser process is running, but its debugging endpoint "
                               "did not become ready within 2 seconds"))
  );
  EXPECT_EQ(held_pid(), pid);
  EXPECT_TRUE(stop_managed_browser(process_));
  EXPECT_FALSE(holds_browser());
  EXPECT_TRUE(tovrin::testing::process_gone(pid));

  auto quits = host(std::vector<fs::path>{script("quits", "#!/bin/sh\nexit 3\n")});
  EXPECT_EQ(
      ensure_managed_browser(quits),
      Result<std::string>(fail("Tovrin's managed browser ended as it started; Open a browser step again to "
                               "retry"))
  );
}

// "Restore pages?" is asked of a profile whose last run reads as crashed:
// before the browser starts, its preferences say the last exit was clean,
// with everything else in them kept.
TEST_F(ManagedBrowser, TheBrowserStartsFromACleanExit) {
  const fs::path profile = root_ / "data" / "managed-browser-profile";
  fs::create_directories(profile / "Default");
  const std::string crashed =
      R"({"browser":{"window_placement":{"left":10}},"profile":{"exit_type":"Crashed","exited_cleanly":false,"name":"Person 1"},"zoom":1.5})";
  std::ofstream(profile / "Default" / "Preferences") << crashed;
  auto h = host(std::vector<fs::path>{script(
      "records", "#!/bin/sh\ncat '" + (profile / "Default" / "Preferences").string() + "' > '" +
                     (root_ / "seen").string() + "'\nexit 3\n"
  )});
  EXPECT_FALSE(ensure_managed_browser(h));
  auto seen = json::parse(managed_browser_file_text(root_ / "seen"));
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(
      *seen,
      *json::parse(
          R"({"browser":{"window_placement":{"left":10}},"profile":{"exit_type":"Normal","exited_cleanly":true,"name":"Person 1"},"zoom":1.5})"
      )
  );
}

TEST_F(ManagedBrowser, OnlyAReadablePreferencesObjectIsMarkedClean) {
  const fs::path profile = root_ / "profile";
  const fs::path file = profile / "Default" / "Preferences";
  const struct {
    const char* what;
    std::optional<std::string> before;
    std::optional<std::string> after;  // nullopt: as before
  } cases[] = {
      {"no preferences yet: nothing is made", std::nullopt, std::nullopt},
      {"a crashed exit", R"({"profile":{"exit_type":"Crashed"}})",
       R"({"profile":{"exit_type":"Normal","exited_cleanly":true}})"},
      {"no profile member", R"({"intl":{"accept_languages":"en"}})",
       R"({"intl":{"accept_languages":"en"},"profile":{"exit_type":"Normal","exited_cleanly":true}})"},
      {"already clean: not written again", R"({"profile": {"exit_type": "Normal", "exited_cleanly": true}})",
       std::nullopt},
      {"not JSON", R"({"profile":)", std::nullopt},
      {"not an object", R"(["profile"])", std::nullopt},
      {"a profile member of another type", R"({"profile":"x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(profile);
    fs::create_directories(profile / "Default");
    if (c.before) std::ofstream(file) << *c.before;
    EXPECT_TRUE(mark_browser_exit_clean(profile)) << c.what;
    if (!c.before) {
      EXPECT_FALSE(fs::exists(file)) << c.what;
      continue;
    }
    const std::string now = managed_browser_file_text(file);
    if (c.after)
      EXPECT_EQ(*json::parse(now), *json::parse(*c.after)) << c.what;
    else
      EXPECT_EQ(now, *c.before) << c.what;
  }

  // A file over the limit is left as it is, unread.
  fs::remove_all(profile);
  fs::create_directories(profile / "Default");
  const std::string huge =
      R"({"profile":{"exit_type":"Crashed"},"pad":")" + std::string(kMaxBrowserPreferencesBytes, 'x') + "\"}";
  std::ofstream(file) << huge;
  EXPECT_TRUE(mark_browser_exit_clean(profile));
  EXPECT_EQ(fs::file_size(file), huge.size());
}

// The helpers a browser detaches into sessions of their own (as Chromium's
// crash handlers do) end with it, whether it ends by itself or is stopped.
TEST_F(ManagedBrowser, DetachedHelpersEndWithTheBrowser) {
  const std::string marker = root_.string();
  // The helper leaves the browser's session and group, then its parent
  // (the "browser") ends or is stopped.
  const std::string helper = "setsid sh -c 'sleep 300; : " + marker + "' &\n";
  const struct {
    const char* name;
    std::string body;
    bool stop;
  } cases[] = {
      {"the browser ends by itself", "#!/bin/sh\n" + helper + "sleep 1\nexit 0\n", false},
      {"the desktop stops it", "#!/bin/sh\n" + helper + "exec sleep 300\n", true},
  };
  for (const auto& c : cases) {
    auto h = host(std::vector<fs::path>{script("chrome", c.body)});
    h.ready_limit = 1s;
    (void)ensure_managed_browser(h);
    ASSERT_TRUE(tovrin::testing::poll_until([&] { return !processes_mentioning(": " + marker).empty(); }, 60s, 20ms))
        << c.name;
    if (c.stop) {
      EXPECT_TRUE(stop_managed_browser(process_));
    }
    EXPECT_TRUE(nothing_left()) << c.name << ": " << processes_mentioning(marker).size();
    EXPECT_TRUE(stop_managed_browser(process_));
  }
}

// Debian's Chromium, headless. A program already holding the usual endpoint
// is never spoken to: the desktop starts its own browser, on a port of the
// browser's choosing, and every command naming the usual endpoint reaches it.
TEST_F(ManagedBrowser, TheUsualEndpointReachesOurBrowserNotWhoeverHoldsThePort) {
  if (!fs::exists(kChromium)) GTEST_SKIP() << "chromium is not installed";
  Impostor impostor;
  auto h = host(std::vector<fs::path>{kChromium});
  h.usual_endpoint = impostor.endpoint.endpoint();
  const std::string port = h.usual_endpoint.substr(h.usual_endpoint.rfind(':') + 1);

  // Two steps at once start one browser.
  Result<std::string> first = fail("not run"), second = fail("not run");
  std::thread a([&] { first = reach_browser(h, "http://" + h.usual_endpoint + "/json/version"); });
  std::thread b([&] { second = reach_browser(h, ""); });
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(second, first);
  EXPECT_NE(*first, h.usual_endpoint);
  ASSERT_TRUE(holds_browser());
  EXPECT_EQ(tovrin::testing::children_of_self().size(), 1u);

  // Every spelling of the usual endpoint is the same browser.
  for (const std::string& cdp_url : {"localhost:" + port, "  http://127.0.0.1:" + port + "/json  ", "[::1]:" + port})
    EXPECT_EQ(reach_browser(h, cdp_url), first) << cdp_url;
  EXPECT_EQ(impostor.requests.load(), 0);

  auto version = cdp_loopback_get(*first, "/json/version");
  ASSERT_TRUE(version) << version.error();
  EXPECT_NE(version->find("\"Browser\""), std::string::npos);
  auto tabs = cdp_loopback_get(*first, "/json/list");
  ASSERT_TRUE(tabs) << tabs.error();
  EXPECT_NE(tabs->find("about:blank"), std::string::npos);

  // A browser that went away is noticed and started again with the profile.
  pid_t first_pid = held_pid();
  ASSERT_EQ(::kill(-first_pid, SIGKILL), 0);
  ASSERT_TRUE(tovrin::testing::poll_until([&] { return !cdp_loopback_get(*first, "/json/version"); }, 60s, 20ms));
  ::testing::internal::CaptureStderr();
  auto again = reach_browser(h, "");
  std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(logged.find("[tovrin::browser][INFO] managed browser exited with signal: 9 (SIGKILL)"), std::string::npos)
      << logged;
  EXPECT_NE(held_pid(), first_pid);

  // A browser of this profile that this run did not start (an earlier run's)
  // is used once it proves itself, and not owned.
  ManagedBrowserProcess other_run;
  ManagedBrowserHost later{other_run, h.data_dir, h.resource_dir};
  later.candidates = std::vector<fs::path>{};
  later.usual_endpoint = h.usual_endpoint;
  EXPECT_EQ(reach_browser(later, ""), again);
  EXPECT_FALSE((*other_run.lock())->has_value());

  EXPECT_TRUE(stop_managed_browser(process_));
  EXPECT_FALSE(holds_browser());
  EXPECT_FALSE(cdp_loopback_get(*again, "/json/version"));
  EXPECT_EQ(impostor.requests.load(), 0);
}

// A desktop that owns a slow-starting browser (a fresh profile on a loaded
// machine): the start is waited for, and nothing of it outlives the desktop,
// whether it closes or is killed.
TEST_F(ManagedBrowser, ASlowFirstStartIsWaitedForAndNothingOutlivesTheDesktop) {
  if (!fs::exists(kChromium)) GTEST_SKIP() << "chromium is not installed";
  const fs::path slow = script("slow-chromium", "#!/bin/sh\nsleep 8\nexec " + kChromium.string() + " \"$@\"\n");
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "desktop killed" : "desktop closed");
    std::vector<std::string> argv = {
        TOVRIN_BROWSER_OWNER, (root_ / "data").string(), TOVRIN_WORKER_PROGRAM, slow.string()};
    argv.insert(argv.end(), kTestBrowserArguments.begin(), kTestBrowserArguments.end());
    const fs::path output = root_ / (killed ? "killed" : "closed");
    fs::create_directories(output);
    tovrin::testing::Child owner(argv, {.output_dir = output});
    ASSERT_TRUE(tovrin::testing::poll_until([&] { return !owner.running() || !owner.out().empty(); }, 120s, 50ms));
    const std::string endpoint(text::trim(owner.out()));
    ASSERT_FALSE(endpoint.empty()) << owner.err();
    EXPECT_TRUE(cdp_loopback_get(endpoint, "/json/version"));
    ASSERT_FALSE(processes_mentioning(root_.string()).empty());

    if (killed) {
      owner.signal(SIGKILL);
    } else {
      owner.signal(SIGTERM);
    }
    auto ended = owner.wait_for(60s);
    ASSERT_TRUE(ended);
    if (!killed) {
      EXPECT_EQ(ended->shell_status(), 0) << owner.err();
    }
    EXPECT_TRUE(nothing_left()) << processes_mentioning(root_.string()).size();
    EXPECT_FALSE(cdp_loopback_get(endpoint, "/json/version"));
  }
}

}  // namespace
}  // namespace tovrin::applications
