// The real desktop window, driven through WebKitWebDriver under Xvfb.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "harness/poll.h"
#include "common/identity.h"
#include "harness/desktop_session.h"
#include "desktop/window_stack.h"

namespace tovrin::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Every wait below is for a condition; the limit only keeps a broken run
// from hanging, so it is generous for a loaded machine.
constexpr auto kLimit = std::chrono::seconds(120);

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  return poll_until(condition, limit, std::chrono::milliseconds(100));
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

  // Reloads the page and waits until it has booted again.
  // The old document is marked first: until the reload has begun, it would
  // pass for the booted new one.
  void reload_page() {
    session_->execute("window.__before_reload = true; location.reload(); return null;");
    ASSERT_TRUE(eventually(
        [&] {
          try {
            return session_->execute(
                       "return window.__before_reload === undefined && "
                       "document.getElementById('boot') === null && "
                       "typeof window.__TOVRIN__ === 'object';"
                   ) == true;
          } catch (const std::exception&) {
            return false;
          }
        },
        kLimit
    ));
  }

  // Waits until a script returning a boolean returns true.
  bool page_shows(const std::string& condition) {
    return eventually([&] { return session_->execute("return " + condition + ";") == true; }, kLimit);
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
  EXPECT_EQ(
      session_->invoke("set_private_view", {{"enabled", "yes"}}),
      json(
          {{"error",
            "invalid args `enabled` for command `set_private_view`: invalid type: string \"yes\", "
            "expected a boolean"}}
      )
  );
  // The page's own origin and the frozen global.
  EXPECT_EQ(session_->execute("return location.origin;"), "tovrin://localhost");
  EXPECT_EQ(session_->execute("window.__TOVRIN__ = null; return typeof window.__TOVRIN__.invoke;"), "function");
}

