// The career assistant's summary and prompt over a large workspace: 10,000
// applications, 1,000 assessments, 1,000 goals and 500 interviews. Prints the
// time spent in the repository's loads and in building and writing the
// summary and prompt (goal: under 1 s together), median of the runs.
//
//   assistant_bench [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench/checked.h"
#include "common/time.h"
#include "harness/memory_secret_store.h"
#include "records/record_kinds.h"
#include "repository/interviews.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"
#include "runtime/career_assistant.h"

using namespace tovrin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::checked;
using bench::ms_since;

records::WorkspaceRecordInput record(std::string_view kind, int i) {
  records::WorkspaceRecordInput in;
  in.kind = std::string(kind);
  in.title = "Senior Platform Engineer " + std::to_string(i);
  in.subtitle = "Company " + std::to_string(i % 700);
  in.status = i % 3 == 0 ? "applied" : "active";
  if (i % 4 == 0) in.due_at = "2026-12-" + std::to_string(10 + i % 18) + "T09:00:00Z";
  in.notes = std::string(400, 'n');
  in.metadata = json::Value::object(
      {{"syncSource", i % 2 ? "gmail" : "linkedin"},
       {"confidence", 0.5 + (i % 50) / 100.0},
       {"reviewState", i % 5 ? "confirmed" : "pending"},
       {"evidence", std::string(600, 'e')}}
  );
  in.enabled = true;
  return in;
}

records::InterviewInput interview(int i) {
  records::InterviewInput in;
  in.title = "Interview " + std::to_string(i);
  in.company = "Company " + std::to_string(i);
  in.role = "SRE";
  in.stage = "technical";
  in.starts_at = "2026-12-" + std::to_string(10 + i % 18) + "T" + std::to_string(10 + i % 9) + ":00:00Z";
  in.timezone = "UTC";
  in.duration_minutes = 45;
  in.status = "scheduled";
  in.notes = std::string(300, 'n');
  return in;
}

void seed(repository::Repository& repository) {
  auto guard = checked(repository.lock_operation(), "lock");
  auto connection = checked(repository::open_database_connection(repository.database_path()), "open");
  auto transaction = checked(sqlite::Transaction::begin(connection, "BEGIN IMMEDIATE"), "begin");
  const std::string now = time::now_rfc3339();
  namespace kind = records::record_kind;
  const std::pair<std::string_view, int> counts[] = {
      {kind::application, 10'000}, {kind::assessment, 1'000}, {kind::goal, 1'000}};
  for (const auto& [name, count] : counts)
    for (int i = 0; i < count; ++i)
      checked(repository::upsert_workspace_record(connection, repository, record(name, i), now, false), "record");
  for (int i = 0; i < 500; ++i)
    checked(repository::store_interview(connection, repository, interview(i), now), "interview");
  if (auto committed = transaction.commit(); !committed) {
    std::fprintf(stderr, "commit: %s\n", committed.error().c_str());
    std::exit(1);
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path dir = fs::temp_directory_path() / ("tovrin-assistant-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  auto repository =
      checked(repository::open_repository(dir, std::make_shared<repository::MemorySecretStore>()), "open");
  const auto seeding = Clock::now();
  seed(*repository);
  std::printf(
      "seeded 10,000 applications, 1,000 assessments, 1,000 goals, 500 interviews in %.0f ms\n", ms_since(seeding)
  );

  std::vector<double> loads, writes, totals;
  std::size_t prompt_bytes = 0;
  for (int run = 0; run < runs; ++run) {
    namespace kind = records::record_kind;
    const auto start = Clock::now();
    const auto applications = checked(repository::load_records_by_kind(*repository, kind::application), "load");
    const auto assessments = checked(repository::load_records_by_kind(*repository, kind::assessment), "load");
    const auto goals = checked(repository::load_records_by_kind(*repository, kind::goal), "load");
    const auto interviews = checked(repository::load_interviews(*repository), "load");
    const double loaded = ms_since(start);
    const auto writing = Clock::now();
    const std::string prompt = runtime::career_prompt(
        runtime::career_summary(applications, assessments, goals, interviews), "What should I do next?"
    );
    const double written = ms_since(writing);
    prompt_bytes = prompt.size();
    loads.push_back(loaded);
    writes.push_back(written);
    totals.push_back(loaded + written);
  }
  std::printf("prompt: %zu bytes\n", prompt_bytes);
  std::printf("repository loads: %.1f ms (median of %d)\n", median(loads), runs);
  std::printf("summary and prompt: %.2f ms\n", median(writes));
  std::printf("together: %.1f ms (goal: under 1000 ms)\n", median(totals));
  fs::remove_all(dir);
  return 0;
}
