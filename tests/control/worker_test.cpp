// The live control worker as a real program against the real bridge and
// headless Chromium: permissions per session, screenshots, read, type and
// click, and how it ends.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>

#include "sidecars/tovrin/cdp/browser.h"
#include "harness/bridge_fixture.h"
#include "harness/fixture_site.h"
#include "harness/headless_chromium.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/event_client.h"

namespace tovrin::control {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sidecar::Event;
using sidecar::EventInput;
using sidecar::EventType;

constexpr auto kLimit = 90s;

fs::path program() { return fs::path(TOVRIN_BINARY_DIR) / "bin" / "tovrin-control"; }

template <typename T>
T value_or_throw(Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  return std::move(*result);
}

EventInput input_of(EventType type, std::string session, json::Value metadata) {
  EventInput input;
  input.type = type;
  input.session_id = std::move(session);
  input.speaker = sidecar::Speaker::system;
  input.text = "test";
  input.metadata = std::move(metadata);
  input.occurred_at = "2026-01-01T00:00:00+00:00";
  return input;
}

class ControlWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_ = tovrin::testing::Bridge::start();
    client_ = std::make_unique<sidecar::EventClient>(value_or_throw(sidecar::EventClient::create(bridge_url())));
    site_.page("/", R"(<title>Form</title>
      <label>Name <input id=name></label>
      <button id=display type=submit onclick="document.title='clicked'">Display settings</button>
      <button id=open onclick="document.body.dataset.opened='yes'">Open</button>
      <p class=dup>one</p><p class=dup>two</p>)");
    page_ =
        std::make_unique<cdp::Page>(value_or_throw(browser_->new_page(value_or_throw(browser_->contexts()).front())));
    auto loaded = page_->go_to(site_.url("/"), cdp::WaitUntil::domcontentloaded, 30s);
    ASSERT_TRUE(loaded) << loaded.error();
  }

  void TearDown() override {
    if (worker_) worker_->kill_now();
  }

  std::string bridge_url() const { return "http://127.0.0.1:" + std::to_string(bridge_->port()); }

  // Starts the worker and waits for its ready event.
  void start_worker(std::map<std::string, std::string> env = {}) {
    worker_ = std::make_unique<tovrin::testing::Child>(
        program(),
        std::vector<std::string>{
            "--bridge", bridge_url() + "/", "--cdp", "http://" + chromium_.endpoint(), "--screenshots",
            bridge_->shots().string()},
        env, dir_.path()
    );
    ready_ = wait_for([](const Event& e) { return e.input.type == EventType::runner_status; });
  }

  Event post(EventType type, std::string session, json::Value metadata) {
    return value_or_throw(client_->publish(input_of(type, std::move(session), std::move(metadata))));
  }
  void permit(const std::string& session, const std::string& permission, bool enabled = true) {
    post(EventType::permission, session, {{"permission", permission}, {"enabled", enabled}});
  }
  // Posts a request and waits for its answer.
  Event request(const std::string& session, json::Value metadata) {
    const Event posted = post(EventType::action_request, session, std::move(metadata));
    return wait_for([&](const Event& e) {
      return e.input.type == EventType::action_result && e.input.metadata.value("request_event_id", "") == posted.id;
    });
  }

  template <typename Match>
  Event wait_for(Match match) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& event : value_or_throw(client_->events(0)).events) {
        if (match(event)) return event;
      }
      std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("no such event; worker said: " + (worker_ ? worker_->err() : std::string()));
  }

  std::vector<Event> all_events() { return value_or_throw(client_->events(0)).events; }

  tovrin::testing::TempDir dir_{"tovrin-control-worker"};
  std::unique_ptr<tovrin::testing::Bridge> bridge_;
  std::unique_ptr<sidecar::EventClient> client_;
  tovrin::testing::HeadlessChromium chromium_;
  tovrin::testing::FixtureSite site_{"127.0.0.1"};
  std::unique_ptr<cdp::Browser> browser_ = value_or_throw(cdp::Browser::connect(chromium_.endpoint()));
  std::unique_ptr<cdp::Page> page_;
  std::unique_ptr<tovrin::testing::Child> worker_;
  Event ready_;
};