// Synchronous calls made at once answer in the order they were made, the
// reads that run beside the window and Private View, which runs on its main
// thread, alike.
TEST_F(DesktopWindow, SynchronousCallsAnswerInCallOrder) {
  const json order = session_->execute_async(R"JS(
    const calls = [["list_records", { kind: "goal" }], ["set_private_view", { enabled: false, assistancePermitted: false }],
      ["list_activity", {}], ["get_settings", {}], ["set_private_view", { enabled: true, assistancePermitted: false }],
      ["list_interviews", {}], ["list_records", { kind: 5 }], ["get_platform_capabilities", {}]];
    const order = [];
    Promise.allSettled(calls.map(([name, args], i) => window.__TOVRIN__.invoke(name, args).finally(() => order.push(i))))
      .then((settled) => done({ order, states: settled.map((s) => s.status) }), (e) => done(String(e)));
  )JS");
  EXPECT_EQ(order["order"], json::array({0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(
      order["states"],
      json::array({"fulfilled", "fulfilled", "fulfilled", "fulfilled", "rejected", "fulfilled", "rejected", "fulfilled"}
      )
  );
}

TEST_F(DesktopWindow, TheEmbeddedPageBootsInDesktopMode) {
  // The boot layer goes once the workspace has loaded through the commands.
  EXPECT_TRUE(eventually(
      [&] {
        return session_->execute(
                   "return document.getElementById('boot') === null && "
                   "document.getElementById('app').dataset.mode === 'desktop';"
               ) == true;
      },
      kLimit
  )) << session_->execute("const b = document.getElementById('boot'); return b ? b.textContent : '';");
}

TEST_F(DesktopWindow, ACallWithoutThisRunsKeyIsRefused) {
  const json answer = session_->execute_async(
      "window.webkit.messageHandlers.tovrin.postMessage({ key: 'x', name: 'list_records', args: '{}' })"
      ".then((a) => done(a), (e) => done({ thrown: String(e) }));"
  );
  EXPECT_EQ(answer, json({{"ok", false}, {"error", "command refused: invalid invoke key"}}));
}

TEST_F(DesktopWindow, ThePageNeverLeavesItsOrigin) {
  session_->execute("location.href = 'http://127.0.0.1:9/'; return null;");
  session_->execute("window.open('https://example.invalid/'); return null;");
  session_->execute(
      "const a = document.createElement('a'); a.href = 'https://example.invalid/'; "
      "document.body.appendChild(a); a.click(); return null;"
  );
  // The last attempt has been decided, and refused, before the page is looked
  // at; the earlier ones had their turn before it.
  EXPECT_TRUE(eventually(
      [&] {
        return read_text(home_->log_file()).find("navigation refused: https://example.invalid/") != std::string::npos;
      },
      kLimit
  )) << read_text(home_->log_file());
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
  Child second(
      {desktop_binary()}, {.environment = home_->environment(display_->name()), .log = home_->root / "second.log"}
  );
  const auto status = second.wait_for(kLimit);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->shell_status(), 0) << read_text(home_->root / "second.log");
  EXPECT_TRUE(instance_running());
}

TEST_F(DesktopWindow, ClosingTheWindowEndsTheBridgeAndLeavesAForeignBrowserAlone) {
  ASSERT_TRUE(instance_running());
  EXPECT_TRUE(eventually([] { return http_answers(identity::kBridgePort, "/api/v1/health"); }, kLimit));
  // Whatever answers on the usual debugging port was not started by this
  // desktop: it is never asked anything, so it never sees a page of ours.
  EXPECT_EQ(browser_->version_requests(), 0);
  close_and_wait();
  EXPECT_TRUE(eventually([] { return !http_answers(identity::kBridgePort, "/api/v1/health"); }, kLimit));
  EXPECT_TRUE(http_answers(identity::kManagedBrowserPort, "/json/version"));
  EXPECT_NE(read_text(home_->log_file()).find("[tovrin::exit][INFO]"), std::string::npos);
}

// Set-up writes the data directory and everything in it, the logs and the
// instance folder closed to other users from the first moment: no entry under
// them has a group or other permission bit. The managed browser's profile is
// a closed folder whose inside Chromium writes as it likes (symbolic links
// among it), from whenever it has started: the folder itself is checked.
TEST_F(DesktopWindow, EverythingSetUpWritesIsPrivateToTheUser) {
  // The bridge is the last step of set-up.
  ASSERT_TRUE(eventually([] { return http_answers(identity::kBridgePort, "/api/v1/health"); }, std::chrono::seconds(60))
  );
  ASSERT_TRUE(fs::is_directory(home_->data_dir() / "screenshots"));
  ASSERT_TRUE(fs::is_regular_file(home_->log_file()));
  std::vector<std::string> open_to_others;
  std::size_t checked = 0;
  auto check = [&](const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // SQLite removes the database's shared-memory file when the last
    // connection closes, which the page's reads do all the time.
    if (!fs::exists(status)) return;
    const auto mode = status.permissions();
    ++checked;
    if ((mode & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
      open_to_others.push_back(path.string());
  };
  const fs::path roots[] = {
      home_->data_dir(), home_->log_file().parent_path().parent_path(),
      home_->root / "run" / std::string(identity::kAppIdentifier)};
  const fs::path browser_profile = home_->data_dir() / "managed-browser-profile";
  for (const fs::path& root : roots) {
    check(root);
    for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator(); ++entry) {
      check(entry->path());
      if (entry->path() == browser_profile) entry.disable_recursion_pending();
    }
  }
  EXPECT_EQ(open_to_others, std::vector<std::string>{});
  // The folders, the database, the screenshots folder, the log, the lock and the socket.
  EXPECT_GE(checked, 8u);
}

TEST_F(DesktopWindow, ASavedRecordSurvivesARestart) {
  const json input = {
      {"kind", "goal"},  {"title", "Ship the portfolio"}, {"subtitle", ""},     {"status", "active"},
      {"reference", ""}, {"tags", json::array({"q1"})},   {"notes", "private"}, {"metadata", json::object()},
      {"enabled", true}};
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
    EXPECT_EQ(read_text((home_->data_dir() / file)).find("private\""), std::string::npos) << file;
}

// Opens a view of the Applications product until `selector` is in it: a
// click made while the page still settles after a reload may be lost.
bool open_view(WebDriverSession& session, const std::string& view, const std::string& selector) {
  return eventually(
      [&] {
        return session.execute(
                   "document.querySelector('.product-tab[data-product=\"apply\"]').click();"
                   "document.querySelector('#sidebar-nav [data-view=\"" +
                   view + "\"]').click(); return document.querySelector('" + selector + "') !== null;"
               ) == true;
      },
      kLimit
  );
}

json saved_record(WebDriverSession& session, const json& input) {
  const json saved = session.invoke("save_record", {{"input", input}});
  EXPECT_TRUE(saved.contains("ok")) << saved.dump();
  return saved.value("ok", json::object());
}

json record_input(
    const std::string& kind, const std::string& title, const std::string& status, const std::string& reference,
    const json& metadata
) {
  return {{"kind", kind},     {"title", title},         {"subtitle", "Platform Engineer"},
          {"status", status}, {"reference", reference}, {"tags", json::array()},
          {"notes", ""},      {"metadata", metadata},   {"enabled", true}};
}

// A complete candidate profile as the form stores it, its library stamped.
json profile_metadata() {
  json metadata = json::object();
  for (const char* key :
       {"currentEmployer", "currentLocation", "totalYears", "currentCompensation", "expectedCompensation",
        "noticePeriod", "earliestJoining", "acceptableTimeOverlap", "coverLetterPath", "portfolioUrl", "linkedinUrl",
        "githubUrl"})
    metadata[key] = "";
  metadata["fullName"] = "Ada Lovelace";
  metadata["primaryEmail"] = "ada@example.com";
  metadata["phone"] = "+44 20 1234";
  metadata["foreignOnsitePolicy"] = "sponsorship_required";
  metadata["roleTargets"] = json::array({"Platform engineer"});
  metadata["resumePath"] = "/home/ada/cv.pdf";
  metadata["documentLibraryMigratedAt"] = "2026-01-01T00:00:00+00:00";
  return metadata;
}

// The profile form in the real web view: a stored profile is shown, edited
// and saved back through the desktop's check and save.
TEST_F(DesktopWindow, ASeededCandidateProfileIsEditedAndSaved) {
  json metadata = profile_metadata();
  metadata["maxReviewedBatchSize"] = 10;
  const json input = {
      {"kind", "candidate_profile"},
      {"title", "Ada Lovelace"},
      {"subtitle", "Platform engineer"},
      {"status", "verified"},
      {"reference", "/home/ada/cv.pdf"},
      {"tags", json::array({"verified-profile"})},
      {"notes", ""},
      {"metadata", metadata},
      {"enabled", true}};
  const json saved = session_->invoke("save_record", {{"input", input}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();

  reload_page();
  ASSERT_TRUE(open_view(*session_, "candidate-profile", "#profile-fullName"));
  ASSERT_TRUE(eventually(
      [&] { return session_->execute("return document.getElementById('profile-fullName').value;") == "Ada Lovelace"; },
      kLimit
  ));
  session_->execute(
      "document.getElementById('profile-currentEmployer').value = 'Analytical Engines Ltd';"
      "document.querySelector('#candidate-profile-form button[type=submit]').click(); return null;"
  );
  json stored;
  EXPECT_TRUE(eventually(
      [&] {
        const json listed = session_->invoke("list_records", {{"kind", "candidate_profile"}});
        if (!listed.contains("ok") || listed["ok"].size() != 1) return false;
        stored = listed["ok"][0];
        return stored["metadata"].value("currentEmployer", "") == "Analytical Engines Ltd";
      },
      kLimit
  ))
      << session_->execute(
             "const e = document.querySelector('#candidate-profile-form .error-line'); "
             "return e ? e.textContent : '';"
         );
  EXPECT_EQ(stored["id"], saved["ok"]["id"]);
  EXPECT_EQ(stored["metadata"]["unknownPersonalLegalPolicy"], "needs_human_never_guess");
  EXPECT_EQ(stored["metadata"]["documentLibraryMigratedAt"], "2026-01-01T00:00:00+00:00");
  EXPECT_TRUE(eventually(
      [&] {
        return session_->execute(
                   "return Array.from(document.querySelectorAll('#toasts .toast'))"
                   ".some((t) => t.textContent === 'Verified candidate profile saved');"
               ) == true;
      },
      kLimit
  ));
}

// A prepared target submitted from the Research batches view: the real claim,
// an execution the desktop cannot run, and the page's substitute commit.
TEST_F(DesktopWindow, AFailedExecutionIsCommittedAsAHumanStop) {
  const json profile = profile_metadata();
  saved_record(*session_, record_input("candidate_profile", "Ada Lovelace", "verified", "/home/ada/cv.pdf", profile));
  saved_record(
      *session_,
      record_input("connector", "Managed browser", "connected", "http://127.0.0.1:9222", {{"connectorType", "browser"}})
  );
  const json target = saved_record(
      *session_, record_input(
                     "application_target", "Acme", "prepared", "https://jobs.acme.example/platform-1",
                     {{"qualificationPolicyVersion", 5}}
                 )
  );
  reload_page();
  ASSERT_TRUE(open_view(*session_, "campaigns", "#target-review"));
  const std::string card = "#target-review [data-record-id=\"" + target["id"].get<std::string>() + "\"]";
  ASSERT_TRUE(eventually(
      [&] {
        return session_->execute(
                   "const b = Array.from(document.querySelectorAll('" + card +
                   " button')).find((b) => b.textContent === 'Review & submit');"
                   "if (!b) return false; b.click(); return true;"
               ) == true;
      },
      kLimit
  ));
  ASSERT_TRUE(eventually(
      [&] {
        return session_->execute(
                   "const d = document.getElementById('confirm-dialog');"
                   "if (!d.open) return false; document.getElementById('confirm-accept').click();"
                   "return true;"
               ) == true;
      },
      kLimit
  ));
  json attempt;
  ASSERT_TRUE(eventually(
      [&] {
        const json listed = session_->invoke("list_records", {{"kind", "application_attempt"}});
        if (!listed.contains("ok") || listed["ok"].empty()) return false;
        attempt = listed["ok"][0];
        return true;
      },
      kLimit
  ));
  EXPECT_EQ(attempt["status"], "needs_human");
  EXPECT_TRUE(attempt["notes"].get<std::string>().starts_with("execution worker stopped: ")) << attempt.dump();
  const json targets = session_->invoke("list_records", {{"kind", "application_target"}});
  ASSERT_EQ(targets["ok"].size(), 1u);
  EXPECT_EQ(targets["ok"][0]["status"], "needs_human");
  EXPECT_EQ(targets["ok"][0]["metadata"]["approvalMode"], "single");
}

// Exact roles pasted into the Research batches view, one of them twice; then
// the Pipeline's targets a page at a time.
TEST_F(DesktopWindow, ExactRolesAreImportedOnceAndThePipelinePages) {
  reload_page();
  ASSERT_TRUE(open_view(*session_, "campaigns", "#exact-roles-form textarea"));
  session_->execute(
      "const t = document.querySelector('#exact-roles-form textarea');"
      "t.value = 'Acme | Platform Engineer | https://jobs.lever.co/acme/0a1b-2c3d | Remote\\n'"
      " + 'Beta | SRE | https://boards.greenhouse.io/beta/jobs/4012345 | Pune\\n'"
      " + 'ACME | Platform engineer | https://jobs.lever.co/acme/0a1b-2c3d/apply | Remote';"
      "document.querySelector('#exact-roles-form button[type=submit]').click(); return null;"
  );
  EXPECT_TRUE(eventually(
      [&] {
        return session_->execute("return document.querySelectorAll('#target-review [data-target-card]').length;") == 2;
      },
      kLimit
  ));
  const json listed = session_->invoke("list_records", {{"kind", "application_target"}});
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  EXPECT_EQ(listed["ok"].size(), 2u);

  for (int i = 0; i < 25; ++i)
    saved_record(
        *session_, record_input(
                       "application_target", "Company " + std::to_string(i), "discovered",
                       "https://jobs.example.com/" + std::to_string(i), json::object()
                   )
    );
  reload_page();
  ASSERT_TRUE(open_view(*session_, "apply", ".selection-bar"));
  const std::string label =
      "const p = document.querySelector('nav[aria-label=\"Application pages\"]');"
      "return p && !p.hidden ? p.querySelector('span').textContent : '';";
  ASSERT_TRUE(eventually([&] { return session_->execute(label) == "Showing 1\u201325 of 27"; }, kLimit))
      << session_->execute(label);
  session_->execute(
      "Array.from(document.querySelectorAll('nav[aria-label=\"Application pages\"] button'))"
      ".find((b) => b.textContent === 'Next').click(); return null;"
  );
  EXPECT_TRUE(eventually([&] { return session_->execute(label) == "Showing 26\u201327 of 27"; }, kLimit))
      << session_->execute(label);
}

// The hub's practice lab in the real web view: one goal and four weekly
// checkpoints, stored by the desktop and shown again after a reload.
TEST_F(DesktopWindow, AThirtyDayPlanFromTheHubSurvivesAReload) {
  ASSERT_TRUE(page_shows("document.getElementById('boot') === null"));
  session_->execute(
      "document.querySelector('.product-tab[data-product=\"view\"]').click();"
      "const skill = document.querySelector('.practice-lab select');"
      "skill.value = 'Distributed systems'; skill.dispatchEvent(new Event('change'));"
      "Array.from(document.querySelectorAll('.practice-lab button'))"
      ".find((b) => b.textContent === 'Create 30-day plan').click(); return null;"
  );
  ASSERT_TRUE(
      page_shows("Array.from(document.querySelectorAll('#toasts .toast'))"
                 ".some((t) => t.textContent === '30-day Distributed systems path created')")
  );
  reload_page();
  const json goals = session_->invoke("list_records", {{"kind", "goal"}});
  ASSERT_TRUE(goals.contains("ok")) << goals.dump();
  ASSERT_EQ(goals["ok"].size(), 1u);
  EXPECT_EQ(goals["ok"][0]["title"], "Master Distributed systems in 30 days");
  EXPECT_EQ(goals["ok"][0]["metadata"]["durationDays"], 30);
  const json weeks = session_->invoke("list_records", {{"kind", "assessment"}});
  ASSERT_TRUE(weeks.contains("ok")) << weeks.dump();
  EXPECT_EQ(weeks["ok"].size(), 4u);
  // The page reads them back: four checkpoints in the assessments, the goal among the goals.
  session_->execute("document.querySelector('.product-tab[data-product=\"assess\"]').click(); return null;");
  EXPECT_TRUE(page_shows("document.querySelectorAll('.assessment-card').length === 4"));
  session_->execute(
      "document.querySelector('.product-tab[data-product=\"view\"]').click();"
      "document.querySelector('#sidebar-nav [data-view=\"goals\"]').click(); return null;"
  );
  EXPECT_TRUE(
      page_shows("Array.from(document.querySelectorAll('.record-title'))"
                 ".some((t) => t.textContent === 'Master Distributed systems in 30 days')")
  );
}

// Reports in the real web view over applications the desktop stored.
TEST_F(DesktopWindow, ReportsShowSeededApplications) {
  const std::vector<std::pair<std::string, std::string>> applications = {
      {"ML Engineer", "interviewing"},
      {"Backend developer", "rejected"},
      {"Site reliability", "submitted"},
      {"Backend developer", "offer"}};
  for (const auto& [role, status] : applications) {
    const json input = {
        {"kind", "application"}, {"title", "Acme"}, {"subtitle", role},           {"status", status}, {"reference", ""},
        {"tags", json::array()}, {"notes", ""},     {"metadata", json::object()}, {"enabled", true}};
    ASSERT_TRUE(session_->invoke("save_record", {{"input", input}}).contains("ok"));
  }
  reload_page();
  session_->execute(
      "document.querySelector('.product-tab[data-product=\"career\"]').click();"
      "document.querySelector('#sidebar-nav [data-view=\"reports\"]').click(); return null;"
  );
  const std::string metrics =
      "Array.from(document.querySelectorAll('.report-output .metric-value')).map((m) => m.textContent).join('|')";
  EXPECT_TRUE(page_shows(metrics + " === '4|67%|50%|0'")) << session_->execute("return " + metrics + ";");
  EXPECT_EQ(
      session_->execute("return Array.from(document.querySelectorAll('.bar-row')).map((r) => "
                        "r.querySelector('.bar-label').textContent + ':' + r.querySelector('.bar').style.width)"
                        ".join('|');"),
      "Backend engineering:50%|Platform / SRE:25%|Applied AI / ML:25%"
  );
  // A filter redraws at once.
  session_->execute(
      "const box = document.querySelector('.filter-group input[value=\"offer\"]');"
      "box.checked = true; box.dispatchEvent(new Event('change', { bubbles: true })); return null;"
  );
  EXPECT_TRUE(page_shows(metrics + " === '1|100%|100%|0'")) << session_->execute("return " + metrics + ";");
}

// The live room in the real window: the page's posts cross from its own
// origin to the real bridge, and the bridge's events come back as bubbles.
TEST_F(DesktopWindow, TheLiveRoomTalksToTheRealBridge) {
  ASSERT_TRUE(
      eventually([&] { return session_->execute("return document.getElementById('boot') === null;") == true; }, kLimit)
  );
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
        return session_->execute(
                   "return Array.from(document.querySelectorAll('#schedule-list .interview-row "
                   ".record-title')).some((n) => n.textContent === 'Window loop');"
               ) == true;
      },
      kLimit
  )) << session_->execute("return document.getElementById('interview-error').textContent;");
  session_->execute(
      "Array.from(document.querySelectorAll('#schedule-list .interview-row button'))"
      ".find((b) => b.textContent === 'Open room').click(); return null;"
  );
  EXPECT_EQ(session_->execute("return document.getElementById('live-title').textContent;"), "Window loop");
  EXPECT_EQ(session_->execute("return document.getElementById('session-title').value;"), "Acme — SRE");

  session_->execute(
      "document.querySelector('#permission-toggles input[data-permission=\"browser_read\"]').click();"
      "return null;"
  );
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
  EXPECT_EQ(
      session_->execute("return document.querySelector('#permission-toggles "
                        "input[data-permission=\"browser_read\"]').checked;"),
      true
  );

  auto posted = bridge.Post(
      "/api/v1/events",
      R"({"type":"transcript","session_id":"default","speaker":"interviewer","text":"From the bridge"})",
      "application/json"
  );
  ASSERT_TRUE(posted && posted->status == 200);
  EXPECT_TRUE(eventually(
      [&] {
        return session_->execute(
                   "return Array.from(document.querySelectorAll('#transcript .bubble.interviewer "
                   ".bubble-text')).some((n) => n.textContent === 'From the bridge');"
               ) == true;
      },
      kLimit
  ));

  session_->execute(
      "document.querySelector('.nav-item[data-view=\"private\"]').click();"
      "document.getElementById('private-toggle').click(); return null;"
  );
  EXPECT_TRUE(eventually(
      [&] {
        return session_->execute("return document.getElementById('private-message').textContent;") ==
               "Capture protection is not available on Linux; Private View cannot be turned on";
      },
      kLimit
  ));
  EXPECT_EQ(session_->execute("return document.getElementById('private-state').textContent;"), "Off");
  EXPECT_EQ(session_->execute("return document.getElementById('private-protection').checked;"), false);
}

// `count` targets stored through the page's command function, each with a
// description long enough that their list is a large answer, and a title
// outside ASCII (the page counts a string's length in UTF-16 units); the
// stored records as save_record answered them (each one a small answer).
json seeded_targets(WebDriverSession& session, int count) {
  const json saved = session.execute_async(
      "(async () => { const out = []; for (let n = 0; n < " + std::to_string(count) +
      "; n++) out.push(await window.__TOVRIN__.invoke('save_record', { input: {"
      " kind: 'application_target', title: 'Caf\\u00e9 \\ud83d\\ude42 ' + n, subtitle: 'Platform Engineer',"
      " status: 'discovered', reference: 'https://jobs.example.com/' + n, tags: [], notes: '', enabled: true,"
      " metadata: { description: 'Builds and runs the platform. '.repeat(20) + n } } }));"
      " return out; })().then((out) => done(out), (e) => done({ error: String(e) }));"
  );
  EXPECT_TRUE(saved.is_array()) << saved.dump();
  return saved;
}

json by_id(json records) {
  std::sort(records.begin(), records.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });
  return records;
}

// A large list, and the same list after each kind of change, equal the
// records as the small answers of save_record gave them.
TEST_F(DesktopWindow, ALargeListAndEachChangeToItArriveWhole) {
  json expected = seeded_targets(*session_, 120);
  ASSERT_EQ(expected.size(), 120u);
  ASSERT_GE(expected.dump().size(), 64u * 1024) << "the list would not be a large answer";
  auto listed = [&] {
    const json answer = session_->invoke("list_records", {{"kind", "application_target"}});
    EXPECT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 500);
    return by_id(answer.value("ok", json::array()));
  };
  ASSERT_EQ(listed(), by_id(expected));

  auto edit = [&](std::size_t index, const std::string& notes) {
    json input = expected[index];
    input["notes"] = notes;
    expected[index] = saved_record(*session_, input);
  };
  const struct {
    const char* change;
    std::function<void()> make;
  } changes[] = {
      {"a record in the middle saved (it moves to the front)", [&] { edit(60, "moved \u00e9"); }},
      {"the first record saved again", [&] { edit(60, "again \U0001F642"); }},
      {"the last record saved", [&] { edit(0, "oldest"); }},
      {"a record archived",
       [&] {
         ASSERT_TRUE(session_->invoke("archive_record", {{"id", expected[30]["id"]}}).contains("ok"));
         expected.erase(expected.begin() + 30);
       }},
      {"a record added",
       [&] {
         expected.push_back(saved_record(
             *session_,
             record_input("application_target", "Newcomer", "discovered", "https://n.example", json::object())
         ));
       }},
      {"nothing changed", [] {}},
  };
  for (const auto& change : changes) {
    change.make();
    EXPECT_EQ(listed(), by_id(expected)) << change.change;
  }
  // Each caller gets objects of its own, even when the answer did not cross.
  const json untouched = session_->execute_async(
      "const i = window.__TOVRIN__.invoke; const args = { kind: 'application_target' };"
      "i('list_records', args).then((first) => { first[0].title = 'changed'; first.length = 1;"
      " return i('list_records', args); }).then((second) => done([second.length, second[0].title]));"
  );
  EXPECT_EQ(untouched[0], expected.size());
  EXPECT_NE(untouched[1], "changed");
}

