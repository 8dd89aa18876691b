#include "desktop/commands/rows.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"
#include "records/record_kinds.h"
#include "runtime/candidate_context.h"
#include "runtime/live_settings.h"
#include "runtime/runtime_launch.h"

namespace tovrin::desktop {
namespace {

// An argument that may be left out: absent, null, a bytes payload or
// arguments that are not an object all read as `absent`, so a call that sent
// none before still means what it meant.
template <class T>
Result<T> optional_arg(const CallArgs& args, std::string_view key, T absent) {
  const json::Value* raw = args.raw();
  if (!args.unreadable() && (!raw || !raw->is_object() || !raw->contains(key) || (*raw)[std::string(key)].is_null()))
    return absent;
  return args.get<T>(key);
}

Result<std::filesystem::path> data_dir(const Services& s) {
  if (!s.runtime_host.data_dir) return fail("state not managed for field `runtime`");
  return s.runtime_host.data_dir();
}

Result<repository::Repository*> live_repository(const std::shared_ptr<repository::Repository>& repository) {
  if (!repository) return fail("state not managed for field `repository`");
  return repository.get();
}

// What a session will be told about the candidate: nothing when the user
// turned it off for this interview.
Result<runtime::CandidateContextPreview> session_context(
    repository::Repository& repository, const Services& s, const std::filesystem::path& data,
    const std::optional<std::string>& interview_id
) {
  bool enabled = true;
  std::optional<std::string> job_choice;
  if (interview_id) {
    TRY(runtime::check_interview_id(*interview_id));
    const runtime::LiveSettings settings = runtime::read_live_settings(data);
    enabled = runtime::candidate_context_enabled(settings, *interview_id);
    job_choice = runtime::interview_job(settings, *interview_id);
  }
  return runtime::load_candidate_context(repository, interview_id, enabled, s.runtime_host.sidecar_dir, job_choice);
}

// The reasoner's inputs from the workspace: the engine's key (an
// OpenAI-compatible engine only) and the candidate context.
Result<runtime::ReasonerInputs> reasoner_inputs(
    const std::shared_ptr<repository::Repository>& shared, const Services& s, const runtime::RuntimeConfig& config,
    const std::optional<std::string>& interview_id
) {
  runtime::ReasonerInputs inputs;
  if (interview_id) inputs.interview_id = *interview_id;
  if (config.reasoner == "none") return inputs;
  repository::Repository* repository = TRY(live_repository(shared));
  if (config.reasoner == "openai") inputs.api_key = TRY(runtime::live_engine_key(*repository, *config.base_url));
  const std::filesystem::path data = TRY(data_dir(s));
  const auto context = TRY(session_context(*repository, s, data, interview_id));
  inputs.candidate_context = context.text;
  if (context.resume_note) inputs.context_notes.push_back(*context.resume_note);
  if (config.reasoner == "openai") inputs.first_words_seconds = runtime::read_live_settings(data).first_words_seconds;
  return inputs;
}

}  // namespace

// The live-session runtime. The three run on workers: a start holds the
// runtime lock through the capture helper's handshake, and a stop or status
// sent meanwhile waits for it.
std::vector<CommandRow> runtime_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(async_row("start_runtime", "Runtime start", [](const CallArgs& args, Services& s) -> Result<Body> {
    json::Value config = TRY(args.get<json::Value>("config"));
    // The interview whose room starts the session: its context, and its switch.
    std::string interview = TRY(optional_arg<std::string>(args, "interviewId", ""));
    std::optional<std::string> interview_id;
    if (!interview.empty()) interview_id = std::move(interview);
    std::shared_ptr<repository::Repository> shared = s.repository;
    return answer_body(
        [&s, shared, config = std::move(config),
         interview_id = std::move(interview_id)]() -> Result<runtime::RuntimeStatus> {
          runtime::RuntimeConfig checked = TRY(runtime::read_runtime_config(config));
          // Gathered before anything is stopped: a missing key leaves the
          // running session as it is.
          const runtime::ReasonerInputs inputs = TRY(reasoner_inputs(shared, s, checked, interview_id));
          return runtime::start_device_runtime(s.runtime_host, s.runtime, checked, inputs);
        }
    );
  }));
  rows.push_back(async_row("stop_runtime", "Runtime stop", [](const CallArgs& args, Services& s) -> Result<Body> {
    const bool delete_recordings = TRY(optional_arg(args, "deleteRecordings", false));
    return answer_body([&s, delete_recordings] {
      return runtime::stop_device_runtime(s.runtime, s.runtime_host.capture_timing, delete_recordings);
    });
  }));
  // The live room's offer when transcription falls behind: the session goes
  // on with a smaller speech model.
  rows.push_back(async_row(
      "switch_speech_model", "Switch speech model",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        std::string model = TRY(args.get<std::string>("model"));
        return answer_body([&s, model = std::move(model)] {
          return runtime::switch_transcriber_model(s.runtime_host, s.runtime, model);
        });
      }
  ));
  rows.push_back(async_row("runtime_status", "Runtime status", [](const CallArgs&, Services& s) -> Result<Body> {
    return answer_body([&s] { return runtime::device_runtime_status(s.runtime); });
  }));
  // The sessions' recordings: what Settings shows, and a deletion the user
  // asked for (all, or older than 7 or 30 days).
  rows.push_back(async_row("recordings_summary", "Recordings", [](const CallArgs&, Services& s) -> Result<Body> {
    return answer_body([&s]() -> Result<runtime::RecordingsSummary> {
      if (!s.runtime_host.data_dir) return fail("state not managed for field `runtime`");
      return runtime::recordings_summary(TRY(s.runtime_host.data_dir()));
    });
  }));
  rows.push_back(async_row(
      "delete_recordings", "Delete recordings",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        const auto days = TRY(args.get<std::uint16_t>("olderThanDays"));
        if (days != 0 && days != 7 && days != 30) return fail("olderThanDays must be 0, 7 or 30");
        return answer_body([&s, days]() -> Result<runtime::RecordingsSummary> {
          std::optional<std::chrono::hours> older_than;
          if (days != 0) older_than = std::chrono::hours(24 * days);
          return runtime::delete_recordings_when_stopped(s.runtime_host, s.runtime, older_than);
        });
      }
  ));
  // The live form's engine, model and address across restarts, defaulted
  // from the AI connector the user set up; and the candidate context a
  // session will use, with its switch per interview.
  rows.push_back(async_row("get_live_settings", "Live settings", [](const CallArgs&, Services& s) -> Result<Body> {
    std::shared_ptr<repository::Repository> shared = s.repository;
    return answer_body([&s, shared]() -> Result<runtime::LiveSettings> {
      runtime::LiveSettings settings = runtime::read_live_settings(TRY(data_dir(s)));
      if (!shared) return settings;
      if (!settings.stored) {
        const auto connectors = TRY(repository::load_records_by_kind(*shared, records::record_kind::connector));
        settings = runtime::with_connector_defaults(std::move(settings), connectors);
      }
      return runtime::with_key_check(*shared, std::move(settings));
    });
  }));
  rows.push_back(async_row(
      "save_live_settings", "Live settings",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        runtime::LiveEngineChoice choice = TRY(args.get<runtime::LiveEngineChoice>("settings"));
        std::shared_ptr<repository::Repository> shared = s.repository;
        return answer_body([&s, shared, choice = std::move(choice)]() -> Result<runtime::LiveSettings> {
          const std::filesystem::path data = TRY(data_dir(s));
          runtime::LiveSettings saved = TRY(runtime::save_live_engine_choice(data, choice));
          // An address without a stored key is said here, where it was typed, not at Start.
          if (!shared) return saved;
          return runtime::with_key_check(*shared, std::move(saved));
        });
      }
  ));
  rows.push_back(async_row(
      "set_candidate_context", "Live settings",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        std::string interview_id = TRY(args.get<std::string>("interviewId"));
        const bool enabled = TRY(args.get<bool>("enabled"));
        return answer_body([&s, interview_id = std::move(interview_id), enabled]() -> Result<runtime::LiveSettings> {
          return runtime::save_candidate_context_switch(TRY(data_dir(s)), interview_id, enabled);
        });
      }
  ));
  // The job posting an interview's context uses: one the user chose, none,
  // or (jobId null) the one its company and role match.
  rows.push_back(async_row("set_interview_job", "Live settings", [](const CallArgs& args, Services& s) -> Result<Body> {
    std::string interview_id = TRY(args.get<std::string>("interviewId"));
    std::string job = TRY(optional_arg<std::string>(args, "jobId", ""));
    // "" is a choice (no job); absent or null hands the choice back to the match.
    const json::Value* raw = args.raw();
    std::optional<std::string> job_id;
    if (raw && raw->is_object() && raw->contains("jobId") && !(*raw)["jobId"].is_null()) job_id = std::move(job);
    return answer_body(
        [&s, interview_id = std::move(interview_id), job_id = std::move(job_id)]() -> Result<runtime::LiveSettings> {
          return runtime::save_interview_job(TRY(data_dir(s)), interview_id, job_id);
        }
    );
  }));
  rows.push_back(async_row(
      "preview_candidate_context", "Candidate context",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        repository::Repository* r = TRY(s.repository_for(args.command()));
        (void)r;
        std::shared_ptr<repository::Repository> shared = s.repository;
        std::string interview = TRY(optional_arg<std::string>(args, "interviewId", ""));
        std::optional<std::string> interview_id;
        if (!interview.empty()) interview_id = std::move(interview);
        return answer_body(
            [&s, shared, interview_id = std::move(interview_id)]() -> Result<runtime::CandidateContextPreview> {
              return session_context(*shared, s, TRY(data_dir(s)), interview_id);
            }
        );
      }
  ));
  return rows;
}

}  // namespace tovrin::desktop
