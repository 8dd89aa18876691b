#include "runtime/live_settings.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/private_files.h"
#include "common/text.h"
#include "records/record_kinds.h"
#include "repository/connector_secrets.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"
#include "runtime/limits.h"

namespace tovrin::runtime {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEngines[] = {"", "none", "codex", "claude", "openai"};

// A save reads the file, changes its part and writes it whole: two at once
// (the engine and an interview's switch) must not lose one another's.
std::mutex& settings_writer() {
  static std::mutex writer;
  return writer;
}

std::string_view without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

// What the file says of itself: an engine is saved once one is named.
void mark_stored(LiveSettings& settings) { settings.stored = !settings.reasoner.empty(); }

Result<LiveSettings> write_settings(const fs::path& data_dir, LiveSettings settings) {
  settings.key_missing.reset();
  mark_stored(settings);
  TRY(create_private_directories(data_dir));
  TRY(write_private_file_atomically(data_dir / kLiveSettingsFile, json::to_text(settings)));
  return settings;
}

std::string connector_type(const records::WorkspaceRecord& record) {
  return json::string_or_empty(record.metadata, "connectorType");
}

bool is_engine_type(std::string_view type) {
  return type == "codex" || type == "claude" || type == "openai" || type == "gemini";
}

}  // namespace

const json::StructSpec<InterviewJobChoice>& json_struct(json::Tag<InterviewJobChoice>) {
  using T = InterviewJobChoice;
  static const json::StructSpec<T> spec(
      "InterviewJobChoice",
      {
          json::field<&T::interview_id>("interviewId"),
          json::field<&T::job_id>("jobId"),
      }
  );
  return spec;
}

const json::StructSpec<LiveSettings>& json_struct(json::Tag<LiveSettings>) {
  using T = LiveSettings;
  static const json::StructSpec<T> spec(
      "LiveSettings",
      {
          json::field<&T::reasoner>("reasoner"),
          json::field<&T::model>("model", json::Presence::optional),
          json::field<&T::base_url>("baseUrl", json::Presence::optional),
          json::field<&T::context_off_interviews>("contextOffInterviews", json::Presence::defaulted),
          json::field<&T::stored>("stored", json::Presence::defaulted),
          json::field<&T::whisper_model>("whisperModel", json::Presence::optional),
          json::field<&T::interview_jobs>("interviewJobs", json::Presence::defaulted),
          json::field<&T::key_missing>("keyMissing", json::Presence::optional),
          json::omitted_when_absent<&T::first_words_seconds>("firstWordsSeconds"),
      }
  );
  return spec;
}

const json::StructSpec<LiveEngineChoice>& json_struct(json::Tag<LiveEngineChoice>) {
  using T = LiveEngineChoice;
  static const json::StructSpec<T> spec(
      "LiveEngineChoice",
      {
          json::field<&T::reasoner>("reasoner"),
          json::field<&T::model>("model", json::Presence::optional),
          json::field<&T::base_url>("baseUrl", json::Presence::optional),
          json::field<&T::whisper_model>("whisperModel", json::Presence::optional),
          json::field<&T::first_words_seconds>("firstWordsSeconds", json::Presence::optional),
      }
  );
  return spec;
}

Status check_live_engine_choice(const LiveEngineChoice& choice) {
  if (std::find(std::begin(kEngines), std::end(kEngines), choice.reasoner) == std::end(kEngines))
    return fail("Unsupported reasoner connector");
  if ((choice.model && choice.model->size() > kMaxReasonerModelBytes) ||
      (choice.whisper_model && choice.whisper_model->size() > kMaxWhisperModelBytes))
    return fail("Model name is too long");
  if (choice.base_url) {
    const std::string& url = *choice.base_url;
    if (url.size() > kMaxLiveBaseUrlBytes)
      return fail("API base URL must be at most " + std::to_string(kMaxLiveBaseUrlBytes) + " bytes");
    if (!url.empty() && !url.starts_with("http://") && !url.starts_with("https://"))
      return fail("OpenAI-compatible mode requires an http(s) base URL");
  }
  if (choice.first_words_seconds &&
      (*choice.first_words_seconds < kMinFirstWordsSeconds || *choice.first_words_seconds > kMaxFirstWordsSeconds))
    return fail(
        "The wait for first words must be from " + std::to_string(kMinFirstWordsSeconds) + " to " +
        std::to_string(kMaxFirstWordsSeconds) + " seconds"
    );
  return {};
}

Status check_interview_id(std::string_view id) {
  const bool valid = !id.empty() && id.size() <= kMaxInterviewIdBytes && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!valid) return fail("Interview identifier is invalid");
  return {};
}

namespace {

// A job posting's record id, under the interview's rule: "" is no job.
Status check_job_id(std::string_view id) {
  if (id.empty()) return {};
  if (!check_interview_id(id)) return fail("Job posting identifier is invalid");
  return {};
}

}  // namespace

LiveSettings read_live_settings(const fs::path& data_dir) {
  const fs::path file = data_dir / kLiveSettingsFile;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxLiveSettingsFileBytes || ec) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  Result<LiveSettings> decoded = json::decode_text<LiveSettings>(bytes.str());
  // A file that no longer reads (edited by hand, cut short) is as none: the
  // form starts from the connectors' defaults and the next save rewrites it.
  if (!decoded) return {};
  LiveSettings settings = std::move(*decoded);
  if (!check_live_engine_choice(
          {settings.reasoner, settings.model, settings.base_url, settings.whisper_model, settings.first_words_seconds}
      ))
    return {};
  std::erase_if(settings.context_off_interviews, [](const std::string& id) { return !check_interview_id(id); });
  if (settings.context_off_interviews.size() > kMaxContextOffInterviews)
    settings.context_off_interviews.erase(
        settings.context_off_interviews.begin(),
        settings.context_off_interviews.end() - static_cast<std::ptrdiff_t>(kMaxContextOffInterviews)
    );
  std::erase_if(settings.interview_jobs, [](const InterviewJobChoice& choice) {
    return !check_interview_id(choice.interview_id) || !check_job_id(choice.job_id);
  });
  if (settings.interview_jobs.size() > kMaxInterviewJobChoices)
    settings.interview_jobs.erase(
        settings.interview_jobs.begin(),
        settings.interview_jobs.end() - static_cast<std::ptrdiff_t>(kMaxInterviewJobChoices)
    );
  settings.key_missing.reset();
  mark_stored(settings);
  return settings;
}