// The page reads every list again after each change, and a list whose answer
// did not change does not cross again: what the page holds after any change
// must equal what a fresh page load reads.
TEST_F(DesktopWindow, ThePagesStateAfterAChangeEqualsAFreshLoads) {
  // The reads of the page's workspace load, as the page makes them.
  const std::string read_workspace =
      "const kinds = ['application', 'candidate_profile', 'application_batch', 'application_campaign_run',"
      " 'application_target', 'application_attempt', 'application_receipt', 'application_outbox', 'assessment',"
      " 'document', 'connector', 'automation', 'goal'];"
      "const i = window.__TOVRIN__.invoke;"
      "Promise.all([i('list_interviews', {}), i('list_notifications', {}),"
      " Promise.all(kinds.map((kind) => i('list_records', { kind }))), i('list_activity', { limit: 200 }),"
      " i('get_settings', {})]).then(([interviews, notifications, lists, activity, settings]) => done({"
      " interviews, notifications, records: Object.fromEntries(kinds.map((k, n) => [k, lists[n]])), activity,"
      " settings }), (e) => done({ error: String(e) }));";
  json targets = seeded_targets(*session_, 120);
  ASSERT_EQ(targets.size(), 120u);
  const json goal = record_input("goal", "Ship the portfolio", "active", "", json::object());

  const struct {
    const char* change;
    std::function<void()> make;
  } steps[] = {
      {"a goal saved", [&] { saved_record(*session_, goal); }},
      {"a target's status changed",
       [&] {
         json input = targets[3];
         input["status"] = "prepared";
         saved_record(*session_, input);
       }},
      {"a target archived",
       [&] {
         ASSERT_TRUE(session_->invoke("archive_record", {{"id", targets[7]["id"]}}).contains("ok"));
       }},
      {"roles imported in the page",
       [&] {
         ASSERT_TRUE(open_view(*session_, "campaigns", "#exact-roles-form textarea"));
         session_->execute(
             "document.querySelector('#exact-roles-form textarea').value ="
             " 'Acme | Platform Engineer | https://jobs.lever.co/acme/0a1b-2c3d | Remote';"
             "document.querySelector('#exact-roles-form button[type=submit]').click(); return null;"
         );
         ASSERT_TRUE(eventually(
             [&] {
               const json listed = session_->invoke("list_records", {{"kind", "application_target"}});
               return listed.contains("ok") && listed["ok"].size() == 120u;
             },
             kLimit
         ));
       }},
  };
  reload_page();
  for (const auto& step : steps) {
    const json before = session_->execute_async(read_workspace);
    ASSERT_FALSE(before.contains("error")) << before.dump();
    step.make();
    const json after = session_->execute_async(read_workspace);
    reload_page();
    const json fresh = session_->execute_async(read_workspace);
    EXPECT_EQ(after, fresh) << step.change;
    EXPECT_NE(after, before) << step.change;
  }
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
      kLimit
  ));
  const std::string told = session_->execute("return document.getElementById('boot-detail').textContent;");
  EXPECT_TRUE(told.starts_with("Tovrin could not open the encrypted workspace: No keyring answers on this computer"))
      << told;
  EXPECT_NE(told.find("(GNOME Keyring or KWallet)"), std::string::npos) << told;
  EXPECT_NE(read_text(home_->log_file()).find("[tovrin::setup][WARN] No keyring answers"), std::string::npos);

  // A save is refused out loud, and nothing is kept that a later run could
  // not open.
  const json input = {{"kind", "goal"},  {"title", "Ship"},       {"subtitle", ""},     {"status", "active"},
                      {"reference", ""}, {"tags", json::array()}, {"notes", "private"}, {"metadata", json::object()},
                      {"enabled", true}};
  const json saved = session_->invoke("save_record", {{"input", input}});
  ASSERT_TRUE(saved.contains("error")) << saved.dump();
  EXPECT_TRUE(saved["error"].get<std::string>().starts_with("secure-store initialization failed: ")) << saved.dump();
  EXPECT_EQ(session_->invoke("list_records", {{"kind", "goal"}}), json({{"ok", json::array()}}));
}

