#pragma once
// Offering local writes to the managed workspace's sync outbox.

#include <string_view>

#include "common/json/value.h"
#include "common/result.h"
#include "records/types.h"
#include "repository/sqlite.h"

namespace tovrin::repository {

class Repository;

// Queues one sealed envelope of `document` for the latest managed migration
// when it is not rolled back (prepared, locally verified or verified by the
// service), else for the latest verified one, on the caller's connection (and
// transaction). With neither nothing is queued. Yields whether
// a row was inserted. Writers ignore the outcome: queueing never fails or
// undoes a local write.
Result<bool> enqueue_managed_sync(
    sqlite::Connection& connection, Repository& repository, std::string_view entity_kind, std::string_view record_id,
    std::string_view operation, const json::Value& document
);

// The settings as offered for sync: a generic JSON object (members in
// ascending byte order). Records and interviews use records/writers.h.
json::Value profile_settings_document(const records::ProfileSettings& settings);

}  // namespace tovrin::repository
