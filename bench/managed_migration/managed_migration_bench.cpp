// The managed migration's costs, printed as figures:
// - preparing 10,000 records and 500 interviews: how long the operation lock
//   is held (the whole preparation), and the process's peak memory (goal: 5 s);
// - uploading and verifying them against a loopback fake of the service
//   (goal: 60 s): envelopes per second and the share spent marking rows;
// - rolling back a workspace of about 50 MB (goal: 2 s).
//
//   managed_migration_bench [records] [interviews]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/checked.h"
#include "common/time.h"
#include "harness/fake_managed_service.h"
#include "harness/memory_secret_store.h"
#include "managed/migration_prepare.h"
#include "managed/migration_rollback.h"
#include "managed/migration_upload.h"
#include "repository/interviews.h"
#include "repository/repository.h"
#include "repository/secret_store.h"
#include "repository/workspace_records.h"

using namespace tovrin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kWorkspace = "7d444840-9dc0-41c6-9a2e-5cb0a2c8f2b1";
const std::string kToken = "session-token-0123456789abcdef";
const std::string kConnector = "managed-1";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using bench::checked;

long peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

std::unique_ptr<repository::Repository> open(const fs::path& data, std::shared_ptr<repository::SecretStore> secrets) {
  return checked(repository::open_repository(data, std::move(secrets)), "open");
}

// Rows written in one transaction: the benchmark measures the migration,
// not the saves.
void fill(repository::Repository& repository, int records, int interviews, std::size_t notes_bytes) {
  sqlite::Connection connection = checked(repository::open_database_connection(repository.database_path()), "connect");
  sqlite::Transaction transaction = checked(sqlite::Transaction::begin(connection), "begin");
  const std::string now = time::now_rfc3339();
  for (int i = 0; i < records; ++i) {
    records::WorkspaceRecordInput in;
    in.id = "record-" + std::to_string(i);
    in.kind = i % 3 == 0 ? "goal" : "application_target";
    in.title = "Record " + std::to_string(i);
    in.status = "active";
    in.reference = "https://jobs.example.com/" + std::to_string(i);
    in.notes = std::string(notes_bytes, 'n');
    in.metadata = json::Value::object({{"index", i}});
    in.enabled = true;
    checked(repository::upsert_workspace_record(connection, repository, in, now, false), "record");
  }
  for (int i = 0; i < interviews; ++i) {
    records::InterviewInput in;
    in.id = "interview-" + std::to_string(i);
    in.title = "Round " + std::to_string(i);
    in.company = "Acme";
    in.role = "Engineer";
    in.stage = "technical";
    in.starts_at = "2026-12-20T10:00:00+00:00";
    in.timezone = "UTC";
    in.duration_minutes = 45;
    in.meeting_url = "https://meet.example.com/" + std::to_string(i);
    in.status = "scheduled";
    in.notes = "Prepare the system design story.";
    checked(repository::store_interview(connection, repository, in, now), "interview");
  }
  checked(transaction.commit(), "commit");
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const int interviews = argc > 2 ? std::atoi(argv[2]) : 500;
  const fs::path root = fs::temp_directory_path() / ("tovrin-migration-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto secrets = std::make_shared<repository::MemorySecretStore>();
  checked(secrets->save(repository::kConnectorSecretService, kConnector, kToken), "token");

  // Preparation.
  auto repository = open(root / "workspace", secrets);
  fill(*repository, records, interviews, 200);
  const long rss_before = peak_rss_mib();
  auto started = Clock::now();
  const managed::ManagedMigrationStatus prepared = checked(
      managed::export_managed_migration(*repository, kWorkspace, root / "workspace" / "managed-migrations"), "prepare"
  );
  const double prepare_s = seconds_since(started);
  std::printf(
      "prepare: %llu envelopes, lock held %.2f s (goal <= 5 s), peak RSS %ld MiB (%ld MiB before)\n",
      static_cast<unsigned long long>(prepared.record_count), prepare_s, peak_rss_mib(), rss_before
  );

  // Upload and round-trip verification.
  testing::FakeManagedService service;
  service.add_session(kToken, kWorkspace);
  service.set_page_size(managed::kFurtherPageAt);
  managed::UploadFigures figures;
  started = Clock::now();
  const managed::ManagedMigrationStatus verified = checked(
      managed::upload_managed_migration(
          *repository, {}, {prepared.migration_id, service.base_url(), kConnector}, &figures
      ),
      "upload"
  );
  const double upload_s = seconds_since(started);
  const double marking_s = std::chrono::duration<double>(figures.marking).count();
  std::printf(
      "upload: %zu envelopes sent and verified (%s) in %.2f s (goal <= 60 s), %.0f envelopes/s, "
      "%.0f %% of the time marking rows\n",
      figures.sent, verified.phase.c_str(), upload_s, figures.sent / upload_s, 100.0 * marking_s / upload_s
  );

  // Rollback of a workspace of about 50 MB.
  auto large = open(root / "large", secrets);
  fill(*large, 5'000, 0, 7'500);
  const managed::ManagedMigrationStatus snapshot = checked(
      managed::export_managed_migration(*large, kWorkspace, root / "large" / "managed-migrations"), "prepare large"
  );
  const double database_mib = static_cast<double>(fs::file_size(snapshot.snapshot_file)) / (1024.0 * 1024.0);
  started = Clock::now();
  checked(managed::rollback_managed_migration(*large, snapshot.migration_id), "rollback");
  std::printf("rollback: %.1f MiB database restored in %.2f s (goal <= 2 s)\n", database_mib, seconds_since(started));

  fs::remove_all(root);
  return 0;
}
