#include "harness/desktop_session.h"
#include "harness/poll.h"

#include <httplib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

namespace tovrin::testing {

namespace fs = std::filesystem;

VirtualDisplay::VirtualDisplay() {
  // Xvfb writes the display it took to standard output once it is ready.
  ChildOptions options;
  options.log = "/dev/null";
  options.pipe_stdout = true;
  xvfb_ = std::make_unique<Child>(
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1400x1000x24", "-nolisten", "tcp"}, options
  );
  const proc::UniqueFd display = xvfb_->take_stdout();
  std::string number;
  char c;
  while (read(display.get(), &c, 1) == 1 && c != '\n') number += c;
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;
}

DesktopHome::DesktopHome(const std::string& tag) {
  // Short: the single-instance socket lives below it, and Unix socket paths
  // are limited to 107 bytes.
  root = fs::temp_directory_path() / ("tovrin-e2e-" + tag.substr(0, 12) + "-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
}

DesktopHome::~DesktopHome() {
  std::error_code ec;
  fs::remove_all(root, ec);
}

Environment DesktopHome::environment(const std::string& display) const {
  return Environment{
      {"HOME", root.string()},
      {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_STATE_HOME", (root / "state").string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_RUNTIME_DIR", (root / "run").string()},
      {"DISPLAY", display},
      {"ASAN_OPTIONS", "detect_leaks=0"},
      {"NO_AT_BRIDGE", "1"}};
}

std::string desktop_binary() {
  // An installed desktop (tests/package) is named by the test.
  if (const char* installed = std::getenv("TOVRIN_DESKTOP_BINARY"); installed && *installed) return installed;
  return std::string(TOVRIN_BINARY_DIR) + "/bin/tovrin-desktop";
}

namespace {

constexpr int kStartAttempts = 3;
// What the desktop prints when set-up ends it. WebKitWebDriver, still waiting
// for the desktop to connect, would then never answer the session request.
constexpr std::string_view kSetUpFailed = "Failed to setup app";

// The processes of a group that still run, and its zombies; the zombies
// that are ours are reaped on the way. The driver's orphans come to this
// process (a subreaper, see start()): left unreaped, a killed browser's
// process id would stay taken and its profile look locked to the next one.
struct GroupState {
  int running = 0;
  int zombies = 0;
};

GroupState settle_group(pid_t group) {
  GroupState state;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string stat = read_text(it->path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state_code = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state_code, &ppid, &pgrp) != 3 || pgrp != group) continue;
    if (state_code != 'Z' && state_code != 'X') {
      ++state.running;
    } else if (ppid != ::getpid() || ::waitpid(static_cast<pid_t>(std::stol(it->path().filename().string())), nullptr, WNOHANG) <= 0) {
      ++state.zombies;
    }
  }
  return state;
}

}  // namespace

WebDriverSession::WebDriverSession(const Environment& env, const std::string& log_path) {
  std::string failures;
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    try {
      start(env, log_path);
      return;
    } catch (const std::exception& e) {
      failures += "\n  attempt " + std::to_string(attempt) + ": " + e.what();
      session_.clear();
      stop_driver();
    }
  }
  throw std::runtime_error("no WebDriver session (log in " + log_path + "):" + failures);
}

void WebDriverSession::start(const Environment& env, const std::string& log_path) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const std::size_t log_offset = read_text(log_path).size();
  port_ = free_loopback_port();
  driver_ = std::make_unique<Child>(
      std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port_), "--host=127.0.0.1"},
      ChildOptions{.environment = env, .log = log_path}
  );
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (true) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(1);
    if (auto r = client.Get("/status"); r && r->status == 200) break;
    if (!driver_->running()) throw std::runtime_error("WebKitWebDriver ended before it answered");
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("WebKitWebDriver did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const nlohmann::json caps = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions",
           {{"binary", desktop_binary()}, {"args", nlohmann::json::array({"--automation"})}}}}}}}};
  auto pending = std::async(std::launch::async, [this, &caps] { return request("POST", "/session", caps, 120); });
  while (pending.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    const std::string log = read_text(log_path);
    const auto failed = log.find(kSetUpFailed, log_offset);
    if (failed != std::string::npos) {
      stop_driver();  // ends the pending request too
      pending.wait();
      throw std::runtime_error(log.substr(failed, log.find('\n', failed) - failed));
    }
  }
  const auto answer = pending.get();
  session_ = answer.at("value").at("sessionId").get<std::string>();
  // A navigation the shell refuses stays pending in the driver's eyes, and
  // once the page-load limit runs out the driver calls the page hung and
  // drops the session: that limit outlasts any test.
  request("POST", "/session/" + session_ + "/timeouts", {{"script", 60000}, {"pageLoad", 900000}});
}

