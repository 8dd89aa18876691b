#include "runtime/runtime_config.h"

#include <algorithm>

#include "common/loopback_url.h"
#include "runtime/limits.h"

namespace tovrin::runtime {
namespace {

constexpr std::size_t kMaxDeviceName = 256;
constexpr std::size_t kMaxSessionId = 128;

bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

bool valid_session_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxSessionId) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

Result<RuntimeConfig> checked(Result<RuntimeConfig> decoded) {
  if (!decoded) return fail("Invalid runtime configuration: " + decoded.error());
  TRY(check_runtime_config(*decoded));
  return decoded;
}

}  // namespace

const json::StructSpec<RuntimeConfig>& json_struct(json::Tag<RuntimeConfig>) {
  using T = RuntimeConfig;
  static const json::StructSpec<T> spec(
      "RuntimeConfig",
      {
          json::field<&T::capture>("capture"),
          json::field<&T::reasoner>("reasoner"),
          json::field<&T::session_id>("sessionId", json::Presence::defaulted),
          json::field<&T::model>("model", json::Presence::optional),
          json::field<&T::base_url>("baseUrl", json::Presence::optional),
          json::field<&T::whisper_model>("whisperModel"),
          json::field<&T::browser_control>("browserControl"),
          json::field<&T::cdp_url>("cdpUrl"),
          json::field<&T::microphone_device>("microphoneDevice"),
          json::field<&T::system_device>("systemDevice"),
      }
  );
  return spec;
}

Status check_runtime_config(const RuntimeConfig& c) {
  if (!one_of(c.capture, {"none", "macos", "ffmpeg"})) return fail("Unsupported capture adapter");
  if (c.microphone_device.size() > kMaxDeviceName || c.system_device.size() > kMaxDeviceName)
    return fail("Capture device name is too long");
  if (!one_of(c.reasoner, {"none", "codex", "claude", "openai"})) return fail("Unsupported reasoner connector");
  if (c.whisper_model.size() > kMaxWhisperModelBytes || (c.model && c.model->size() > kMaxReasonerModelBytes))
    return fail("Model name is too long");
  if (!valid_session_id(c.session_id)) return fail("Runtime session identifier is invalid");
  if (c.reasoner == "openai") {
    if (!c.base_url || !(c.base_url->starts_with("http://") || c.base_url->starts_with("https://")))
      return fail("OpenAI-compatible mode requires an http(s) base URL");
    if (c.base_url->starts_with("http://") && !is_loopback_http_url(*c.base_url))
      return fail("API endpoint must use HTTPS or loopback HTTP");
    if (!c.model || c.model->empty()) return fail("OpenAI-compatible mode requires a model");
  }
  if (c.browser_control && !is_loopback_http_url(c.cdp_url))
    return fail("Browser control is restricted to a loopback Chrome CDP endpoint");
  return {};
}

Result<RuntimeConfig> read_runtime_config(const json::Value& config) {
  return checked(json::decode<RuntimeConfig>(config));
}

Result<RuntimeConfig> read_runtime_config_text(std::string_view text) {
  return checked(json::decode_text<RuntimeConfig>(text));
}

}  // namespace tovrin::runtime