LiveSettings with_connector_defaults(LiveSettings settings, std::span<const records::WorkspaceRecord> connectors) {
  if (settings.stored) return settings;
  const records::WorkspaceRecord* chosen = nullptr;
  for (const records::WorkspaceRecord& r : connectors)
    if (r.enabled && r.status == "connected" && is_engine_type(connector_type(r))) {
      chosen = &r;
      break;
    }
  if (!chosen)
    for (const records::WorkspaceRecord& r : connectors)
      if (r.enabled && is_engine_type(connector_type(r))) {
        chosen = &r;
        break;
      }
  if (!chosen) return settings;
  const std::string type = connector_type(*chosen);
  const std::string model = text::trim_copy(json::string_or_empty(chosen->metadata, "model"));
  settings.reasoner = (type == "gemini") ? "openai" : type;
  if (!model.empty() && model.size() <= kMaxReasonerModelBytes) settings.model = model;
  if (settings.reasoner == "openai") {
    settings.base_url = std::string(without_trailing_slashes(text::trim(chosen->reference)));
    // The career assistant's defaults, so both speak to the same model.
    if (!settings.model) settings.model = type == "gemini" ? "gemini-2.5-flash" : "gpt-4.1-mini";
  }
  return settings;
}

Result<LiveSettings> save_live_engine_choice(const fs::path& data_dir, const LiveEngineChoice& choice) {
  TRY(check_live_engine_choice(choice));
  const std::lock_guard<std::mutex> one_writer(settings_writer());
  LiveSettings settings = read_live_settings(data_dir);
  settings.reasoner = choice.reasoner;
  settings.model = choice.model;
  settings.base_url = choice.base_url;
  if (choice.whisper_model) settings.whisper_model = choice.whisper_model;
  settings.first_words_seconds = choice.first_words_seconds;
  return write_settings(data_dir, std::move(settings));
}

Result<LiveSettings> save_candidate_context_switch(
    const fs::path& data_dir, std::string_view interview_id, bool enabled
) {
  TRY(check_interview_id(interview_id));
  const std::lock_guard<std::mutex> one_writer(settings_writer());
  LiveSettings settings = read_live_settings(data_dir);
  std::vector<std::string>& off = settings.context_off_interviews;
  std::erase(off, interview_id);
  if (!enabled) {
    off.emplace_back(interview_id);
    if (off.size() > kMaxContextOffInterviews) off.erase(off.begin());
  }
  return write_settings(data_dir, std::move(settings));
}

Result<LiveSettings> save_interview_job(
    const fs::path& data_dir, std::string_view interview_id, const std::optional<std::string>& job_id
) {
  TRY(check_interview_id(interview_id));
  if (job_id) TRY(check_job_id(*job_id));
  const std::lock_guard<std::mutex> one_writer(settings_writer());
  LiveSettings settings = read_live_settings(data_dir);
  std::vector<InterviewJobChoice>& jobs = settings.interview_jobs;
  std::erase_if(jobs, [&](const InterviewJobChoice& choice) { return choice.interview_id == interview_id; });
  if (job_id) {
    jobs.push_back({std::string(interview_id), *job_id});
    if (jobs.size() > kMaxInterviewJobChoices) jobs.erase(jobs.begin());
  }
  return write_settings(data_dir, std::move(settings));
}

std::optional<std::string> interview_job(const LiveSettings& settings, std::string_view interview_id) {
  for (const InterviewJobChoice& choice : settings.interview_jobs)
    if (choice.interview_id == interview_id) return choice.job_id;
  return std::nullopt;
}

bool candidate_context_enabled(const LiveSettings& settings, std::string_view interview_id) {
  return std::find(settings.context_off_interviews.begin(), settings.context_off_interviews.end(), interview_id) ==
         settings.context_off_interviews.end();
}

Result<std::string> live_engine_key(repository::Repository& repository, std::string_view base_url) {
  const std::string_view wanted = without_trailing_slashes(text::trim(base_url));
  const auto connectors = TRY(repository::load_records_by_kind(repository, records::record_kind::connector));
  for (const records::WorkspaceRecord& r : connectors) {
    const std::string type = connector_type(r);
    if (!r.enabled || (type != "openai" && type != "gemini")) continue;
    if (without_trailing_slashes(text::trim(r.reference)) != wanted) continue;
    const std::optional<std::string> key = TRY(repository::read_connector_secret(repository.secrets(), r.id));
    if (key && !key->empty()) return *key;
  }
  return fail(
      "The answer engine has no API key for " + std::string(wanted) +
      ". Save the key under AI & data connections, then start again."
  );
}

Result<LiveSettings> with_key_check(repository::Repository& repository, LiveSettings settings) {
  settings.key_missing.reset();
  if (settings.reasoner != "openai" || !settings.base_url || text::is_blank(*settings.base_url)) return settings;
  Result<std::string> key = live_engine_key(repository, *settings.base_url);
  if (!key) settings.key_missing = std::move(key.error());
  return settings;
}

}  // namespace tovrin::runtime
