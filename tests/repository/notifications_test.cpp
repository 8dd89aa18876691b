// Notifications: the pure derivation with an injected clock, and one pass
// through the stored workspace.

#include "common/json/decode.h"
#include "records/writers.h"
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

WorkspaceRecord due(
    std::string kind, std::string id, std::optional<std::string> due_at, std::string status = "active"
) {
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
  EXPECT_EQ(
      summarize(derive_notifications(sources, kNow)), (std::vector<std::string>{
                                                          "interview-now|Starts within the hour|urgent",
                                                          "interview-59m|Starts within the hour|urgent",
                                                          "interview-90m|Starts in approximately 1 hours|urgent",
                                                          "interview-2h|Starts in approximately 2 hours|info",
                                                          "interview-7d|Starts in approximately 168 hours|info",
                                                      })
  );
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
  sources.goals = {
      due("goal", "g1", at(5h), "completed"), due("goal", "g2", at(6h)),
      // Far from now either way: never in the window.
      due("goal", "g2611", "2611-07-08T11:34:33Z"), due("goal", "g0000", "0000-01-01T00:00:00Z"),
      due("goal", "g9999", "9999-12-31T23:59:60Z")};
  EXPECT_EQ(
      summarize(derive_notifications(sources, kNow)), (std::vector<std::string>{
                                                          "application-Rejected|Application follow-up is due|urgent",
                                                          "goal-g2|Career goal checkpoint is due|urgent",
                                                          "application-a23h|Application follow-up is due|urgent",
                                                          "application-a24h|Application follow-up is due|info",
                                                          "assessment-s3d|Assessment deadline is approaching|info",
                                                      })
  );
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
  EXPECT_EQ(
      summarize(list), (std::vector<std::string>{
                           "application-handoff-long|" + long_reason.substr(0, 240) + "|urgent",
                           "application-handoff-empty|" + fallback + "|urgent",
                           "application-handoff-number|" + fallback + "|urgent",
                       })
  );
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

// Candidate rows picked in SQL give the list that every row gives: dates at
// and beyond the window's edges, written in far offsets, across a UTC day
// change, in every state, for several readings of the clock.
TEST_F(Notifications, PreselectedRowsGiveTheListOfAllRows) {
  struct Due {
    std::chrono::nanoseconds offset;
    std::string zone;  // "Z" or an offset; the text is the instant in that offset
  };
  const std::vector<Due> dues = {
      {-48h, "Z"},           {-1s, "Z"},           {-1ns, "+23:59"},     {0s, "Z"},
      {0s, "-23:59"},        {1s, "+23:59"},       {23h, "Z"},           {24h, "-12:00"},
      {72h, "+05:30"},       {604'799s, "Z"},      {604'800s, "+23:59"}, {604'800s, "-23:59"},
      {604'800s + 1ns, "Z"}, {604'801s, "-23:59"}, {8 * 24h, "+23:59"},  {9 * 24h, "-23:59"},
      {-2 * 24h, "+23:59"}};
  const std::vector<std::string> statuses = {"active", "completed", "withdrawn", "rejected", "needs_human"};
  auto written = [](time::Instant t, const std::string& zone) {
    if (zone == "Z") return time::format_rfc3339(t);
    const int sign = zone[0] == '-' ? -1 : 1;
    const auto shift =
        sign * (std::chrono::hours(std::stoi(zone.substr(1, 2))) + std::chrono::minutes(std::stoi(zone.substr(4, 2))));
    std::string local = time::format_rfc3339(t + shift);  // "...+00:00"
    return local.substr(0, local.size() - 6) + zone;
  };

  const std::vector<time::Instant> clocks = {
      time::parse_rfc3339("2026-05-04T12:00:00Z").value().instant,
      time::parse_rfc3339("2026-05-04T23:59:59.999999999Z").value().instant,
      time::parse_rfc3339("2026-12-31T00:00:00Z").value().instant};
  for (const time::Instant now : clocks) {
    SCOPED_TRACE(time::format_rfc3339(now));
    reopen();
    exec("DELETE FROM workspace_records; DELETE FROM interviews;");
    int n = 0;
    for (const auto& due : dues) {
      for (const auto& status : statuses) {
        const std::string when = written(now + due.offset, due.zone);
        for (const char* kind : {"application", "assessment", "goal", "application_target"}) {
          records::WorkspaceRecordInput input;
          input.kind = kind;
          input.title = std::string(kind) + " " + std::to_string(n++) + " " + when;
          input.status = status;
          input.due_at = when;
          input.metadata =
              json::parse(
                  n % 2 ? R"({"handoffActive":true,"humanReasons":["Solve the check"]})" : R"({"handoffActive":false})"
              )
                  .value();
          ASSERT_TRUE(save_workspace_record(*repository, input));
        }
        if (status == "needs_human") continue;  // not an interview state
        records::InterviewInput loop;
        loop.title = "Loop " + std::to_string(n++);
        loop.stage = "technical";
        loop.status = status == "active" ? "scheduled" : status == "withdrawn" ? "cancelled" : "completed";
        loop.timezone = "UTC";
        loop.duration_minutes = 30;
        loop.starts_at = when;
        ASSERT_TRUE(upsert_interview(*repository, loop));
      }
    }
    // An undated target waiting in its tab, and one not waiting.
    records::WorkspaceRecordInput waiting;
    waiting.kind = "application_target";
    waiting.title = "Waiting";
    waiting.status = "needs_human";
    waiting.metadata = json::parse(R"({"handoffActive":true})").value();
    ASSERT_TRUE(save_workspace_record(*repository, waiting));
    waiting.status = "prepared";
    ASSERT_TRUE(save_workspace_record(*repository, waiting));

    NotificationSources every_row;
    every_row.interviews = load_interviews(*repository).value();
    every_row.applications = load_records_by_kind(*repository, "application").value();
    every_row.assessments = load_records_by_kind(*repository, "assessment").value();
    every_row.goals = load_records_by_kind(*repository, "goal").value();
    every_row.targets = load_records_by_kind(*repository, "application_target").value();
    const auto expected = derive_notifications(every_row, now);
    ASSERT_GT(expected.size(), 40u);

    const auto preselected = collect_notifications(*repository, now);
    ASSERT_TRUE(preselected) << preselected.error();
    EXPECT_EQ(json::to_text(*preselected), json::to_text(expected));
  }
}

}  // namespace
}  // namespace tovrin::repository