// Ready once, on session "default"; a request posted before the worker
// started is never served, though its session allowed it.
TEST_F(ControlWorkerTest, ReadyAndOlderRequestsAreNeverServed) {
  permit("early", "browser_read");
  const Event old = post(EventType::action_request, "early", {{"action", "read"}});
  start_worker();
  EXPECT_EQ(ready_.input.text, "Control worker ready on Linux");
  EXPECT_EQ(ready_.input.session_id, "default");
  EXPECT_EQ(ready_.input.runner_id.value_or(""), "control-worker");
  EXPECT_GT(ready_.sequence, old.sequence);

  // Permissions posted before the start are gone too: everything starts off.
  const Event refused = request("early", {{"action", "read"}});
  EXPECT_EQ(refused.input.text, "Action denied or failed: browser_read permission is disabled");
  for (const auto& event : all_events()) {
    EXPECT_NE(event.input.metadata.value("request_event_id", ""), old.id);
  }
}

TEST_F(ControlWorkerTest, BrowserActionsFollowEachSessionsPermissions) {
  start_worker();
  permit("A", "browser_read");
  permit("A", "browser_type");
  permit("A", "browser_click");

  struct Row {
    std::string session;
    json::Value metadata;
    std::string text;
  };
  const Row refusals[] = {
      {"B", {{"action", "read"}}, "Action denied or failed: browser_read permission is disabled"},
      {"A",
       {{"action", "type"}, {"target", ".dup"}, {"value", "x"}},
       "Action denied or failed: Selector must match exactly one element; matched 2"},
      {"A", {{"action", "type"}, {"target", "#name"}}, "Action denied or failed: Typing requires a non-empty value"},
      {"A",
       {{"action", "click"}, {"target", "#display"}},
       "Action denied or failed: Sensitive/final click requires browser_submit permission"},
      {"A",
       {{"action", "submit"}, {"target", "#display"}},
       "Action denied or failed: browser_submit permission is disabled"},
      {"A", {{"target", "#open"}}, "Action denied or failed: browser_ permission is disabled"},
  };
  for (const auto& row : refusals) {
    SCOPED_TRACE(row.text);
    const Event answer = request(row.session, row.metadata);
    EXPECT_EQ(answer.input.text, row.text);
    EXPECT_EQ(answer.input.metadata["ok"], false);
    EXPECT_EQ(answer.input.session_id, row.session);
    EXPECT_EQ(answer.input.runner_id.value_or(""), "control-worker");
  }
  EXPECT_EQ(value_or_throw(page_->title()), "Form");

  const Event typed = request("A", {{"action", "type"}, {"target", "#name"}, {"value", "Ad\xC3\xA9"}});
  EXPECT_EQ(typed.input.text, "Browser type completed");
  EXPECT_EQ(typed.input.metadata["characters"], 3);
  EXPECT_EQ(typed.input.metadata["target"], "#name");
  EXPECT_EQ(value_or_throw(page_->evaluate("() => document.getElementById('name').value")), "Ad\xC3\xA9");

  const Event read = request("A", {{"action", "read"}, {"target", "page"}});
  EXPECT_EQ(read.input.text, "Browser read completed");
  EXPECT_EQ(read.input.metadata["ok"], true);
  EXPECT_EQ(read.input.metadata["url"], site_.url("/"));
  EXPECT_EQ(read.input.metadata["title"], "Form");
  EXPECT_NE(read.input.metadata["text"].get<std::string>().find("Display settings"), std::string::npos);

  const Event opened = request("A", {{"action", "click"}, {"target", "#open"}});
  EXPECT_EQ(opened.input.text, "Browser click completed");
  EXPECT_EQ(opened.input.metadata["description"], "open");
  EXPECT_EQ(value_or_throw(page_->evaluate("() => document.body.dataset.opened || ''")), "yes");

  // A submit button is a final click, allowed once browser_submit is on.
  permit("A", "browser_submit");
  const Event clicked = request("A", {{"action", "click"}, {"target", "#display"}});
  EXPECT_EQ(clicked.input.text, "Browser click completed");
  EXPECT_EQ(clicked.input.metadata["description"], "submit display settings");
  EXPECT_EQ(value_or_throw(page_->title()), "clicked");
  const Event unsupported = request("A", {{"action", "submit"}});
  EXPECT_EQ(unsupported.input.text, "Action denied or failed: Unsupported browser action: submit");

  // Switched off again: the last permission event wins.
  permit("A", "browser_read", false);
  EXPECT_EQ(
      request("A", {{"action", "read"}}).input.text, "Action denied or failed: browser_read permission is disabled"
  );
}

