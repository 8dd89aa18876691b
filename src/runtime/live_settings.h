#pragma once
// The live form's settings, kept across restarts: the answer engine, its
// model and API address, and the interviews whose answers are given no
// candidate context. One small file in the data directory (0600), written
// whole and atomically; no secret is ever in it: the engine's key stays in
// the secure store and is looked up for each start (live_engine_key).

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/decode.h"
#include "common/result.h"
#include "records/types.h"

namespace tovrin::repository {
class Repository;
}

namespace tovrin::runtime {

inline constexpr std::string_view kLiveSettingsFile = "live-settings.json";

struct LiveSettings {
  std::string reasoner;                             // "codex", "claude", "openai", "none"; "" = not chosen
  std::optional<std::string> model;                 // model
  std::optional<std::string> base_url;              // baseUrl
  std::vector<std::string> context_off_interviews;  // contextOffInterviews
  bool stored = false;                              // the user saved these; false: defaults from the connectors
  // firstWordsSeconds: how long a local (OpenAI-compatible) engine may take
  // to its first words; none: the reasoner's own default.
  std::optional<int> first_words_seconds{};
};
const json::StructSpec<LiveSettings>& json_struct(json::Tag<LiveSettings>);

// What the page saves of the form; the per-interview switches are their own
// command.
struct LiveEngineChoice {
  std::string reasoner;
  std::optional<std::string> model;
  std::optional<std::string> base_url;       // baseUrl
  std::optional<int> first_words_seconds{};  // firstWordsSeconds
};
const json::StructSpec<LiveEngineChoice>& json_struct(json::Tag<LiveEngineChoice>);

// The rules a choice must pass: a known engine, a model of at most 128 bytes,
// a base URL of at most kMaxLiveBaseUrlBytes that is empty or http(s), a
// first-words wait from kMinFirstWordsSeconds to kMaxFirstWordsSeconds. The
// start checks the address again, with the loopback rule.
Status check_live_engine_choice(const LiveEngineChoice& choice);

// The stored settings, or the empty defaults when nothing was saved or the
// file cannot be read (it is rewritten by the next save).
LiveSettings read_live_settings(const std::filesystem::path& data_dir);

// The defaults a first run starts from: the engine of the first connected AI
// connector (else the first enabled one) with its model and, for an API
// connector, its address. Stored settings are answered unchanged.
LiveSettings with_connector_defaults(LiveSettings settings, std::span<const records::WorkspaceRecord> connectors);

Result<LiveSettings> save_live_engine_choice(const std::filesystem::path& data_dir, const LiveEngineChoice& choice);

// Turns the candidate context of one interview on or off. The id: 1 to
// kMaxInterviewIdBytes ASCII letters, digits and "-". At most
// kMaxContextOffInterviews are kept off; the oldest switch goes first.
Result<LiveSettings> save_candidate_context_switch(
    const std::filesystem::path& data_dir, std::string_view interview_id, bool enabled
);
Status check_interview_id(std::string_view interview_id);
bool candidate_context_enabled(const LiveSettings& settings, std::string_view interview_id);

// The key for an OpenAI-compatible engine at `base_url`: the stored secret
// of an enabled OpenAI-compatible or Gemini connector whose own address is
// that one (trailing "/" aside). A key is never sent anywhere but to the
// endpoint it was saved for, so another address finds none. None: a plain
// message saying to save it under AI & data connections.
Result<std::string> live_engine_key(repository::Repository& repository, std::string_view base_url);

}  // namespace tovrin::runtime
