#pragma once
// Drives the real tovrin-desktop under a private Xvfb through WebKitWebDriver.
// Each DesktopHome is a throwaway HOME with its own XDG folders.

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/identity.h"
#include "harness/child.h"

namespace tovrin::testing {

class VirtualDisplay {
 public:
  VirtualDisplay();
  const std::string& name() const { return display_; }

 private:
  std::unique_ptr<Child> xvfb_;
  std::string display_;
};

struct DesktopHome {
  explicit DesktopHome(const std::string& tag);
  ~DesktopHome();
  Environment environment(const std::string& display) const;
  std::filesystem::path root;
  std::filesystem::path data_dir() const { return root / "data/org.tovrin.desktop"; }
  std::filesystem::path log_file() const { return root / "state/org.tovrin.desktop/logs/Tovrin.log"; }
};

std::string desktop_binary();

class WebDriverSession {
 public:
  // Starts WebKitWebDriver and a session running the desktop with
  // --automation; throws on failure (every call has a time limit). A loaded
  // machine can make a start fail that is no fault of the desktop's (its
  // browser not ready within set-up's five seconds, the driver not yet
  // answering), so a failed start is tried afresh, up to three times.
  WebDriverSession(const Environment& env, const std::string& log_path);
  ~WebDriverSession();

  // Runs `body` as an async script: it receives `done` and must call it once.
  nlohmann::json execute_async(const std::string& body);
  nlohmann::json execute(const std::string& body);
  // Looks at the script expression `condition` until it is true (a failed
  // look counts as false: the page may be between documents); false when
  // `limit` passed first.
  bool wait_until(const std::string& condition, std::chrono::seconds limit);
  // Invokes a command; the result is {"ok": value} or {"error": message}.
  nlohmann::json invoke(const std::string& name, const nlohmann::json& args);
  nlohmann::json window_rect();
  void set_window_rect(int width, int height);
  void end();  // deletes the session, which closes the window

 private:
  nlohmann::json request(
      const std::string& method, const std::string& path, const nlohmann::json& body, int timeout_seconds = 60
  );
  void start(const Environment& env, const std::string& log_path);
  // Kills the driver with everything it started (they share its process
  // group) and waits until all of them are gone.
  void stop_driver();
  std::unique_ptr<Child> driver_;
  int port_ = 0;
  std::string session_;
};

}  // namespace tovrin::testing

namespace tovrin::testing {

// A stand-in for a browser already answering on the managed browser's
// debugging endpoint: it answers /json/version, as Chrome does.
class FakeDebuggingEndpoint {
 public:
  explicit FakeDebuggingEndpoint(int port = identity::kManagedBrowserPort);
  ~FakeDebuggingEndpoint();
  int version_requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when something answers HTTP GET `path` on 127.0.0.1:`port`.
bool http_answers(int port, const std::string& path);

}  // namespace tovrin::testing