// The log file as a FIFO nobody reads: set-up's first step, opening the log,
// waits until the test lets it on by opening the other end, and its lines are
// then drained here.
class HeldLog {
 public:
  explicit HeldLog(const fs::path& path) : path_(path) {
    fs::create_directories(path.parent_path());
    fs::permissions(path.parent_path().parent_path(), fs::perms::owner_all);
    fs::permissions(path.parent_path(), fs::perms::owner_all);
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + path.string());
  }
  ~HeldLog() {
    stop_ = true;
    if (draining_.joinable()) draining_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  // Opened for reading and writing, the FIFO never reports an end, so the
  // desktop can write to it until the test is over.
  void release() {
    if (fd_ >= 0) return;
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path_.string());
    draining_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) continue;
        std::lock_guard lock(mutex_);
        text_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }

  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  fs::path path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread draining_;
  std::mutex mutex_;
  std::string text_;
};

// The page loads while set-up is held at its first step.
class DesktopWhoseSetUpIsHeld : public DesktopWindow {
 protected:
  void SetUp() override {
    browser_ = std::make_unique<FakeDebuggingEndpoint>();
    home_ = std::make_unique<DesktopHome>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    log_ = std::make_unique<HeldLog>(home_->log_file());
    start_session();
  }
  // Set-up is let on before the window closes: the exit waits for set-up.
  void TearDown() override {
    log_->release();
    session_.reset();
    log_.reset();
  }
  std::unique_ptr<HeldLog> log_;
};

