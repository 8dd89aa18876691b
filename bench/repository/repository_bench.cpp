// The repository on a realistic single-user workspace in a temporary file
// database: 10,000 application targets with 1 KB of metadata each, 500
// interviews, 100,000 activity entries. Prints save_record latency (median and
// p95), list_records for the targets, the page's whole reload (the 17 reads of
// loadWorkspace), list_notifications, and the floor: opening and parsing the
// sealed payloads that reload touches, alone. The reload is also split per
// read: its time, the connections it opens and the bytes of its answer text.
// list_notifications is timed beside its former form (every application,
// assessment, goal and target opened) in the same run. The secret store is in
// memory so that only the repository is measured.
// Usage: repository_bench [save samples, default 200]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/json/decode.h"
#include "common/json/reader.h"
#include "bench/repository/workspace.h"
#include "common/time.h"
#include "records/writers.h"
#include "harness/memory_secret_store.h"
#include "repository/encryption.h"
#include "repository/interviews.h"
#include "repository/notifications.h"
#include "repository/profile_settings.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"

namespace {

using namespace tovrin;
using namespace tovrin::repository;
using namespace tovrin::bench;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One read of the page's reload and the answer text it gives.
struct Read {
  std::string name;
  std::function<std::string()> answer;
};

template <typename T>
std::string answer_text(const Result<T>& result, const std::string& what) {
  check(result, what.c_str());
  return json::to_text(*result);
}

std::vector<Read> reload_reads(Repository& repository) {
  std::vector<Read> reads;
  reads.push_back({"list_interviews", [&] { return answer_text(load_interviews(repository), "list_interviews"); }});
  reads.push_back({"list_notifications", [&] {
                     return answer_text(collect_notifications(repository), "list_notifications");
                   }});
  for (const char* kind : kPageKinds) {
    reads.push_back({std::string("list_records ") + kind, [&repository, kind] {
                       return answer_text(load_records_by_kind(repository, kind), kind);
                     }});
  }
  reads.push_back({"list_activity", [&] {
                     return answer_text(list_activity_entries(repository, 200), "list_activity");
                   }});
  reads.push_back({"get_settings", [&] { return answer_text(load_profile_settings(repository), "get_settings"); }});
  return reads;
}

// The reload as the desktop answers it: record lists from their kept texts.
void reload_kept(Repository& repository) {
  check(load_interviews(repository), "list_interviews");
  check(collect_notifications(repository), "list_notifications");
  for (const char* kind : kPageKinds) check(repository.list_answers().answer(repository, kind), kind);
  check(list_activity_entries(repository, 200), "list_activity");
  check(load_profile_settings(repository), "get_settings");
}

void reload(Repository& repository) {
  check(load_interviews(repository), "list_interviews");
  check(collect_notifications(repository), "list_notifications");
  for (const char* kind : kPageKinds) check(load_records_by_kind(repository, kind), kind);
  check(list_activity_entries(repository, 200), "list_activity");
  check(load_profile_settings(repository), "get_settings");
}

// list_notifications as it was: every row of the four kinds opened, one
// connection each.
std::vector<records::WorkspaceNotification> notifications_from_every_row(Repository& repository) {
  NotificationSources sources;
  sources.interviews = load_interviews(repository).value();
  sources.applications = load_records_by_kind(repository, "application").value();
  sources.assessments = load_records_by_kind(repository, "assessment").value();
  sources.goals = load_records_by_kind(repository, "goal").value();
  sources.targets = load_records_by_kind(repository, "application_target").value();
  return derive_notifications(sources, time::now());
}

}  // namespace

