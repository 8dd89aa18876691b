#pragma once
// The activity trail: one line per change, newest first when listed.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/types.h"
#include "repository/sqlite.h"

namespace tovrin::repository {

class Repository;

// Appends one line to the activity trail with a new id and the current time.
Status insert_activity_entry(
    sqlite::Connection& connection, std::string_view entity_kind, std::string_view entity_id, std::string_view action,
    std::string_view summary
);
Result<records::ActivityEntry> read_activity_row(const sqlite::Statement& row);

// Body of list_activity: newest first; kDefaultActivityEntries when no limit
// is given, never more than kMaxActivityEntries. Reads without the operation
// lock.
Result<std::vector<records::ActivityEntry>> list_activity_entries(
    Repository& repository, std::optional<std::uint16_t> limit
);

// Body of record_sync_activity.
Result<records::ActivityEntry> record_automation_activity(
    Repository& repository, std::string_view automation_id, std::string_view action, std::string_view summary
);

}  // namespace tovrin::repository
