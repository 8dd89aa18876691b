#include "desktop/commands/table.h"
#include "records/decoders.h"
#include "records/writers.h"
#include "repository/application_commands.h"
#include "repository/commands.h"
#include "repository/repository.h"

namespace tovrin::desktop {
namespace {

using records::ActivityEntry;
using records::ProfileSettings;
using records::WorkspaceRecord;

// The shared repository, fetched before a command's own arguments.
Result<Repository*> repository_arg(const std::shared_ptr<Repository>& repository, std::string_view command) {
  if (!repository)
    return fail("state not managed for field `repository` on command `" + std::string(command) +
                "`. You must call `.manage()` before using this command");
  return repository.get();
}

template <class T>
void write_one(std::string& out, const T& value) {
  json::Writer w(out);
  records::write_json(w, value);
}

Result<std::string> write_activity(const Result<ActivityEntry>& entry) {
  return answer_with(entry, [](std::string& out, const ActivityEntry& e) { write_one(out, e); });
}

// `limit` is the one optional argument: absent, null, or arguments that are
// not an object all mean the default.
Result<std::optional<std::uint16_t>> limit_arg(const CallArgs& args) {
  const json::Value* raw = args.raw();
  const bool absent = raw && !args.unreadable() &&
                      (!raw->is_object() || !raw->contains("limit") || (*raw)["limit"].is_null());
  if (absent) return std::optional<std::uint16_t>();
  return std::optional<std::uint16_t>(TRY(args.get<std::uint16_t>("limit")));
}

}  // namespace

std::vector<CommandRow> workspace_command_rows(const std::shared_ptr<Repository>& repo) {
  std::vector<CommandRow> rows;
  rows.push_back(sync_row("list_records", [&repo](const CallArgs& args) -> Result<Body> {
    Repository* r = TRY(repository_arg(repo, args.command()));
    auto kind = TRY(args.get<std::string>("kind"));
    return Body([r, kind] { return records::respond_record_list(commands::list_records(*r, kind)); });
  }));
  rows.push_back(sync_row("save_record", [&repo](const CallArgs& args) -> Result<Body> {
    Repository* r = TRY(repository_arg(repo, args.command()));
    auto input = TRY(args.get_with("input", records::decode_record_input_arg));
    return Body([r, input = std::move(input)] {
      return answer_with(commands::save_record(*r, input), write_one<WorkspaceRecord>);
    });
  }));
  rows.push_back(sync_row("archive_record", [&repo](const CallArgs& args) -> Result<Body> {
    Repository* r = TRY(repository_arg(repo, args.command()));
    auto id = TRY(args.get<std::string>("id"));
    return Body([r, id] { return answer_null(commands::archive_record(*r, id)); });
  }));
  rows.push_back(sync_row("list_activity", [&repo](const CallArgs& args) -> Result<Body> {
    Repository* r = TRY(repository_arg(repo, args.command()));
    auto limit = TRY(limit_arg(args));
    return Body([r, limit] {
      return answer_with(commands::list_activity(*r, limit), [](std::string& out, const auto& entries) {
        json::Writer w(out);
        w.begin_array();
        for (const ActivityEntry& e : entries) records::write_json(w, e);
        w.end_array();
      });
    });
  }));
  rows.push_back(sync_row("record_sync_activity", [&repo](const CallArgs& args) -> Result<Body> {
    Repository* r = TRY(repository_arg(repo, args.command()));
    auto automation_id = TRY(args.get<std::string>("automationId"));
    auto action = TRY(args.get<std::string>("action"));
    auto summary = TRY(args.get<std::string>("summary"));
    return Body([r, automation_id, action, summary] {
      return write_activity(commands::record_sync_activity(*r, automation_id, action, summary));
    });
  }));
  rows.push_back(sync_row("list_interviews", [&repo](const CallArgs& args) -> Result<Body> {
    Repository* r = TRY(repository_arg(repo, args.command()));
    return Body([r] { return records::respond_interview_list(commands::list_interviews(*r)); });
  }));
  rows.push_back(sync_row("save_interview", [&repo](const CallArgs& args) -> Result<Body> {
    Repository* r = TRY(repository_arg(repo, args.command()));
    auto input = TRY(args.get_with("input", records::decode_interview_input_arg));
    return Body([r, input = std::move(input)] { return records::respond_interview(commands::save_interview(*r, input)); });
  }));
  rows.push_back(sync_row("archive_interview", [&repo](const CallArgs& args) -> Result<Body> {
    Repository* r = TRY(repository_arg(repo, args.command()));
    auto id = TRY(args.get<std::string>("id"));
    return Body([r, id] { return answer_null(commands::archive_interview(*r, id)); });
  }));
  rows.push_back(sync_row("list_notifications", [&repo](const CallArgs& args) -> Result<Body> {
    Repository* r = TRY(repository_arg(repo, args.command()));
    return Body([r] { return records::respond_notification_list(commands::list_notifications(*r)); });
  }));
  rows.push_back(sync_row("get_settings", [&repo](const CallArgs& args) -> Result<Body> {
    Repository* r = TRY(repository_arg(repo, args.command()));
    return Body([r] { return answer_with(commands::get_settings(*r), write_one<ProfileSettings>); });
  }));
  rows.push_back(sync_row("save_settings", [&repo](const CallArgs& args) -> Result<Body> {
    Repository* r = TRY(repository_arg(repo, args.command()));
    auto input = TRY(args.get_with("input", records::decode_settings_input_arg));
    return Body([r, input = std::move(input)] {
      return answer_with(commands::save_settings(*r, input), write_one<ProfileSettings>);
    });
  }));
  rows.push_back(sync_row("claim_application_submission", [&repo](const CallArgs& args) -> Result<Body> {
    Repository* r = TRY(repository_arg(repo, args.command()));
    auto input = TRY(args.get_with("input", records::decode_record_input_arg));
    return Body([r, input = std::move(input)] {
      return commands::respond_claim(commands::claim_application_submission(*r, input));
    });
  }));
  rows.push_back(sync_row("commit_application_result", [&repo](const CallArgs& args) -> Result<Body> {
    Repository* r = TRY(repository_arg(repo, args.command()));
    auto input = TRY(args.get_with("input", records::decode_result_commit_arg));
    return Body([r, input = std::move(input)] {
      return commands::respond_commit(commands::commit_application_result(*r, input));
    });
  }));
  return rows;
}

}  // namespace tovrin::desktop
