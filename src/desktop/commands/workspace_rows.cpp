#include "desktop/commands/rows.h"
#include "desktop/system_commands.h"
#include "records/decoders.h"
#include "records/writers.h"
#include "repository/application_commit.h"
#include "repository/interview_sessions.h"
#include "repository/interviews.h"
#include "repository/notifications.h"
#include "repository/profile_settings.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"

namespace tovrin::desktop {
namespace {

using namespace tovrin::repository;

using records::ApplicationResultCommitInput;
using records::InterviewInput;
using records::InterviewSessionEventInput;
using records::InterviewSessionInput;
using records::ProfileSettingsInput;
using records::WorkspaceRecordInput;

// `limit` is the one optional argument: absent, null, or arguments that are
// not an object all mean the default.
Result<std::optional<std::uint16_t>> limit_arg(const CallArgs& args) {
  const json::Value* raw = args.raw();
  const bool absent =
      raw && !args.unreadable() && (!raw->is_object() || !raw->contains("limit") || (*raw)["limit"].is_null());
  if (absent) return std::optional<std::uint16_t>();
  return std::optional<std::uint16_t>(TRY(args.get<std::uint16_t>("limit")));
}

}  // namespace

// Each row fetches the repository first, then its arguments in order.
std::vector<CommandRow> workspace_command_rows() {
  std::vector<CommandRow> rows;
  // The page asks before it loads the workspace, so a computer without a
  // keyring is told so at once and not at the first save. A bus that is not
  // there can take a while to fail: a worker waits for it.
  rows.push_back(async_row(
      "check_secret_service", "Secure-store",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        Repository* r = TRY(s.repository_for(args.command()));
        return answer_body([r] { return check_secret_service(r->secrets()); });
      }
  ));
  rows.push_back(sync_row("list_records", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    auto kind = TRY(args.get<std::string>("kind"));
    return Body([r, kind] { return r->list_answers().answer(*r, kind); });
  }));
  rows.push_back(sync_row("save_record", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    auto input = TRY(args.get<WorkspaceRecordInput>("input"));
    return answer_body([r, input = std::move(input)] { return save_workspace_record(*r, input); });
  }));
  rows.push_back(sync_row("archive_record", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    auto id = TRY(args.get<std::string>("id"));
    return answer_body([r, id] { return mark_record_archived(*r, id); });
  }));
  rows.push_back(sync_row("list_activity", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    auto limit = TRY(limit_arg(args));
    return answer_body([r, limit] { return list_activity_entries(*r, limit); });
  }));
  rows.push_back(sync_row("record_sync_activity", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    auto automation_id = TRY(args.get<std::string>("automationId"));
    auto action = TRY(args.get<std::string>("action"));
    auto summary = TRY(args.get<std::string>("summary"));
    return answer_body([r, automation_id, action, summary] {
      return record_automation_activity(*r, automation_id, action, summary);
    });
  }));
  rows.push_back(sync_row("list_interviews", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    return answer_body([r] { return load_interviews(*r); });
  }));
  rows.push_back(sync_row("save_interview", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    auto input = TRY(args.get<InterviewInput>("input"));
    return answer_body([r, input = std::move(input)] { return upsert_interview(*r, input); });
  }));
  rows.push_back(sync_row("archive_interview", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    auto id = TRY(args.get<std::string>("id"));
    return answer_body([r, id] { return mark_interview_archived(*r, id); });
  }));
  // A live session's record: begun at its start, fed as its events arrive,
  // ended at its stop; read back from the interview afterwards.
  rows.push_back(sync_row("begin_interview_session", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    auto input = TRY(args.get<InterviewSessionInput>("input"));
    return answer_body([r, input = std::move(input)] { return begin_interview_session(*r, input); });
  }));
  rows.push_back(sync_row("append_interview_session_events", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    auto session_id = TRY(args.get<std::string>("sessionId"));
    auto events = TRY(args.get<std::vector<InterviewSessionEventInput>>("events"));
    return answer_body([r, session_id, events = std::move(events)] {
      return append_interview_session_events(*r, session_id, events);
    });
  }));
  rows.push_back(sync_row("end_interview_session", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    auto session_id = TRY(args.get<std::string>("sessionId"));
    return answer_body([r, session_id] { return end_interview_session(*r, session_id); });
  }));
  rows.push_back(sync_row("list_interview_sessions", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    auto interview_id = TRY(args.get<std::string>("interviewId"));
    return answer_body([r, interview_id] { return list_interview_sessions(*r, interview_id); });
  }));
  rows.push_back(sync_row("read_interview_session", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    auto session_id = TRY(args.get<std::string>("sessionId"));
    return answer_body([r, session_id] { return read_interview_session(*r, session_id); });
  }));
  rows.push_back(sync_row("list_notifications", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    return answer_body([r] { return collect_notifications(*r); });
  }));
  rows.push_back(sync_row("get_settings", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    return answer_body([r] { return load_profile_settings(*r); });
  }));
  rows.push_back(sync_row("save_settings", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    auto input = TRY(args.get<ProfileSettingsInput>("input"));
    return answer_body([r, input = std::move(input)] { return save_profile_settings(*r, input); });
  }));
  rows.push_back(sync_row("claim_application_submission", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    auto input = TRY(args.get<WorkspaceRecordInput>("input"));
    return answer_body([r, input = std::move(input)] { return claim_submission(*r, input); });
  }));
  rows.push_back(sync_row("commit_application_result", [](const CallArgs& args, Services& s) -> Result<Body> {
    Repository* r = TRY(s.repository_for(args.command()));
    auto input = TRY(args.get<ApplicationResultCommitInput>("input"));
    return answer_body([r, input = std::move(input)] { return commit_application_records(*r, input); });
  }));
  return rows;
}

}  // namespace tovrin::desktop