TEST_F(ControlWorkerTest, ScreenshotsArePrivateFilesTheBridgeServes) {
  start_worker();
  const Event refused = request("S", {{"action", "screenshot"}});
  EXPECT_EQ(refused.input.text, "Action denied or failed: Screenshot permission is disabled");

  permit("S", "screenshots");
  const Event done = request("S", {{"action", "screenshot"}});
  ASSERT_EQ(done.input.text, "Screenshot captured");
  EXPECT_EQ(done.input.metadata["ok"], true);
  const std::string path = done.input.metadata["path"];
  const fs::path file(path);
  EXPECT_EQ(file.parent_path(), fs::absolute(bridge_->shots()));
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(S-\d{8}T\d{12}Z\.png)"))) << file.filename();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  const Event shot = wait_for([&](const Event& e) { return e.input.type == EventType::screenshot; });
  EXPECT_EQ(shot.input.session_id, "S");
  EXPECT_EQ(shot.input.text, "Screenshot captured");
  EXPECT_EQ(shot.input.metadata["path"], path);
  EXPECT_EQ(shot.input.metadata["request_event_id"], done.input.metadata["request_event_id"]);
  const std::string url = shot.input.metadata["url"];
  EXPECT_EQ(url, "/api/v1/screenshots/" + file.filename().string());
  auto served = tovrin::testing::http(bridge_->port(), "GET", url);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  permit("a/b", "screenshots");
  EXPECT_EQ(
      request("a/b", {{"action", "screenshot"}}).input.text,
      "Action denied or failed: Screenshot session id must be a plain file name"
  );
}

// The bridge gone: the loop ends with the error and status 1.
TEST_F(ControlWorkerTest, StoppedBridgeEndsTheWorker) {
  start_worker();
  bridge_->child().kill_now();
  auto exit = worker_->wait_for(kLimit);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->status, 1);
  EXPECT_FALSE(worker_->err().empty());
  EXPECT_EQ(worker_->out(), "");
}

// An interrupt ends it quietly with status 0; so does the parent guard when
// the owner is gone.
TEST_F(ControlWorkerTest, InterruptAndParentGuardEndItQuietly) {
  start_worker();
  worker_->signal(SIGINT);
  auto interrupted = worker_->wait_for(kLimit);
  ASSERT_TRUE(interrupted);
  EXPECT_TRUE(interrupted->exited);
  EXPECT_EQ(interrupted->status, 0);
  EXPECT_EQ(worker_->err(), "");

  tovrin::testing::Child owner("/bin/sleep", {"600"}, {}, dir_.path());
  start_worker({{"TOVRIN_OWNER_PID", std::to_string(owner.pid())}});
  owner.kill_now();
  auto guarded = worker_->wait_for(kLimit);
  ASSERT_TRUE(guarded);
  EXPECT_TRUE(guarded->exited);
  EXPECT_EQ(guarded->status, 0);
}

}  // namespace
}  // namespace tovrin::control
