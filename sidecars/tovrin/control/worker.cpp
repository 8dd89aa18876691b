#include "sidecars/tovrin/control/worker.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <thread>

#include "common/private_files.h"
#include "common/proc.h"
#include "common/text.h"
#include "common/time.h"
#include "sidecars/tovrin/application_engine/profile.h"

namespace tovrin::control {
namespace {

using namespace std::chrono_literals;
using sidecar::Event;
using sidecar::EventInput;
using sidecar::EventType;
using sidecar::Speaker;
// A request's metadata member reads as a control's text: a text as itself,
// absent or null as "", any other value as its JSON.
namespace engine = sidecar::application_engine;

constexpr auto kPollPause = 250ms;
constexpr cdp::Millis kScreenshotLimit{10'000};

// The truth of a metadata member as a script reads it: false, null, zero,
// "" and empty containers are false.
bool metadata_truth(const json::Value& metadata, const char* key) {
  if (!metadata.is_object() || !metadata.contains(key)) return false;
  const auto& value = metadata[key];
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_null()) return false;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_number()) return value != 0;
  if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
  return true;
}

std::string platform_name() {
  struct utsname name {};
  if (::uname(&name) != 0) return "unknown";
  return name.sysname;
}

EventInput event_of(EventType type, const std::string& session, std::string message, json::Value metadata) {
  EventInput input;
  input.type = type;
  input.session_id = session;
  input.speaker = Speaker::system;
  input.text = std::move(message);
  input.runner_id = std::string(kWorkerRunnerId);
  input.metadata = std::move(metadata);
  input.occurred_at = time::now_rfc3339();
  return input;
}

}  // namespace

Result<std::string> screenshot_file_name(std::string_view session_id) {
  if (session_id.find('/') != std::string_view::npos || session_id.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("Screenshot session id must be a plain file name"));
  }
  const auto now = std::chrono::system_clock::now();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - seconds).count();
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char stamp[96];
  std::snprintf(
      stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02d%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
      utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(micros)
  );
  return std::string(session_id) + "-" + stamp + ".png";
}

Status TabScreenshotter::capture(const std::filesystem::path& destination) {
  auto page = TRY(controller_.current_page());
  auto png = TRY(page.screenshot(kScreenshotLimit));
  const int fd = open_private_file(destination, O_WRONLY | O_EXCL);
  if (fd < 0) return std::unexpected("Could not create " + destination.string() + ": " + std::strerror(errno));
  if (const int error = proc::write_all(fd, png); error != 0) {
    ::close(fd);
    ::unlink(destination.c_str());
    return std::unexpected("Could not write " + destination.string() + ": " + std::strerror(error));
  }
  if (::close(fd) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(destination.c_str());
    return std::unexpected("Could not write " + destination.string() + ": " + reason);
  }
  return {};
}

ControlWorker::ControlWorker(
    sidecar::EventClient client, Screenshotter& screenshotter, BrowserController& controller,
    std::filesystem::path screenshots
)
    : client_(std::move(client)),
      screenshotter_(screenshotter),
      controller_(controller),
      screenshots_(std::move(screenshots)) {}

bool ControlWorker::permitted(const std::string& session_id, std::string_view permission) const {
  auto session = permissions_.find(session_id);
  if (session == permissions_.end()) return false;
  auto found = session->second.find(permission);
  return found != session->second.end() && found->second;
}

Status ControlWorker::run() {
  // Requests posted before the worker started are never served.
  last_sequence_ = TRY(client_.events(0)).latest_sequence;
  TRY(client_.publish(
      event_of(EventType::runner_status, "default", "Control worker ready on " + platform_name(), json::Value::object())
  ));
  for (;;) {
    auto batch = TRY(client_.events(last_sequence_));
    for (const auto& event : batch.events) {
      last_sequence_ = std::max(last_sequence_, event.sequence);
      TRY(process(event));
    }
    std::this_thread::sleep_for(kPollPause);
  }
}

Status ControlWorker::process(const Event& event) {
  const auto& metadata = event.input.metadata;
  if (event.input.type == EventType::permission) {
    const std::string permission = engine::profile_text(engine::profile_member(metadata, "permission"));
    if (!permission.empty()) permissions_[event.input.session_id][permission] = metadata_truth(metadata, "enabled");
    return {};
  }
  if (event.input.type != EventType::action_request) return {};
  const std::string action = engine::profile_text(engine::profile_member(metadata, "action"));
  if (action == "screenshot") {
    auto done = screenshot(event);
    if (bridge_failure_) return std::unexpected(*bridge_failure_);
    if (!done) return answer(event, false, "Action denied or failed: " + done.error(), json::Value::object());
    return answer(event, true, "Screenshot captured", std::move(*done));
  }
  auto done = browser_action(event, action);
  if (!done) return answer(event, false, "Action denied or failed: " + done.error(), json::Value::object());
  return answer(event, true, "Browser " + action + " completed", std::move(*done));
}

Result<json::Value> ControlWorker::screenshot(const Event& request) {
  const std::string& session = request.input.session_id;
  if (!permitted(session, "screenshots")) return std::unexpected(std::string("Screenshot permission is disabled"));
  TRY(create_private_directories(screenshots_));
  const std::string name = TRY(screenshot_file_name(session));
  const auto path = screenshots_ / name;
  TRY(screenshotter_.capture(path));
  json::Value metadata = json::Value::object();
  metadata["path"] = path.string();
  metadata["url"] = "/api/v1/screenshots/" + name;
  metadata["request_event_id"] = request.id;
  // The bridge's failure is no failure of the action: it ends the worker.
  auto published = client_.publish(event_of(EventType::screenshot, session, "Screenshot captured", metadata));
  if (!published) {
    bridge_failure_ = published.error();
    return std::unexpected(published.error());
  }
  return json::Value::object({{"path", path.string()}});
}

Result<json::Value> ControlWorker::browser_action(const Event& request, const std::string& action) {
  const std::string& session = request.input.session_id;
  const std::string permission = "browser_" + action;
  if (!permitted(session, permission)) return std::unexpected(permission + " permission is disabled");
  const auto& metadata = request.input.metadata;
  const std::string target = engine::profile_text(engine::profile_member(metadata, "target"));
  if (action == "read") return controller_.read(target);
  if (action == "type")
    return controller_.type(target, engine::profile_text(engine::profile_member(metadata, "value")));
  if (action == "click") {
    const bool submit_allowed = permitted(session, "browser_submit");
    return controller_.click(target, [&](std::string_view description) -> Status {
      if (submit_allowed) return {};
      for (auto word : SENSITIVE_WORDS) {
        if (description.find(word) != std::string_view::npos) {
          return std::unexpected(std::string("Sensitive/final click requires browser_submit permission"));
        }
      }
      return {};
    });
  }
  return std::unexpected("Unsupported browser action: " + action);
}

Status ControlWorker::answer(const Event& request, bool ok, std::string message, json::Value extra) {
  json::Value metadata = std::move(extra);
  metadata["request_event_id"] = request.id;
  metadata["ok"] = ok;
  // An event's text has a bounded length; a failure's message may not.
  message = std::string(text::take_code_points(message, sidecar::kMaxEventTextChars));
  TRY(client_.publish(event_of(EventType::action_result, request.input.session_id, std::move(message), metadata)));
  return {};
}

}  // namespace tovrin::control
