#pragma once
// The live form's settings, kept across restarts: the answer engine, its
// model and API address, the transcription model, the interviews whose
// answers are given no candidate context, and the job posting chosen for an
// interview. One small file in the data directory (0600), written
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

// The job posting chosen for one interview's context; job "" is none at all.
// An interview without a choice takes the job its company and role match.
struct InterviewJobChoice {
  std::string interview_id;  // interviewId
  std::string job_id;        // jobId
};
const json::StructSpec<InterviewJobChoice>& json_struct(json::Tag<InterviewJobChoice>);

struct LiveSettings {
  std::string reasoner{};                             // "codex", "claude", "openai", "none"; "" = not chosen
  std::optional<std::string> model{};                 // model
  std::optional<std::string> base_url{};              // baseUrl
  std::vector<std::string> context_off_interviews{};  // contextOffInterviews
  // The user saved an engine; false: the engine, model and address are the
  // defaults of the AI connector set up (a saved transcription model or
  // context switch alone leaves them so).
  bool stored = false;
  std::optional<std::string> whisper_model{};        // whisperModel: the transcription model
  std::vector<InterviewJobChoice> interview_jobs{};  // interviewJobs
  // Answered, never kept: why a start with this engine would find no API key
  // (live_engine_key's reason), so the form says it before Start does.
  std::optional<std::string> key_missing{};  // keyMissing
  // firstWordsSeconds: how long a local (OpenAI-compatible) engine may take
  // to its first words; none: the reasoner's own default.
  std::optional<int> first_words_seconds{};
};
const json::StructSpec<LiveSettings>& json_struct(json::Tag<LiveSettings>);

// What the page saves of the form; the per-interview switches are their own
// command.
// Reasoner "" leaves the engine to the connectors' defaults. A choice without
// a transcription model keeps the one saved before.
struct LiveEngineChoice {
  std::string reasoner;
  std::optional<std::string> model;
  std::optional<std::string> base_url;         // baseUrl
  std::optional<std::string> whisper_model{};  // whisperModel
  std::optional<int> first_words_seconds{};    // firstWordsSeconds
};
const json::StructSpec<LiveEngineChoice>& json_struct(json::Tag<LiveEngineChoice>);

// The rules a choice must pass: a known engine, a model of at most 128 bytes
// (a transcription model of at most kMaxWhisperModelBytes),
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

// Chooses the job posting of one interview's context: a record id, "" for
// none, or nullopt to go back to the job its company and role match. At most
// kMaxInterviewJobChoices are kept; the oldest choice goes first.
Result<LiveSettings> save_interview_job(
    const std::filesystem::path& data_dir, std::string_view interview_id, const std::optional<std::string>& job_id
);
// The interview's choice as save_interview_job took it; nullopt: none made.
std::optional<std::string> interview_job(const LiveSettings& settings, std::string_view interview_id);

// The key for an OpenAI-compatible engine at `base_url`: the stored secret
// of an enabled OpenAI-compatible or Gemini connector whose own address is
// that one (trailing "/" aside). A key is never sent anywhere but to the
// endpoint it was saved for, so another address finds none. None: a plain
// message saying to save it under AI & data connections.
Result<std::string> live_engine_key(repository::Repository& repository, std::string_view base_url);

// The settings as the form shows them: `key_missing` says why an
// OpenAI-compatible engine at their address would have no key.
Result<LiveSettings> with_key_check(repository::Repository& repository, LiveSettings settings);

}  // namespace tovrin::runtime
