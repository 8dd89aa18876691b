// The real desktop window, driven through WebKitWebDriver under Xvfb.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <httplib.h>

#include <functional>
#include <thread>

#include "common/identity.h"
#include "harness/desktop_session.h"

namespace tovrin::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Every wait below is for a condition; the limit only keeps a broken run
// from hanging, so it is generous for a loaded machine.
constexpr auto kLimit = std::chrono::seconds(120);

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

class DesktopWindow : public ::testing::Test {
 protected:
  // Most tests run beside a browser that already answers, as most users'
  // desktops do after the first start; one test lets the desktop start one.
  virtual bool foreign_browser() const { return true; }
  virtual Environment session_environment() const { return home_->environment(display_->name()); }

  static void SetUpTestSuite() { display_ = new VirtualDisplay(); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    if (foreign_browser()) browser_ = std::make_unique<FakeDebuggingEndpoint>();
    home_ = std::make_unique<DesktopHome>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    start_session();
  }

  void start_session() {
    session_ = std::make_unique<WebDriverSession>(session_environment(), (home_->root / "driver.log").string());
    // The view starts on a blank document; wait until our page has replaced
    // it (slow under load), polling with short synchronous scripts.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (true) {
      try {
        if (session_->execute("return location.href + ' ' + typeof window.__TOVRIN__;") ==
            "tovrin://localhost/index.html object")
          break;
      } catch (const std::exception&) {
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the page never loaded";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // True while some process holds the single-instance lock.
  bool instance_running() const {
    const auto lock = home_->root / "run/org.tovrin.desktop/org.tovrin.desktop.lock";
    int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
  }

  // Closes the window and waits for the program to end.
  void close_and_wait() {
    session_->end();
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (instance_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(instance_running());
  }

  static VirtualDisplay* display_;
  std::unique_ptr<FakeDebuggingEndpoint> browser_;
  std::unique_ptr<DesktopHome> home_;
  std::unique_ptr<WebDriverSession> session_;
};

VirtualDisplay* DesktopWindow::display_ = nullptr;

TEST_F(DesktopWindow, CallsFromThePageReachTheCommandHandler) {
  EXPECT_EQ(session_->invoke("nope", json::object()), json({{"error", "Command nope not found"}}));
  EXPECT_EQ(session_->invoke("get_platform_capabilities", json::object())["ok"]["os"], "linux");
  EXPECT_EQ(session_->invoke("set_private_view", {{"enabled", "yes"}}),
            json({{"error", "invalid args `enabled` for command `set_private_view`: invalid type: string \"yes\", "
                            "expected a boolean"}}));
  // The page's own origin and the frozen global.
  EXPECT_EQ(session_->execute("return location.origin;"), "tovrin://localhost");
  EXPECT_EQ(session_->execute("window.__TOVRIN__ = null; return typeof window.__TOVRIN__.invoke;"), "function");
}

TEST_F(DesktopWindow, TheEmbeddedPageBootsInDesktopMode) {
  // The boot layer goes once the workspace has loaded through the commands.
  EXPECT_TRUE(eventually(
      [&] {
        return session_->execute("return document.getElementById('boot') === null && "
                                 "document.getElementById('app').dataset.mode === 'desktop';") == true;
      },
      kLimit))
      << session_->execute("const b = document.getElementById('boot'); return b ? b.textContent : '';");
}

TEST_F(DesktopWindow, ACallWithoutThisRunsKeyIsRefused) {
  const json answer = session_->execute_async(
      "window.webkit.messageHandlers.tovrin.postMessage({ key: 'x', name: 'list_records', args: '{}' })"
      ".then((a) => done(a), (e) => done({ thrown: String(e) }));");
  EXPECT_EQ(answer, json({{"ok", false}, {"error", "command refused: invalid invoke key"}}));
}

TEST_F(DesktopWindow, ThePageNeverLeavesItsOrigin) {
  session_->execute("location.href = 'http://127.0.0.1:9/'; return null;");
  session_->execute("window.open('https://example.invalid/'); return null;");
  session_->execute("const a = document.createElement('a'); a.href = 'https://example.invalid/'; "
                    "document.body.appendChild(a); a.click(); return null;");
  // The last attempt has been decided, and refused, before the page is looked
  // at; the earlier ones had their turn before it.
  EXPECT_TRUE(eventually(
      [&] {
        return read_file(home_->log_file().string()).find("navigation refused: https://example.invalid/") !=
               std::string::npos;
      },
      kLimit))
      << read_file(home_->log_file().string());
  EXPECT_EQ(session_->execute("return location.href;"), "tovrin://localhost/index.html");
  EXPECT_EQ(session_->execute("return typeof window.__TOVRIN__.invoke;"), "function");
}

TEST_F(DesktopWindow, OpensAtItsSizeAndKeepsItsMinimum) {
  json rect = session_->window_rect();
  EXPECT_EQ(rect["width"], 1180);
  EXPECT_EQ(rect["height"], 760);
  session_->set_window_rect(400, 300);
  rect = session_->window_rect();
  EXPECT_GE(rect["width"].get<int>(), 720);
  EXPECT_GE(rect["height"].get<int>(), 540);
}

TEST_F(DesktopWindow, ASecondLaunchHandsOverAndEnds) {
  Child second({desktop_binary()}, home_->environment(display_->name()), (home_->root / "second.log").string());
  EXPECT_EQ(second.wait(kLimit), 0) << read_file((home_->root / "second.log").string());
  EXPECT_TRUE(instance_running());
}

TEST_F(DesktopWindow, ClosingTheWindowEndsTheBridgeAndLeavesAForeignBrowserAlone) {
  ASSERT_TRUE(instance_running());
  EXPECT_TRUE(eventually([] { return http_answers(identity::kBridgePort, "/api/v1/health"); }, kLimit));
  EXPECT_GT(browser_->version_requests(), 0);
  close_and_wait();
  EXPECT_TRUE(eventually([] { return !http_answers(identity::kBridgePort, "/api/v1/health"); }, kLimit));
  EXPECT_TRUE(http_answers(identity::kManagedBrowserPort, "/json/version"));
  EXPECT_NE(read_file(home_->log_file().string()).find("[tovrin::exit][INFO]"), std::string::npos);
}

// Set-up writes the data directory and everything in it, the logs and the
// instance folder closed to other users from the first moment: no entry under
// them has a group or other permission bit.
TEST_F(DesktopWindow, EverythingSetUpWritesIsPrivateToTheUser) {
  // The bridge is the last step of set-up.
  ASSERT_TRUE(eventually([] { return http_answers(identity::kBridgePort, "/api/v1/health"); }, std::chrono::seconds(60)));
  ASSERT_TRUE(fs::is_directory(home_->data_dir() / "screenshots"));
  ASSERT_TRUE(fs::is_regular_file(home_->log_file()));
  std::vector<std::string> open_to_others;
  std::size_t checked = 0;
  auto check = [&](const fs::path& path) {
    const auto mode = fs::symlink_status(path).permissions();
    ++checked;
    if ((mode & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) open_to_others.push_back(path.string());
  };
  const fs::path roots[] = {home_->data_dir(), home_->log_file().parent_path().parent_path(),
                            home_->root / "run" / std::string(identity::kApplicationIdentifier)};
  for (const fs::path& root : roots) {
    check(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) check(entry.path());
  }
  EXPECT_EQ(open_to_others, std::vector<std::string>{});
  // The folders, the database, the screenshots folder, the log, the lock and the socket.
  EXPECT_GE(checked, 8u);
}

TEST_F(DesktopWindow, ASavedRecordSurvivesARestart) {
  const json input = {{"kind", "goal"},     {"title", "Ship the portfolio"}, {"subtitle", ""},
                      {"status", "active"}, {"reference", ""},               {"tags", json::array({"q1"})},
                      {"notes", "private"}, {"metadata", json::object()},    {"enabled", true}};
  const json saved = session_->invoke("save_record", {{"input", input}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_EQ(saved["ok"]["title"], "Ship the portfolio");
  close_and_wait();
  start_session();
  const json listed = session_->invoke("list_records", {{"kind", "goal"}});
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  ASSERT_EQ(listed["ok"].size(), 1u);
  EXPECT_EQ(listed["ok"][0]["id"], saved["ok"]["id"]);
  EXPECT_EQ(listed["ok"][0]["notes"], "private");
  // The private part is stored sealed, never in clear.
  for (const char* file : {"tovrin.sqlite3", "tovrin.sqlite3-wal"})
    EXPECT_EQ(read_file((home_->data_dir() / file).string()).find("private\""), std::string::npos) << file;
}

// The live room in the real window: the page's posts cross from its own
// origin to the real bridge, and the bridge's events come back as bubbles.
TEST_F(DesktopWindow, TheLiveRoomTalksToTheRealBridge) {
  ASSERT_TRUE(eventually([&] { return session_->execute("return document.getElementById('boot') === null;") == true; },
                         kLimit));
  ASSERT_TRUE(eventually([] { return http_answers(identity::kBridgePort, "/api/v1/health"); }, kLimit));
  session_->execute(R"(
    document.querySelector('[data-panel="overview"] [data-add-interview]').click();
    const set = (id, value) => { document.getElementById(id).value = value; };
    set('interview-title', 'Window loop');
    set('interview-company', 'Acme');
    set('interview-role', 'SRE');
    set('interview-starts', '2030-01-15T10:00');
    document.getElementById('interview-permitted').checked = true;
    document.getElementById('interview-form').requestSubmit();
    return null;)");
  ASSERT_TRUE(eventually(
      [&] {
        return session_->execute("return Array.from(document.querySelectorAll('#schedule-list .interview-row "
                                 ".record-title')).some((n) => n.textContent === 'Window loop');") == true;
      },
      kLimit))
      << session_->execute("return document.getElementById('interview-error').textContent;");
  session_->execute("Array.from(document.querySelectorAll('#schedule-list .interview-row button'))"
                    ".find((b) => b.textContent === 'Open room').click(); return null;");
  EXPECT_EQ(session_->execute("return document.getElementById('live-title').textContent;"), "Window loop");
  EXPECT_EQ(session_->execute("return document.getElementById('session-title').value;"), "Acme — SRE");

  session_->execute("document.querySelector('#permission-toggles input[data-permission=\"browser_read\"]').click();"
                    "return null;");
  httplib::Client bridge(std::string(identity::kLoopbackHost), identity::kBridgePort);
  bridge.set_read_timeout(10, 0);
  auto permission_posted = [&] {
    auto answer = bridge.Get("/api/v1/events?after=0&limit=1000");
    if (!answer || answer->status != 200) return false;
    const json batch = json::parse(answer->body);
    for (const json& event : batch["events"])
      if (event["type"] == "permission" && event["session_id"] == "default" && event["speaker"] == "system" &&
          event["text"] == "browser_read:enabled" &&
          event["metadata"] == json({{"permission", "browser_read"}, {"enabled", true}}))
        return true;
    return false;
  };
  EXPECT_TRUE(eventually(permission_posted, kLimit));
  EXPECT_EQ(session_->execute("return document.querySelector('#permission-toggles "
                              "input[data-permission=\"browser_read\"]').checked;"),
            true);

  auto posted = bridge.Post("/api/v1/events",
                            R"({"type":"transcript","session_id":"default","speaker":"interviewer","text":"From the bridge"})",
                            "application/json");
  ASSERT_TRUE(posted && posted->status == 200);
  EXPECT_TRUE(eventually(
      [&] {
        return session_->execute("return Array.from(document.querySelectorAll('#transcript .bubble.interviewer "
                                 ".bubble-text')).some((n) => n.textContent === 'From the bridge');") == true;
      },
      kLimit));

  session_->execute("document.querySelector('.nav-item[data-view=\"private\"]').click();"
                    "document.getElementById('private-toggle').click(); return null;");
  EXPECT_TRUE(eventually(
      [&] {
        return session_->execute("return document.getElementById('private-message').textContent;") ==
               "Capture protection is not available on Linux; Private View cannot be turned on";
      },
      kLimit));
  EXPECT_EQ(session_->execute("return document.getElementById('private-state').textContent;"), "Off");
  EXPECT_EQ(session_->execute("return document.getElementById('private-protection').checked;"), false);
}

// A desktop session without a keyring: its bus address leads nowhere.
class DesktopWithoutAKeyring : public DesktopWindow {
 protected:
  Environment session_environment() const override {
    Environment env = DesktopWindow::session_environment();
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home_->root / "no-bus").string();
    return env;
  }
};

TEST_F(DesktopWithoutAKeyring, ThePageSaysSoAtOnceAndNothingIsSaved) {
  EXPECT_TRUE(eventually(
      [&] {
        return session_->execute("const r = document.getElementById('boot-retry'); return r !== null && !r.hidden;") ==
               true;
      },
      kLimit));
  const std::string told = session_->execute("return document.getElementById('boot-detail').textContent;");
  EXPECT_TRUE(told.starts_with("Tovrin could not open the encrypted workspace: No keyring answers on this computer"))
      << told;
  EXPECT_NE(told.find("(GNOME Keyring or KWallet)"), std::string::npos) << told;
  EXPECT_NE(read_file(home_->log_file().string()).find("[tovrin::setup][WARN] No keyring answers"), std::string::npos);

  // A save is refused out loud, and nothing is kept that a later run could
  // not open.
  const json input = {{"kind", "goal"}, {"title", "Ship"}, {"subtitle", ""},       {"status", "active"},
                      {"reference", ""}, {"tags", json::array()}, {"notes", "private"}, {"metadata", json::object()},
                      {"enabled", true}};
  const json saved = session_->invoke("save_record", {{"input", input}});
  ASSERT_TRUE(saved.contains("error")) << saved.dump();
  EXPECT_TRUE(saved["error"].get<std::string>().starts_with("secure-store initialization failed: ")) << saved.dump();
  EXPECT_EQ(session_->invoke("list_records", {{"kind", "goal"}}), json({{"ok", json::array()}}));
}

class DesktopStartingItsBrowser : public DesktopWindow {
 protected:
  bool foreign_browser() const override { return false; }
};

TEST_F(DesktopStartingItsBrowser, StopsTheBrowserItStartedAtExit) {
  ASSERT_TRUE(http_answers(identity::kManagedBrowserPort, "/json/version"));
  EXPECT_TRUE(std::filesystem::is_directory(home_->data_dir() / "managed-browser-profile"));
  close_and_wait();
  EXPECT_FALSE(http_answers(identity::kManagedBrowserPort, "/json/version"));
}

TEST(DesktopSignals, TerminateRunsTheSameExitAsClosingTheWindow) {
  VirtualDisplay display;
  DesktopHome home("signal");
  FakeDebuggingEndpoint browser;
  const std::string log = (home.root / "desktop.log").string();
  Child desktop({desktop_binary()}, home.environment(display.name()), log);
  ASSERT_TRUE(eventually([] { return http_answers(identity::kBridgePort, "/api/v1/health"); }, kLimit)) << read_file(log);
  ASSERT_EQ(::kill(desktop.pid(), SIGTERM), 0);
  EXPECT_EQ(desktop.wait(kLimit), 0) << read_file(log);
  EXPECT_TRUE(eventually([] { return !http_answers(identity::kBridgePort, "/api/v1/health"); }, kLimit));
  EXPECT_NE(read_file(home.log_file().string()).find("[tovrin::exit][INFO]"), std::string::npos);
}

TEST(DesktopSetUp, EndsWhenNoBrowserIsInstalled) {
  VirtualDisplay display;
  DesktopHome home("setup-no-browser");
  const std::string log = (home.root / "desktop.log").string();
  // Hide Debian's Chromium from this process alone (a private mount
  // namespace), so nothing is installed and nothing answers.
  Child desktop({"unshare", "--mount", "sh", "-c", "mount --bind /dev/null /usr/bin/chromium && exec \"$0\"",
                 desktop_binary()},
                home.environment(display.name()), log);
  const auto status = desktop.wait(kLimit);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(read_file(log).find("Failed to setup app: Tovrin's managed browser is not installed"), std::string::npos)
      << read_file(log);
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "tovrin.sqlite3"));
}

TEST(DesktopSetUp, FailsWhenTheDebuggingPortAnswersNothingUseful) {
  VirtualDisplay display;
  DesktopHome home("setup-port-taken");
  // Something else holds the port: no debugging endpoint there, and no
  // browser can take it.
  httplib::Server squatter;
  ASSERT_TRUE(squatter.bind_to_port(std::string(identity::kLoopbackHost), identity::kManagedBrowserPort));
  std::thread serving([&] { squatter.listen_after_bind(); });
  const std::string log = (home.root / "desktop.log").string();
  Child desktop({desktop_binary()}, home.environment(display.name()), log);
  const auto status = desktop.wait(kLimit);
  squatter.stop();
  serving.join();
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(read_file(log).find("Failed to setup app: "), std::string::npos) << read_file(log);
  // Earlier steps stay done: the database exists.
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "tovrin.sqlite3"));
  EXPECT_FALSE(http_answers(identity::kBridgePort, "/api/v1/health"));
}

}  // namespace
}  // namespace tovrin::testing