int main(int argc, char** argv) {
  const int save_samples = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  std::string pattern = (std::filesystem::temp_directory_path() / "tovrin-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const std::filesystem::path dir = pattern;
  auto secrets = std::make_shared<MemorySecretStore>();
  auto repository = std::move(open_repository(dir, secrets).value());

  auto start = Clock::now();
  seed(*repository);
  std::printf(
      "seeded %d targets, %d interviews, %d activity entries in %.0f ms\n", kTargets, kInterviews, kActivity,
      ms_since(start)
  );

  std::vector<double> saves;
  for (int i = 0; i < save_samples; ++i) {
    const auto input = target_input(kTargets + i);
    const auto t = Clock::now();
    check(save_workspace_record(*repository, input), "save_record");
    saves.push_back(ms_since(t));
  }
  std::printf(
      "save_record (application_target, 1 KB metadata): median %.3f ms, p95 %.3f ms over %d saves\n", median(saves),
      percentile(saves, 0.95), save_samples
  );

  const double list_ms =
      median_ms(5, [&] { check(load_records_by_kind(*repository, "application_target"), "list_records"); });
  std::printf("list_records application_target (%d records): median %.1f ms\n", kTargets + save_samples, list_ms);

  const double notifications_ms = median_ms(5, [&] { check(collect_notifications(*repository), "notes"); });
  const double every_row_ms = median_ms(5, [&] { notifications_from_every_row(*repository); });
  std::printf(
      "list_notifications: median %.1f ms (every row opened, as before: %.1f ms)\n", notifications_ms, every_row_ms
  );

  const std::uint64_t connections_before = database_connections_opened();
  const double reload_ms = median_ms(5, [&] { reload(*repository); });
  std::printf(
      "reload (17 reads of loadWorkspace): median %.1f ms, %.0f connections opened per reload\n", reload_ms,
      static_cast<double>(database_connections_opened() - connections_before) / 5
  );

  reload_kept(*repository);
  const double kept_target_list_ms = median_ms(5, [&] {
    check(repository->list_answers().answer(*repository, "application_target"), "kept target list");
  });
  std::printf("list_records application_target answered from its kept text: median %.1f ms\n", kept_target_list_ms);
  int saved_goal = 0;
  const double kept_goal_ms = median_ms(5, [&] {
    records::WorkspaceRecordInput goal;
    goal.kind = "goal";
    goal.title = "Goal " + std::to_string(saved_goal++);
    goal.status = "active";
    goal.metadata = json::Value::object();
    check(save_workspace_record(*repository, goal), "save goal");
    reload_kept(*repository);
  });
  int saved_target = 0;
  const double kept_target_ms = median_ms(5, [&] {
    check(save_workspace_record(*repository, target_input(kTargets + save_samples + saved_target++)), "save target");
    reload_kept(*repository);
  });
  std::printf(
      "save + reload with kept list answers: median %.1f ms after a goal save, %.1f ms after a target save\n",
      kept_goal_ms, kept_target_ms
  );

  std::printf("reload per read: median ms, connections opened, answer bytes\n");
  std::size_t reload_bytes = 0;
  for (const auto& read : reload_reads(*repository)) {
    const std::uint64_t opened = database_connections_opened();
    std::size_t bytes = 0;
    const double read_ms = median_ms(3, [&] { bytes = read.answer().size(); });
    const auto connections = (database_connections_opened() - opened) / 3;
    reload_bytes += bytes;
    std::printf(
        "  %-36s %8.1f %3llu %10zu\n", read.name.c_str(), read_ms, static_cast<unsigned long long>(connections), bytes
    );
  }
  std::printf("reload answer text: %zu bytes\n", reload_bytes);

  const auto targets = load_records_by_kind(*repository, "application_target").value();
  std::size_t written = 0;
  const double write_ms = median_ms(5, [&] { written = json::to_text(targets).size(); });
  std::printf(
      "JSON writing of the target list: %zu bytes in %.1f ms (%.0f MB/s)\n", written, write_ms,
      static_cast<double>(written) / 1e3 / write_ms
  );

  const auto payloads = reload_payloads(*repository);
  const double floor = floor_ms(*repository, payloads, 5);
  std::printf("floor (open and parse the %zu sealed payloads of a reload): median %.1f ms\n", payloads.size(), floor);
  std::printf("reload / floor: %.2f\n", reload_ms / floor);

  repository.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
