#include "repository/activity.h"

#include <algorithm>

#include "common/random.h"
#include "common/text.h"
#include "common/time.h"
#include "records/record_kinds.h"
#include "repository/limits.h"
#include "repository/repository.h"

namespace tovrin::repository {

using records::ActivityEntry;

Status insert_activity_entry(
    sqlite::Connection& connection, std::string_view entity_kind, std::string_view entity_id, std::string_view action,
    std::string_view summary
) {
  sqlite::Statement insert = TRY(connection.prepare("INSERT INTO activity_entries VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  TRY(insert.bind_all(random::uuid_v4(), entity_kind, entity_id, action, summary, time::now_rfc3339()));
  return insert.run();
}

Result<ActivityEntry> read_activity_row(const sqlite::Statement& row) {
  ActivityEntry entry;
  entry.id = TRY(row.text(0));
  entry.entity_kind = TRY(row.text(1));
  entry.entity_id = TRY(row.text(2));
  entry.action = TRY(row.text(3));
  entry.summary = TRY(row.text(4));
  entry.occurred_at = TRY(row.text(5));
  return entry;
}

Result<std::vector<ActivityEntry>> list_activity_entries(Repository& repository, std::optional<std::uint16_t> limit) {
  const std::int64_t effective = std::min<std::int64_t>(limit.value_or(kDefaultActivityEntries), kMaxActivityEntries);
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  sqlite::Statement query = TRY(connection.prepare(
      "SELECT id,entity_kind,entity_id,action,summary,occurred_at FROM activity_entries ORDER BY occurred_at DESC "
      "LIMIT ?1"
  ));
  TRY(query.bind_all(effective));
  std::vector<ActivityEntry> entries;
  while (TRY(query.step())) entries.push_back(TRY(read_activity_row(query)));
  return entries;
}

Result<ActivityEntry> record_automation_activity(
    Repository& repository, std::string_view automation_id, std::string_view action, std::string_view summary
) {
  if (text::is_blank(automation_id) || automation_id.size() > kMaxAutomationIdBytes)
    return fail("automation id is invalid");
  static constexpr std::string_view kActions[] = {"started", "completed", "failed", "source_completed"};
  if (std::find(std::begin(kActions), std::end(kActions), action) == std::end(kActions)) {
    return fail("unsupported sync activity action");
  }
  std::string collapsed = text::collapse_white_space(summary);
  if (collapsed.empty() || collapsed.size() > kMaxSyncSummaryBytes)
    return fail("sync activity summary must contain 1–" + std::to_string(kMaxSyncSummaryBytes) + " characters");

  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  ActivityEntry entry{random::uuid_v4(),          std::string(records::record_kind::automation),
                      std::string(automation_id), std::string(action),
                      std::move(collapsed),       time::now_rfc3339()};
  sqlite::Statement insert = TRY(connection.prepare("INSERT INTO activity_entries VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  TRY(insert.bind_all(entry.id, entry.entity_kind, entry.entity_id, entry.action, entry.summary, entry.occurred_at));
  TRY(insert.run());
  return entry;
}

}  // namespace tovrin::repository
