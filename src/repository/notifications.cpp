#include "repository/notifications.h"

#include <algorithm>
#include <chrono>

#include "common/json/value.h"
#include "common/text.h"
#include "repository/interviews.h"
#include "repository/repository.h"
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
constexpr auto kCandidateMargin = 2 * 86'400s;

// The UTC day of `t` as "YYYY-MM-DD"; beyond the years text can hold, a bound
// below or above every such day.
std::string day_text(time::Instant t) {
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(t.seconds())};
  if (day.year() < std::chrono::year{0}) return "0000-00-00";
  if (day.year() > std::chrono::year{9999}) return "9999-99-99";
  return time::format_rfc3339(t).substr(0, 10);
}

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

void add_interviews(
    const std::vector<records::Interview>& interviews, time::Instant now, std::vector<WorkspaceNotification>& out
) {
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
    out.push_back(
        {"interview-" + interview.id, std::string(records::entity_kind::interview), interview.id,
         "Upcoming: " + interview.title, std::move(detail), std::move(severity), time::format_rfc3339(*start)}
    );
  }
}

void add_due_records(
    const std::vector<WorkspaceRecord>& records, const DueKind& kind, time::Instant now,
    std::vector<WorkspaceNotification>& out
) {
  for (const auto& record : records) {
    if (!record.due_at) continue;
    if (record.status == "rejected" || record.status == "completed" || record.status == "withdrawn") continue;
    const auto due = within_window(*record.due_at, now);
    if (!due) continue;
    out.push_back(
        {std::string(kind.kind) + "-" + record.id, std::string(kind.kind), record.id, record.title,
         std::string(kind.detail), *due < now + kRecordUrgency ? "urgent" : "info", time::format_rfc3339(*due)}
    );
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

void add_handoffs(
    const std::vector<WorkspaceRecord>& targets, time::Instant now, std::vector<WorkspaceNotification>& out
) {
  const std::string due = time::format_rfc3339(now);
  for (const auto& target : targets) {
    if (target.status != rules::target_state::needs_human || !target.metadata.is_object()) continue;
    const auto active = target.metadata.find("handoffActive");
    if (active == target.metadata.end() || *active != json::Value(true)) continue;
    out.push_back(
        {"application-handoff-" + target.id, std::string(records::record_kind::application_target), target.id,
         "Action required: " + target.title, handoff_detail(target.metadata), "urgent", due}
    );
  }
}

}  // namespace

std::vector<WorkspaceNotification> derive_notifications(const NotificationSources& sources, time::Instant now) {
  std::vector<WorkspaceNotification> out;
  add_interviews(sources.interviews, now, out);
  add_due_records(sources.applications, {records::record_kind::application, "Application follow-up is due"}, now, out);
  add_due_records(
      sources.assessments, {records::record_kind::assessment, "Assessment deadline is approaching"}, now, out
  );
  add_due_records(sources.goals, {records::record_kind::goal, "Career goal checkpoint is due"}, now, out);
  add_handoffs(sources.targets, now, out);
  std::stable_sort(out.begin(), out.end(), [](const WorkspaceNotification& a, const WorkspaceNotification& b) {
    return a.due_at < b.due_at;
  });
  return out;
}

Result<std::vector<WorkspaceNotification>> collect_notifications(Repository& repository, time::Instant now) {
  // Only candidate rows are opened: a date in the window can be written with
  // any offset under a day, so its text starts with a day at most one day
  // either side of the window's UTC days (two are allowed); a hand-off needs
  // its status. The derivation below still applies every rule to them.
  const std::string first_day = day_text(now - kCandidateMargin);
  const std::string last_day = day_text(now + kHorizon + kCandidateMargin);
  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  // One snapshot for the five reads.
  auto transaction = TRY(sqlite::Transaction::begin(connection));
  NotificationSources sources;
  sources.interviews = TRY(load_interviews_starting_between(connection, repository, first_day, last_day));
  auto due = [&](std::string_view kind) {
    return load_records_due_between(connection, repository, kind, first_day, last_day);
  };
  sources.applications = TRY(due(records::record_kind::application));
  sources.assessments = TRY(due(records::record_kind::assessment));
  sources.goals = TRY(due(records::record_kind::goal));
  sources.targets = TRY(load_records_with_status(
      connection, repository, records::record_kind::application_target, rules::target_state::needs_human
  ));
  return derive_notifications(sources, now);
}

Result<std::vector<WorkspaceNotification>> collect_notifications(Repository& repository) {
  return collect_notifications(repository, time::now());
}

}  // namespace tovrin::repository
