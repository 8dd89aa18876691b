#pragma once
// Bodies of the page's record, interview, activity, notification and settings
// commands. The dispatcher decodes the arguments, calls the body with the
// shared Repository and writes the answer (null for a Status).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/inputs.h"
#include "records/types.h"

namespace tovrin {
class Repository;
}

namespace tovrin::commands {

// list_records {kind}
Result<std::vector<records::WorkspaceRecord>> list_records(Repository& repository, std::string_view kind);
// save_record {input}
Result<records::WorkspaceRecord> save_record(Repository& repository, const records::WorkspaceRecordInput& input);
// archive_record {id} -> null
Status archive_record(Repository& repository, std::string_view id);
// list_activity {limit?}
Result<std::vector<records::ActivityEntry>> list_activity(Repository& repository,
                                                          std::optional<std::uint16_t> limit);
// record_sync_activity {automationId, action, summary}
Result<records::ActivityEntry> record_sync_activity(Repository& repository, std::string_view automation_id,
                                                    std::string_view action, std::string_view summary);
// list_interviews {}
Result<std::vector<records::Interview>> list_interviews(Repository& repository);
// save_interview {input}
Result<records::Interview> save_interview(Repository& repository, const records::InterviewInput& input);
// archive_interview {id} -> null
Status archive_interview(Repository& repository, std::string_view id);
// list_notifications {}
Result<std::vector<records::WorkspaceNotification>> list_notifications(Repository& repository);
// get_settings {}
Result<records::ProfileSettings> get_settings(Repository& repository);
// save_settings {input}
Result<records::ProfileSettings> save_settings(Repository& repository, const records::ProfileSettingsInput& input);

}  // namespace tovrin::commands
