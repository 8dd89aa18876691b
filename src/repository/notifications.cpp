#include "repository/notifications.h"

#include <algorithm>
#include <chrono>

#include "common/json/value.h"
#include "common/text.h"
#include "repository/interviews.h"
#include "repository/workspace_records.h"
#include "rules/target_state.h"
#include "records/record_kinds.h"

namespace tovrin::repository {
namespace {

using namespace std::chrono_literals;
using records::WorkspaceNotification;
using records::WorkspaceRecord;

constexpr auto kHorizon = 604'800s;
constexpr auto kRecordUrgency = 86'400s;
constexpr std::size_t kHandoffDetailCharacters = 240;

struct DueKind {
  std::string_view kind;
  std::string_view detail;
};

// An instant within [now, now + horizon], from RFC 3339 text.
std::optional<time::Instant> within_window(std::string_view text, time::Instant now) {
  auto parsed = time::parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  if (parsed->instant < now || parsed->instant > now + kHorizon) return std::nullopt;
  return parsed->instant;
}

void add_interviews(const std::vector<records::Interview>& interviews, time::Instant now,
                    std::vector<WorkspaceNotification>& out) {
  for (const auto& interview : interviews) {
    if (interview.status == "completed" || interview.status == "cancelled") continue;
    const auto start = within_window(interview.starts_at, now);
    if (!start) continue;
    const auto seconds = time::whole_seconds_between(now, *start).count();
    std::string detail = "Starts within the hour";
    std::string severity = "urgent";
    if (seconds >= 3600) {
      const auto hours = seconds / 3600;
      detail = "Starts in approximately " + std::to_string(hours) + " hours";
      severity = hours > 1 ? "info" : "urgent";
    }
    out.push_back({"interview-" + interview.id, std::string(records::entity_kind::interview), interview.id, "Upcoming: " + interview.title,
                   std::move(detail), std::move(severity), time::format_rfc3339(*start)});
  }
}

void add_due_records(const std::vector<WorkspaceRecord>& records, const DueKind& kind, time::Instant now,
                     std::vector<WorkspaceNotification>& out) {
  for (const auto& record : records) {
    if (!record.due_at) continue;
    if (record.status == "rejected" || record.status == "completed" || record.status == "withdrawn") continue;
    const auto due = within_window(*record.due_at, now);
    if (!due) continue;
    out.push_back({std::string(kind.kind) + "-" + record.id, std::string(kind.kind), record.id, record.title,
                   std::string(kind.detail), *due < now + kRecordUrgency ? "urgent" : "info",
                   time::format_rfc3339(*due)});
  }
}

std::string handoff_detail(const json::Value& metadata) {
  std::string_view detail = "Complete the required step in the open application tab";
  if (auto reasons = metadata.find("humanReasons");
      reasons != metadata.end() && reasons->is_array() && !reasons->empty() && reasons->front().is_string()) {
    detail = reasons->front().get_ref<const std::string&>();
  }
  return std::string(text::take_code_points(detail, kHandoffDetailCharacters));
}

void add_handoffs(const std::vector<WorkspaceRecord>& targets, time::Instant now,
                  std::vector<WorkspaceNotification>& out) {
  const std::string due = time::format_rfc3339(now);
  for (const auto& target : targets) {
    if (target.status != rules::target_state::needs_human || !target.metadata.is_object()) continue;
    const auto active = target.metadata.find("handoffActive");
    if (active == target.metadata.end() || *active != json::Value(true)) continue;
    out.push_back({"application-handoff-" + target.id, std::string(records::record_kind::application_target), target.id,
                   "Action required: " + target.title, handoff_detail(target.metadata), "urgent", due});
  }
}

}  // namespace

std::vector<WorkspaceNotification> derive_notifications(const NotificationSources& sources, time::Instant now) {
  std::vector<WorkspaceNotification> out;
  add_interviews(sources.interviews, now, out);
  add_due_records(sources.applications, {records::record_kind::application, "Application follow-up is due"}, now, out);
  add_due_records(sources.assessments, {records::record_kind::assessment, "Assessment deadline is approaching"}, now, out);
  add_due_records(sources.goals, {records::record_kind::goal, "Career goal checkpoint is due"}, now, out);
  add_handoffs(sources.targets, now, out);
  std::stable_sort(out.begin(), out.end(),
                   [](const WorkspaceNotification& a, const WorkspaceNotification& b) { return a.due_at < b.due_at; });
  return out;
}

Result<std::vector<WorkspaceNotification>> collect_notifications(Repository& repository, time::Instant now) {
  NotificationSources sources;
  sources.interviews = TRY(load_interviews(repository));
  sources.applications = TRY(load_records_by_kind(repository, records::record_kind::application));
  sources.assessments = TRY(load_records_by_kind(repository, records::record_kind::assessment));
  sources.goals = TRY(load_records_by_kind(repository, records::record_kind::goal));
  sources.targets = TRY(load_records_by_kind(repository, records::record_kind::application_target));
  return derive_notifications(sources, now);
}

Result<std::vector<WorkspaceNotification>> collect_notifications(Repository& repository) {
  return collect_notifications(repository, time::now());
}

}  // namespace tovrin::repository