TEST_F(DesktopWhoseSetUpIsHeld, ACallMadeBeforeSetUpEndsIsAnsweredOnceItHas) {
  // Nothing is set up yet: a call let through now would be told "state not
  // managed", and none is answered while set-up is held.
  session_->execute(
      "window.__early = null; window.__TOVRIN__.invoke('list_records', { kind: 'goal' })"
      ".then((v) => { window.__early = { ok: v }; }, (e) => { window.__early = { error: String(e) }; });"
      "return null;"
  );
  EXPECT_EQ(session_->execute("return window.__early;"), json(nullptr));
  log_->release();
  ASSERT_TRUE(page_shows("window.__early !== null"));
  EXPECT_EQ(session_->execute("return window.__early;"), json({{"ok", json::array()}}));
  // The page's own first calls were held the same way, and its boot ends.
  EXPECT_TRUE(page_shows("document.getElementById('boot') === null"));
  EXPECT_TRUE(eventually(
      [&] { return log_->text().find("[tovrin::setup][INFO] set-up finished") != std::string::npos; }, kLimit
  )) << log_->text();
}

class DesktopStartingItsBrowser : public DesktopWindow {
 protected:
  bool foreign_browser() const override { return false; }

  // The browser listens where it chose (it is started on port 0) and says so
  // in its profile's DevToolsActivePort file: the port is its first line.
  std::optional<int> browser_port() const {
    std::ifstream file(home_->data_dir() / "managed-browser-profile" / "DevToolsActivePort");
    int port = 0;
    if (!(file >> port) || port <= 0 || port > 65535) return std::nullopt;
    return port;
  }
  bool browser_answers() const {
    const auto port = browser_port();
    return port && http_answers(*port, "/json/version");
  }
};

