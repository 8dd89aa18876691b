#pragma once
// What the page asks of a live-session runtime, and the rules a request must
// pass before anything is stopped or started.

#include <optional>
#include <string>
#include <string_view>

#include "common/json/decode.h"
#include "common/json/value.h"
#include "common/result.h"

namespace tovrin::runtime {

struct RuntimeConfig {
  std::string capture;   // "macos", "ffmpeg" or "none"
  std::string reasoner;  // "codex", "claude", "openai" or "none"
  std::string session_id = "default";
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::string whisper_model;
  bool browser_control = false;
  std::string cdp_url;
  std::string microphone_device;  // "" = the platform's default
  std::string system_device;
};

const json::StructSpec<RuntimeConfig>& json_struct(json::Tag<RuntimeConfig>);

// Decodes and checks a configuration; the first rule broken gives the
// message. From a parsed argument (where a repeated key has already been
// resolved by the parser) or from JSON text (where it is refused).
Result<RuntimeConfig> read_runtime_config(const json::Value& config);
Result<RuntimeConfig> read_runtime_config_text(std::string_view text);

// The rules after decoding, in order.
Status check_runtime_config(const RuntimeConfig& config);

}  // namespace tovrin::runtime
