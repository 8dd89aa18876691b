// Notifications: the pure derivation with an injected clock, and one pass
// through the stored workspace.

#include "common/json/reader.h"
#include "repository/interviews.h"
#include "repository/notifications.h"
#include "repository/workspace_records.h"
#include "test_support.h"

namespace tovrin::repository {
namespace {

using namespace std::chrono_literals;
using records::Interview;
using records::WorkspaceNotification;
using records::WorkspaceRecord;

const time::Instant kNow = time::parse_rfc3339("2026-05-04T12:00:00Z").value().instant;

std::string at(std::chrono::nanoseconds offset) { return time::format_rfc3339(kNow + offset); }

Interview interview(std::string id, std::chrono::nanoseconds offset, std::string status = "scheduled") {
  Interview i;
  i.id = std::move(id);
  i.title = "Loop " + i.id;
  i.starts_at = at(offset);
  i.status = std::move(status);
  return i;
}

WorkspaceRecord due(std::string kind, std::string id, std::optional<std::string> due_at,
                    std::string status = "active") {
  WorkspaceRecord r;
  r.kind = std::move(kind);
  r.id = std::move(id);
  r.title = "Title " + r.id;
  r.due_at = std::move(due_at);
  r.status = std::move(status);
  r.metadata = json::Value::object();
  return r;
}

WorkspaceRecord target(std::string id, std::string status, std::string metadata) {
  WorkspaceRecord r = due("application_target", std::move(id), std::nullopt, std::move(status));
  r.metadata = json::parse(metadata).value();
  return r;
}

// id|detail|severity, for compact expectations.
std::vector<std::string> summarize(const std::vector<WorkspaceNotification>& list) {
  std::vector<std::string> out;
  for (const auto& n : list) out.push_back(n.id + "|" + n.detail + "|" + n.severity);
  return out;
}

TEST(NotificationWindows, InterviewsByTimeToStart) {
  NotificationSources sources;
  sources.interviews = {
      interview("59m", 59min),
      interview("90m", 90min),
      interview("2h", 2h),
      interview("7d", 604800s),
      interview("7d+1ns", 604800s + 1ns),
      interview("8d", 8 * 24h),
      interview("started", -1min),
      interview("now", 0s),
      interview("cancelled", 3h, "cancelled"),
      interview("completed", 3h, "completed"),
  };
  Interview unparsable = interview("bad", 1h);
  unparsable.starts_at = "soon";
  sources.interviews.push_back(unparsable);
  EXPECT_EQ(summarize(derive_notifications(sources, kNow)),
            (std::vector<std::string>{
                "interview-now|Starts within the hour|urgent",
                "interview-59m|Starts within the hour|urgent",
                "interview-90m|Starts in approximately 1 hours|urgent",
                "interview-2h|Starts in approximately 2 hours|info",
                "interview-7d|Starts in approximately 168 hours|info",
            }));
}

TEST(NotificationWindows, DueRecordsByKindAndStatus) {
  NotificationSources sources;
  sources.applications = {
      due("application", "a23h", at(23h)),
      due("application", "a24h", at(24h)),
      due("application", "withdrawn", at(2h), "withdrawn"),
      due("application", "Rejected", at(3h), "Rejected"),
      due("application", "undated", std::nullopt),
      due("application", "past", at(-1s)),
  };
  sources.assessments = {due("assessment", "s3d", at(72h))};
  sources.goals = {due("goal", "g1", at(5h), "completed"), due("goal", "g2", at(6h)),
                   // Far from now either way: never in the window.
                   due("goal", "g2611", "2611-07-08T11:34:33Z"), due("goal", "g0000", "0000-01-01T00:00:00Z"),
                   due("goal", "g9999", "9999-12-31T23:59:60Z")};
  EXPECT_EQ(summarize(derive_notifications(sources, kNow)),
            (std::vector<std::string>{
                "application-Rejected|Application follow-up is due|urgent",
                "goal-g2|Career goal checkpoint is due|urgent",
                "application-a23h|Application follow-up is due|urgent",
                "application-a24h|Application follow-up is due|info",
                "assessment-s3d|Assessment deadline is approaching|info",
            }));
}

TEST(NotificationWindows, HandoffsAndTheirDetails) {
  const std::string long_reason(300, 'r');
  NotificationSources sources;
  sources.targets = {
      target("long", "needs_human", R"({"handoffActive":true,"humanReasons":[")" + long_reason + R"("]})"),
      target("empty", "needs_human", R"({"handoffActive":true,"humanReasons":[]})"),
      target("number", "needs_human", R"({"handoffActive":true,"humanReasons":[5,"later"]})"),
      target("inactive", "needs_human", R"({"handoffActive":false})"),
      target("missing", "needs_human", R"({})"),
      target("truthy", "needs_human", R"({"handoffActive":1})"),
      target("prepared", "prepared", R"({"handoffActive":true})"),
  };
  const auto list = derive_notifications(sources, kNow);
  const std::string fallback = "Complete the required step in the open application tab";
  EXPECT_EQ(summarize(list), (std::vector<std::string>{
                                 "application-handoff-long|" + long_reason.substr(0, 240) + "|urgent",
                                 "application-handoff-empty|" + fallback + "|urgent",
                                 "application-handoff-number|" + fallback + "|urgent",
                             }));
  EXPECT_EQ(list[0].title, "Action required: Title long");
  EXPECT_EQ(list[0].entity_kind, "application_target");
  EXPECT_EQ(list[0].due_at, "2026-05-04T12:00:00+00:00");
}

TEST(NotificationWindows, OffsetsBecomeUtcAndSortAsUtcText) {
  NotificationSources sources;
  // 17:00+05:30 is 11:30 UTC the next day: later than 12:00 UTC today.
  sources.goals = {due("goal", "offset", "2026-05-05T17:00:00+05:30"), due("goal", "utc", "2026-05-05T11:00:00Z")};
  sources.interviews = {interview("i", 30h)};
  const auto list = derive_notifications(sources, kNow);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "goal-utc");
  EXPECT_EQ(list[1].id, "goal-offset");
  EXPECT_EQ(list[1].due_at, "2026-05-05T11:30:00+00:00");
  EXPECT_EQ(list[2].id, "interview-i");
  EXPECT_EQ(list[2].title, "Upcoming: Loop i");
  EXPECT_TRUE(derive_notifications({}, kNow).empty());
}

class Notifications : public testing::RepositoryTest {};

TEST_F(Notifications, ReadsTheStoredWorkspace) {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(time::Clock::now());
  records::InterviewInput loop;
  loop.title = "Loop";
  loop.stage = "technical";
  loop.status = "scheduled";
  loop.timezone = "UTC";
  loop.duration_minutes = 30;
  loop.starts_at = time::format_rfc3339(now + 3h);
  ASSERT_TRUE(upsert_interview(*repository, loop));

  records::WorkspaceRecordInput assessment;
  assessment.kind = "assessment";
  assessment.title = "Take-home";
  assessment.status = "open";
  assessment.metadata = json::Value::object();
  assessment.due_at = time::format_rfc3339(now + 72h);
  const auto kept = save_workspace_record(*repository, assessment).value();
  assessment.title = "Archived take-home";
  const auto archived = save_workspace_record(*repository, assessment).value();
  ASSERT_TRUE(mark_record_archived(*repository, archived.id));

  const auto list = collect_notifications(*repository, now);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].detail, "Starts in approximately 3 hours");
  EXPECT_EQ((*list)[1].id, "assessment-" + kept.id);
}

}  // namespace
}  // namespace tovrin::repository