// The page is up before the browser: a call that reads the browser waits
// for its start instead of finding nothing on the debugging port.
TEST_F(DesktopStartingItsBrowser, ACallForTheBrowserWaitsForItsStartAndExitStopsIt) {
  const json tested = session_->invoke(
      "test_connector", {{"id", "browser-connector"},
                         {"connectorType", "browser"},
                         {"method", "browser"},
                         {"reference", std::string(identity::kManagedBrowserEndpoint)}}
  );
  ASSERT_TRUE(tested.contains("ok")) << tested.dump();
  EXPECT_EQ(tested["ok"]["healthy"], true) << tested.dump();
  const auto port = browser_port();
  ASSERT_TRUE(port);
  EXPECT_TRUE(tested["ok"]["detail"].get<std::string>().ends_with(
      "debugging session is reachable at 127.0.0.1:" + std::to_string(*port)
  )) << tested.dump();
  ASSERT_TRUE(http_answers(*port, "/json/version"));
  close_and_wait();
  EXPECT_FALSE(http_answers(*port, "/json/version"));
}

// The browser that set-up starts opens its window last; Tovrin's window is
// brought back above it once set-up has finished.
TEST_F(DesktopStartingItsBrowser, TheWindowIsAboveTheBrowsersOnceSetUpHasFinished) {
  const auto tovrin_on_top = [&] {
    const auto stacked = stacked_windows(display_->name());
    const auto is_browser = [](const StackedWindow& w) { return w.window_class == "Chromium"; };
    const auto tovrin =
        std::find_if(stacked.rbegin(), stacked.rend(), [](const StackedWindow& w) { return w.title == "Tovrin"; });
    const auto browser = std::find_if(stacked.rbegin(), stacked.rend(), is_browser);
    // Reverse iterators: the nearer the front of the stack, the smaller.
    return tovrin != stacked.rend() && browser != stacked.rend() && tovrin < browser;
  };
  // The browser's start is what set-up ends with.
  ASSERT_TRUE(eventually([&] { return browser_answers(); }, kLimit));
  EXPECT_TRUE(eventually(tovrin_on_top, kLimit));
  // Its first page stays the blank one: no other page is opened for it.
  const auto first_page_blank = [port = *browser_port()] {
    httplib::Client client(std::string(identity::kLoopbackHost), port);
    const auto listed = client.Get("/json/list");
    return listed && listed->status == 200 && listed->body.find("\"about:blank\"") != std::string::npos;
  };
  EXPECT_TRUE(eventually(first_page_blank, kLimit));
  close_and_wait();
}

