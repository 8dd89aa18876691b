// The desktop as the Debian package installs it, run from a scratch root
// (tests/package/run-installed) while the source tree, build folders and all,
// is out of reach: it must find its sidecars and its page in the installed
// tree alone, and leave nothing running when its window closes.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "common/identity.h"
#include "harness/desktop_session.h"
#include "harness/poll.h"

namespace tovrin::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr auto kLimit = std::chrono::seconds(120);

bool eventually(const std::function<bool()>& condition) {
  return poll_until(condition, kLimit, std::chrono::milliseconds(100));
}

// The running programs whose executable lies under `root`, as "pid path".
std::set<std::string> programs_under(const fs::path& root) {
  std::set<std::string> found;
  const std::string prefix = root.string() + "/";
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_error;
    const fs::path exe = fs::read_symlink(it->path() / "exe", link_error);
    if (link_error) continue;
    const std::string text = exe.string();
    if (text.starts_with(prefix)) found.insert(it->path().filename().string() + " " + text.substr(prefix.size() - 1));
  }
  return found;
}

bool names_program(const std::set<std::string>& programs, const std::string& path) {
  for (const std::string& entry : programs)
    if (entry.ends_with(" " + path) || entry.ends_with(" " + path + " (deleted)")) return true;
  return false;
}

class InstalledDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("TOVRIN_INSTALLED_ROOT");
    if (!root || !*root) GTEST_SKIP() << "no package to install: build it with scripts/package (it lands in build/)";
    root_ = root;
    ASSERT_TRUE(fs::is_regular_file(root_ / "usr/bin/tovrin-desktop"));
    // The source tree is hidden from this process and everything it starts.
    ASSERT_TRUE(fs::is_empty(TOVRIN_SOURCE_DIR)) << TOVRIN_SOURCE_DIR << " is still reachable";
    ::setenv("TOVRIN_DESKTOP_BINARY", (root_ / "usr/bin/tovrin-desktop").c_str(), 1);
  }

  fs::path root_;
};

TEST_F(InstalledDesktop, RunsFromItsInstalledTreeAndLeavesNothingRunning) {
  VirtualDisplay display;
  FakeDebuggingEndpoint browser;
  DesktopHome home("installed");
  {
    WebDriverSession session(home.environment(display.name()), (home.root / "driver.log").string());
    ASSERT_TRUE(eventually([&] {
      try {
        return session.execute("return location.href + ' ' + typeof window.__TOVRIN__;") ==
               "tovrin://localhost/index.html object";
      } catch (const std::exception&) {
        return false;
      }
    })) << "the page never loaded";

    // The workspace opens and a command is answered.
    EXPECT_EQ(session.invoke("get_platform_capabilities", json::object())["ok"]["os"], "linux");
    const json input = {{"kind", "goal"},  {"title", "Installed"},  {"subtitle", ""}, {"status", "active"},
                        {"reference", ""}, {"tags", json::array()}, {"notes", ""},    {"metadata", json::object()},
                        {"enabled", true}};
    const json saved = session.invoke("save_record", {{"input", input}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    const json listed = session.invoke("list_records", {{"kind", "goal"}});
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    EXPECT_EQ(listed["ok"].size(), 1u);
    EXPECT_TRUE(fs::exists(home.data_dir() / "tovrin.sqlite3"));

    // The bridge was started from the resource folder and serves the page's
    // installed files.
    std::set<std::string> running;
    EXPECT_TRUE(eventually([&] {
      running = programs_under(root_);
      return names_program(running, "/usr/lib/tovrin/tovrin-bridge");
    })) << "running from the installed tree: "
        << ::testing::PrintToString(running);
    EXPECT_TRUE(names_program(running, "/usr/bin/tovrin-desktop")) << ::testing::PrintToString(running);
    EXPECT_TRUE(eventually([] { return http_answers(identity::kBridgePort, "/"); }))
        << "the bridge does not serve the page";
    EXPECT_TRUE(http_answers(identity::kBridgePort, "/assets/app.js"));
    EXPECT_TRUE(http_answers(identity::kBridgePort, "/sw.js"));

    session.end();
  }
  std::set<std::string> left;
  EXPECT_TRUE(eventually([&] {
    left = programs_under(root_);
    return left.empty();
  })) << "still running after the window closed: "
      << ::testing::PrintToString(left);
}

}  // namespace
}  // namespace tovrin::testing
