#include "repository/commands.h"

#include "repository/interviews.h"
#include "repository/notifications.h"
#include "repository/profile_settings.h"
#include "repository/workspace_records.h"

namespace tovrin::commands {

Result<std::vector<records::WorkspaceRecord>> list_records(Repository& repository, std::string_view kind) {
  return load_records_by_kind(repository, kind);
}

Result<records::WorkspaceRecord> save_record(Repository& repository, const records::WorkspaceRecordInput& input) {
  return save_workspace_record(repository, input);
}

Status archive_record(Repository& repository, std::string_view id) { return mark_record_archived(repository, id); }

Result<std::vector<records::ActivityEntry>> list_activity(Repository& repository,
                                                          std::optional<std::uint16_t> limit) {
  return list_activity_entries(repository, limit);
}

Result<records::ActivityEntry> record_sync_activity(Repository& repository, std::string_view automation_id,
                                                    std::string_view action, std::string_view summary) {
  return record_automation_activity(repository, automation_id, action, summary);
}

Result<std::vector<records::Interview>> list_interviews(Repository& repository) { return load_interviews(repository); }

Result<records::Interview> save_interview(Repository& repository, const records::InterviewInput& input) {
  return upsert_interview(repository, input);
}

Status archive_interview(Repository& repository, std::string_view id) {
  return mark_interview_archived(repository, id);
}

Result<std::vector<records::WorkspaceNotification>> list_notifications(Repository& repository) {
  return collect_notifications(repository);
}

Result<records::ProfileSettings> get_settings(Repository& repository) { return load_profile_settings(repository); }

Result<records::ProfileSettings> save_settings(Repository& repository, const records::ProfileSettingsInput& input) {
  return save_profile_settings(repository, input);
}

}  // namespace tovrin::commands
