#include "bench/repository/workspace.h"

#include "common/json/reader.h"
#include "common/time.h"
#include "repository/encryption.h"
#include "repository/interviews.h"
#include "repository/profile_settings.h"
#include "repository/workspace_records.h"

namespace tovrin::bench {

using namespace tovrin::repository;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

namespace {

// About 1 KB of metadata shaped like a discovered target's.
json::Value target_metadata(int i) {
  std::string evidence;
  while (evidence.size() < 700) evidence += "Requirement " + std::to_string(evidence.size()) + " matched; ";
  return json::Value::object(
      {{"batchId", "batch-" + std::to_string(i / 100)},
       {"company", "Company " + std::to_string(i % 700)},
       {"externalJobId", "JR" + std::to_string(400000 + i)},
       {"lane", "direct_ats"},
       {"location", "Remote, Europe"},
       {"priority", i % 5},
       {"provider", "greenhouse"},
       {"sourceEvidence", json::Value::array({evidence})},
       {"tokensUsed", 1200}}
  );
}

records::InterviewInput interview_input(int i) {
  records::InterviewInput input;
  input.title = "Interview " + std::to_string(i);
  input.company = "Company " + std::to_string(i);
  input.role = "Engineer";
  input.stage = "technical";
  const auto start = time::Clock::now() + std::chrono::hours(i - 250);
  input.starts_at = time::format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(start));
  input.timezone = "Europe/Berlin";
  input.duration_minutes = 45;
  input.meeting_url = "https://meet.example.com/" + std::to_string(i);
  input.status = "scheduled";
  input.notes = "Prepare the system design story";
  return input;
}

}  // namespace

records::WorkspaceRecordInput target_input(int i) {
  records::WorkspaceRecordInput input;
  input.kind = "application_target";
  input.title = "Senior engineer " + std::to_string(i);
  input.subtitle = "Company " + std::to_string(i % 700);
  input.status = i % 50 == 0 ? "needs_human" : "qualified";
  input.reference = "https://boards.example.com/jobs/" + std::to_string(400000 + i);
  input.tags = {"remote", "backend"};
  input.notes = "Found by research batch";
  input.metadata = target_metadata(i);
  input.enabled = true;
  return input;
}

records::WorkspaceRecordInput application_input(int i) {
  static const char* const kStatuses[] = {"saved", "researching", "ready", "submitted", "interviewing"};
  records::WorkspaceRecordInput input;
  input.kind = "application";
  input.title = "Company " + std::to_string(i % 1500);
  input.subtitle = "Role " + std::to_string(i % 41);
  input.status = kStatuses[i % 5];
  input.reference = "https://jobs.example.com/c" + std::to_string(i % 1500) + "/r" + std::to_string(i);
  input.tags = {"applied"};
  input.notes = "Follow up after a week";
  input.metadata = json::Value::object({{"favorite", true}, {"source", "manual"}});
  input.enabled = true;
  return input;
}

namespace {

void seed_records(Repository& repository, int applications) {
  auto guard = repository.lock_operation().value();
  auto connection = open_database_connection(repository.database_path()).value();
  auto transaction = sqlite::Transaction::begin(connection, "BEGIN IMMEDIATE").value();
  const std::string now = time::now_rfc3339();
  for (int i = 0; i < kTargets; ++i) {
    check(upsert_workspace_record(connection, repository, target_input(i), now, false), "seed target");
  }
  for (int i = 0; i < applications; ++i) {
    check(upsert_workspace_record(connection, repository, application_input(i), now, false), "seed application");
  }
  for (int i = 0; i < kInterviews; ++i) {
    check(store_interview(connection, repository, interview_input(i), now), "seed interview");
  }
  auto insert = connection.prepare(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1) INSERT INTO activity_entries "
      "SELECT lower(hex(randomblob(16))),'application_target','t'||i,'saved','Saved application_target: t'||i,"
      "strftime('%Y-%m-%dT%H:%M:%f+00:00','2026-01-01',i||' seconds') FROM n"
  );
  check(insert, "prepare activity");
  check(insert->bind_all(kActivity - (kTargets + kInterviews)), "bind activity");
  check(insert->run(), "seed activity");
  check(transaction.commit(), "commit seed");
}

}  // namespace

void seed(Repository& repository, int applications) {
  seed_records(repository, applications);
  check(save_profile_settings(repository, {"Ada", "ada@example.com", {"a@x.io"}, true}), "settings");
}

// Every active record of the page's kinds and every active interview, plus
// the second reading of interviews and of application, assessment, goal and
// target records by the notifications, plus the settings row.
std::vector<std::string> reload_payloads(Repository& repository) {
  auto connection = open_database_connection(repository.database_path()).value();
  std::vector<std::string> payloads;
  auto collect = [&](const char* sql) {
    auto query = connection.prepare(sql).value();
    check(query.bind_all(), "bind");
    while (query.step().value()) payloads.push_back(query.text(0).value());
  };
  collect("SELECT private_payload FROM workspace_records WHERE archived_at IS NULL AND kind<>'support_ticket'");
  collect("SELECT private_payload FROM interviews WHERE archived_at IS NULL");
  collect("SELECT private_payload FROM interviews WHERE archived_at IS NULL");
  collect(
      "SELECT private_payload FROM workspace_records WHERE archived_at IS NULL AND kind IN "
      "('application','assessment','goal','application_target')"
  );
  collect("SELECT private_payload FROM profile_settings");
  return payloads;
}

double floor_ms(Repository& repository, const std::vector<std::string>& payloads, int runs) {
  return median_ms(runs, [&] {
    for (const auto& sealed : payloads) {
      auto plaintext = open_private_text(repository, sealed);
      check(plaintext, "open");
      check(json::parse(*plaintext), "parse");
    }
  });
}

}  // namespace tovrin::bench