TEST(DesktopSignals, TerminateRunsTheSameExitAsClosingTheWindow) {
  VirtualDisplay display;
  DesktopHome home("signal");
  FakeDebuggingEndpoint browser;
  const std::string log = (home.root / "desktop.log").string();
  Child desktop({desktop_binary()}, {.environment = home.environment(display.name()), .log = log});
  ASSERT_TRUE(eventually([] { return http_answers(identity::kBridgePort, "/api/v1/health"); }, kLimit))
      << read_text(log);
  ASSERT_EQ(::kill(desktop.pid(), SIGTERM), 0);
  const auto status = desktop.wait_for(kLimit);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->shell_status(), 0) << read_text(log);
  EXPECT_TRUE(eventually([] { return !http_answers(identity::kBridgePort, "/api/v1/health"); }, kLimit));
  EXPECT_NE(read_text(home.log_file()).find("[tovrin::exit][INFO]"), std::string::npos);
}

// A browser that cannot be had is said, and the window stays: the rest of
// the workspace works without it, and a later browser step tries again.
TEST(DesktopSetUp, StaysOpenAndSaysSoWhenNoBrowserIsInstalled) {
  VirtualDisplay display;
  DesktopHome home("setup-no-browser");
  const std::string log = (home.root / "desktop.log").string();
  // Hide Debian's Chromium from this process alone (a private mount
  // namespace), so nothing is installed and nothing answers.
  Child desktop(
      {"unshare", "--mount", "sh", "-c", "mount --bind /dev/null /usr/bin/chromium && exec \"$0\"", desktop_binary()},
      {.environment = home.environment(display.name()), .log = log}
  );
  ASSERT_TRUE(eventually(
      [&] {
        return read_text(log).find("Tovrin's managed browser is unavailable: Tovrin's managed browser is not installed"
               ) != std::string::npos;
      },
      kLimit
  )) << read_text(log);
  EXPECT_TRUE(desktop.running());
  EXPECT_TRUE(http_answers(identity::kBridgePort, "/api/v1/health"));
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "tovrin.sqlite3"));
  ASSERT_EQ(::kill(desktop.pid(), SIGTERM), 0);
  const auto status = desktop.wait_for(kLimit);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->shell_status(), 0) << read_text(log);
  EXPECT_TRUE(eventually([] { return !http_answers(identity::kBridgePort, "/api/v1/health"); }, kLimit));
}

