#pragma once
// The live control worker: during an interview session it serves the
// permission-gated action requests posted to the event bridge (screenshot,
// read, type, click) with action_result events. Permissions are switched per
// session by the page's "permission" events and start off at every start.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sidecars/tovrin/controller/controller.h"
#include "sidecars/tovrin/event_client.h"
#include "sidecars/tovrin/protocol.h"

namespace tovrin::control {

// Words that make a click final (matched as substrings of the element's
// description, so "display" counts through "pay").
inline constexpr std::array<std::string_view, 13> SENSITIVE_WORDS = {
    "send",    "log in", "login",    "password", "buy",    "purchase", "pay",
    "confirm", "apply",  "transfer", "delete",   "submit", "sign in"};

inline constexpr std::string_view kWorkerRunnerId = "control-worker";

// Writes a PNG of the screen into a new file.
class Screenshotter {
 public:
  virtual ~Screenshotter() = default;
  // `destination` must not exist; it is created 0600.
  virtual Status capture(const std::filesystem::path& destination) = 0;
};

// On Linux the screen the worker may show is the browser it controls: the
// current controllable tab's viewport, through the DevTools connection.
class TabScreenshotter : public Screenshotter {
 public:
  explicit TabScreenshotter(BrowserController& controller) : controller_(controller) {}
  Status capture(const std::filesystem::path& destination) override;

 private:
  BrowserController& controller_;
};

class ControlWorker {
 public:
  // `screenshots` must be absolute.
  ControlWorker(
      sidecar::EventClient client, Screenshotter& screenshotter, BrowserController& controller,
      std::filesystem::path screenshots
  );

  // Serves events until the bridge fails; answers that failure.
  Status run();
  // One event; fails only when the bridge does.
  Status process(const sidecar::Event& event);

  bool permitted(const std::string& session_id, std::string_view permission) const;

 private:
  Result<json::Value> screenshot(const sidecar::Event& request);
  Result<json::Value> browser_action(const sidecar::Event& request, const std::string& action);
  // `extra`: an object whose members go into the result's metadata.
  Status answer(const sidecar::Event& request, bool ok, std::string text, json::Value extra);

  sidecar::EventClient client_;
  Screenshotter& screenshotter_;
  BrowserController& controller_;
  std::filesystem::path screenshots_;
  std::int64_t last_sequence_ = 0;
  std::optional<std::string> bridge_failure_;
  std::map<std::string, std::map<std::string, bool, std::less<>>> permissions_;
};

// "{session}-YYYYMMDDTHHMMSSffffffZ.png" for the current UTC time; fails for
// a session id that is no plain file name.
Result<std::string> screenshot_file_name(std::string_view session_id);

}  // namespace tovrin::control
