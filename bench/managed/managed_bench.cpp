// The managed client's costs: sealing envelopes, what queueing adds to a
// save once a migration is verified, reading the outbox and the status at
// 10,000 rows, and identity requests to a loopback fake of the service.
//
//   managed_bench
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench/checked.h"
#include "harness/fake_managed_service.h"
#include "managed/client.h"
#include "managed/outbox.h"
#include "managed/service_url.h"
#include "repository/key_ring.h"
#include "repository/managed_envelope.h"
#include "repository/repository.h"
#include "repository/secret_store.h"
#include "harness/memory_secret_store.h"
#include "repository/workspace_records.h"

using namespace tovrin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::checked;
using bench::ms_since;

const std::string kMigration = "5f0c8a52-6a0e-4e8e-9f7e-0d5c1c7f2a11";

records::WorkspaceRecordInput goal(int i) {
  records::WorkspaceRecordInput in;
  in.id = "goal-" + std::to_string(i % 100);
  in.kind = "goal";
  in.title = "Goal " + std::to_string(i);
  in.status = "active";
  in.metadata = json::Value::object({{"notes", std::string(900, 'n')}});
  in.enabled = true;
  return in;
}

double median_save_ms(repository::Repository& repository, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    checked(repository::save_workspace_record(repository, goal(i)), "save");
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("tovrin-managed-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto repository =
      checked(repository::open_repository(root, std::make_shared<repository::MemorySecretStore>()), "open");
  checked(repository::load_workspace_key(*repository, "ws-bench"), "workspace key");

  for (std::size_t size : {std::size_t{1024}, std::size_t{16 * 1024}}) {
    const json::Value payload = json::Value::object({{"body", std::string(size - 12, 'x')}});
    const int count = 20'000;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      checked(repository::encrypt_managed_envelope(*repository, "ws-bench", "goal", "g", i, payload), "seal");
    }
    const double ms = ms_since(start);
    std::printf("seal %zu B payloads: %.0f seals/s on one core (goal >= 20000 at 1 KB)\n", size, count * 1000.0 / ms);
  }

  const double plain = median_save_ms(*repository, 300);
  {
    auto connection = checked(repository::open_database_connection(repository->database_path()), "connect");
    checked(
        connection.exec(("INSERT INTO managed_migrations VALUES ('" + kMigration +
                         "','ws-bench','cloud_roundtrip_verified','s','m','{}','2026-01-01T00:00:00+00:00',NULL)")
                            .c_str()),
        "migration"
    );
  }
  const double queued = median_save_ms(*repository, 300);
  std::printf(
      "save_record median: %.3f ms without a verified migration, %.3f ms with (queueing adds %.3f ms, goal <= 1)\n",
      plain, queued, queued - plain
  );

  {
    auto connection = checked(repository::open_database_connection(repository->database_path()), "connect");
    const auto sealed = checked(
        repository::encrypt_managed_envelope(*repository, "ws-bench", "goal", "g", 1, json::Value::object()), "seal"
    );
    const std::string stored = repository::managed_envelope_json(sealed.envelope);
    auto insert = checked(
        connection.prepare("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<9999) "
                           "INSERT INTO managed_migration_outbox SELECT ?1,'g-'||i,'goal',1,?2,'h',NULL FROM n"),
        "prepare"
    );
    checked(insert.bind_all(kMigration, stored), "bind");
    checked(insert.run(), "insert");
  }
  auto start = Clock::now();
  const auto rows = checked(managed::read_migration_outbox(*repository, kMigration), "outbox");
  std::printf("read_migration_outbox of %zu rows: %.1f ms (goal <= 150)\n", rows.size(), ms_since(start));
  start = Clock::now();
  const auto status = checked(managed::load_managed_migration_status(*repository), "status");
  std::printf(
      "migration status over %llu rows: %.2f ms (goal <= 10)\n",
      static_cast<unsigned long long>(status ? status->record_count : 0), ms_since(start)
  );

  testing::FakeManagedService service;
  service.add_session("bench-token-0123456789abcdef", "ws-bench");
  const http::Client client = checked(http::Client::create(), "client");
  const Url base = checked(managed::validate_managed_service_url(service.base_url()), "url");
  const int requests = 2'000;
  start = Clock::now();
  for (int i = 0; i < requests; ++i) {
    checked(
        managed::check_managed_identity(
            client, base, "bench-token-0123456789abcdef", http::TimeLimits::whole(std::chrono::seconds(8))
        ),
        "identity"
    );
  }
  std::printf("identity requests to the loopback fake: %.0f/s (goal >= 2000)\n", requests * 1000.0 / ms_since(start));
  fs::remove_all(root);
  return 0;
}