void WebDriverSession::stop_driver() {
  if (!driver_) return;
  const pid_t group = driver_->pid();
  driver_->kill_now();
  driver_.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (true) {
    const GroupState state = settle_group(group);
    if (state.running == 0 && state.zombies == 0) return;
    if (std::chrono::steady_clock::now() > deadline) {
      if (state.running == 0) return;  // zombies someone else has to reap
      throw std::runtime_error("the driver's processes outlived it");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

WebDriverSession::~WebDriverSession() {
  try {
    end();
  } catch (...) {
  }
}

void WebDriverSession::end() {
  if (session_.empty()) return;
  std::string id = std::move(session_);
  session_.clear();
  request("DELETE", "/session/" + id, nullptr);
}

nlohmann::json WebDriverSession::request(
    const std::string& method, const std::string& path, const nlohmann::json& body, int timeout_seconds
) {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(2);
  client.set_read_timeout(timeout_seconds);
  client.set_write_timeout(timeout_seconds);
  httplib::Result r = method == "POST"     ? client.Post(path, body.is_null() ? "{}" : body.dump(), "application/json")
                      : method == "DELETE" ? client.Delete(path)
                                           : client.Get(path);
  if (!r) throw std::runtime_error("WebDriver " + method + " " + path + " failed: " + httplib::to_string(r.error()));
  auto json = nlohmann::json::parse(r->body, nullptr, false);
  if (r->status != 200) throw std::runtime_error("WebDriver " + method + " " + path + ": " + r->body);
  return json;
}

nlohmann::json WebDriverSession::execute_async(const std::string& body) {
  const std::string script = "const done = arguments[arguments.length - 1];\n" + body;
  return request(
             "POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", nlohmann::json::array()}},
             90
  )
      .at("value");
}

nlohmann::json WebDriverSession::execute(const std::string& body) {
  return request(
             "POST", "/session/" + session_ + "/execute/sync", {{"script", body}, {"args", nlohmann::json::array()}}
  ).at("value");
}

bool WebDriverSession::wait_until(const std::string& condition, std::chrono::seconds limit) {
  // A script that throws (the page is between documents) is looked at again.
  return poll_until(
      [&] {
        try {
          return execute("return " + condition + ";") == true;
        } catch (const std::exception&) {
          return false;
        }
      },
      limit, std::chrono::milliseconds(20)
  );
}

nlohmann::json WebDriverSession::invoke(const std::string& name, const nlohmann::json& args) {
  const std::string script = "window.__TOVRIN__.invoke(" + nlohmann::json(name).dump() + ", " + args.dump() +
                             ").then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: e }));";
  return execute_async(script);
}

nlohmann::json WebDriverSession::window_rect() {
  return request("GET", "/session/" + session_ + "/window/rect", nullptr).at("value");
}

void WebDriverSession::set_window_rect(int width, int height) {
  request("POST", "/session/" + session_ + "/window/rect", {{"width", width}, {"height", height}});
}

}  // namespace tovrin::testing

namespace tovrin::testing {

struct FakeDebuggingEndpoint::Impl {
  httplib::Server server;
  std::thread thread;
  std::atomic<int> version_requests{0};
};

FakeDebuggingEndpoint::FakeDebuggingEndpoint(int port) : impl_(std::make_unique<Impl>()) {
  impl_->server.Get("/json/version", [this](const httplib::Request&, httplib::Response& res) {
    ++impl_->version_requests;
    res.set_content(
        R"({"Browser":"Chrome/140.0.0.0","Protocol-Version":"1.3",)"
        R"("webSocketDebuggerUrl":"ws://127.0.0.1:9222/devtools/browser/fake"})",
        "application/json"
    );
  });
  if (!impl_->server.bind_to_port("127.0.0.1", port)) throw std::runtime_error("debugging port is taken");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

FakeDebuggingEndpoint::~FakeDebuggingEndpoint() {
  impl_->server.stop();
  impl_->thread.join();
}

int FakeDebuggingEndpoint::version_requests() const { return impl_->version_requests; }

bool http_answers(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1);
  client.set_read_timeout(2);
  auto r = client.Get(path);
  return r && r->status == 200;
}

}  // namespace tovrin::testing
