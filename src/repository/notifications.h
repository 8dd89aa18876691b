#pragma once
// Reminders derived from the stored workspace on every call; nothing is
// stored. The derivation is pure: the caller supplies the moment.

#include <vector>

#include "common/result.h"
#include "common/time.h"
#include "records/types.h"

namespace tovrin::repository {

class Repository;

struct NotificationSources {
  std::vector<records::Interview> interviews;          // active, in stored order
  std::vector<records::WorkspaceRecord> applications;  // each list as load_records_by_kind gives it
  std::vector<records::WorkspaceRecord> assessments;
  std::vector<records::WorkspaceRecord> goals;
  std::vector<records::WorkspaceRecord> targets;  // application_target
};

// Interviews starting and records falling due within seven days of `now`
// (both ends included), and targets waiting in an open hand-off tab; sorted
// by due time as text, ties in collection order.
std::vector<records::WorkspaceNotification> derive_notifications(const NotificationSources& sources, time::Instant now);

// Body of list_notifications: one connection and one snapshot under the lock;
// only the rows that can give a notification are opened.
Result<std::vector<records::WorkspaceNotification>> collect_notifications(Repository& repository, time::Instant now);
Result<std::vector<records::WorkspaceNotification>> collect_notifications(Repository& repository);

}  // namespace tovrin::repository