// Whatever holds the usual debugging port was not started by this desktop:
// it is asked nothing, and the desktop starts its own browser elsewhere.
TEST(DesktopSetUp, LeavesWhateverHoldsTheUsualDebuggingPortAlone) {
  VirtualDisplay display;
  DesktopHome home("setup-port-taken");
  httplib::Server squatter;
  std::atomic<int> asked = 0;
  squatter.set_pre_routing_handler([&](const httplib::Request&, httplib::Response&) {
    ++asked;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  ASSERT_TRUE(squatter.bind_to_port(std::string(identity::kLoopbackHost), identity::kManagedBrowserPort));
  std::thread serving([&] { squatter.listen_after_bind(); });
  const std::string log = (home.root / "desktop.log").string();
  Child desktop({desktop_binary()}, {.environment = home.environment(display.name()), .log = log});
  const auto own_browser_answers = [&] {
    std::ifstream file(home.data_dir() / "managed-browser-profile" / "DevToolsActivePort");
    int port = 0;
    return file >> port && port > 0 && port != identity::kManagedBrowserPort && http_answers(port, "/json/version");
  };
  EXPECT_TRUE(eventually(own_browser_answers, kLimit)) << read_text(log);
  ASSERT_EQ(::kill(desktop.pid(), SIGTERM), 0);
  const auto status = desktop.wait_for(kLimit);
  squatter.stop();
  serving.join();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->shell_status(), 0) << read_text(log);
  EXPECT_EQ(asked.load(), 0);
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "tovrin.sqlite3"));
}

}  // namespace
}  // namespace tovrin::testing
