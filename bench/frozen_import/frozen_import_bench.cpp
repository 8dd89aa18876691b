// The frozen campaign import against a full workspace: 1,000 lines of about
// 2 KB bound to one 1 MB document, over 10,000 stored targets, 1,000
// applications and 1,000 receipts. Prints the validation phase, the storage
// phase (the repository lock is held for exactly that phase) and the whole
// command, as the median of three runs on fresh copies of the workspace.
//
//   frozen_import_bench [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "applications/frozen_files.h"
#include "applications/frozen_lines.h"
#include "bench/checked.h"
#include "common/crypto.h"
#include "common/time.h"
#include "harness/memory_secret_store.h"
#include "repository/repository.h"
#include "repository/secret_store.h"
#include "repository/workspace_records.h"

using namespace tovrin;
using namespace tovrin::repository;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::checked;
using bench::ms_since;

constexpr int kTargets = 10'000;
constexpr int kApplications = 1'000;
constexpr int kReceipts = 1'000;
constexpr int kLines = 1'000;

void write_file(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

records::WorkspaceRecordInput stored(const char* kind, int i) {
  records::WorkspaceRecordInput in;
  in.id = std::string(kind) + "-" + std::to_string(i);
  in.kind = kind;
  in.title = "Company " + std::to_string(i);
  in.subtitle = "Engineer";
  in.status = std::string_view(kind) == "application_target" ? "qualified" : "submitted";
  if (std::string_view(kind) == "application_receipt") in.status = "receipt_verified";
  in.reference = "https://boards.example.com/jobs/" + std::string(kind) + std::to_string(i);
  in.metadata = json::Value::object(
      {{"externalJobId", "JR" + std::to_string(i)},
       {"targetId", "application_target-" + std::to_string(i)},
       {"authority", "greenhouse"},
       {"successText", "Thank you for applying"},
       {"receivedAt", "2026-01-01T00:00:00Z"},
       {"proofUrl", "https://boards.example.com/jobs/" + std::string(kind) + std::to_string(i)},
       {"evidence", std::string(700, 'e')}}
  );
  in.enabled = true;
  return in;
}

void seed(Repository& repository) {
  auto guard = checked(repository.lock_operation(), "lock");
  auto connection = checked(open_database_connection(repository.database_path()), "open");
  auto transaction = checked(sqlite::Transaction::begin(connection, "BEGIN IMMEDIATE"), "begin");
  const std::string now = time::now_rfc3339();
  for (int i = 0; i < kTargets; ++i)
    checked(upsert_workspace_record(connection, repository, stored("application_target", i), now, false), "target");
  for (int i = 0; i < kApplications; ++i)
    checked(upsert_workspace_record(connection, repository, stored("application", i), now, false), "application");
  for (int i = 0; i < kReceipts; ++i)
    checked(upsert_workspace_record(connection, repository, stored("application_receipt", i), now, false), "receipt");
  if (auto committed = transaction.commit(); !committed) checked(Result<int>(fail(committed.error())), "commit");
}

std::string inventory_text() {
  std::string out;
  for (int i = 0; i < kLines; ++i) {
    char id[25];
    std::snprintf(id, sizeof id, "%024x", i);
    json::Value line = json::Value::object(
        {{"inventoryId", id},
         {"company", "Frozen Company " + std::to_string(i)},
         {"title", "Senior Platform Engineer"},
         {"canonicalUrl", "https://boards.greenhouse.io/frozen" + std::to_string(i) + "/jobs/" + std::to_string(i)},
         {"externalJobId", "FJ-" + std::to_string(i)},
         {"provider", "greenhouse"},
         {"queue", "execution-eligible"},
         {"sourceRecordSha256", std::string(64, 'a')},
         {"documentRoute", "resume"},
         {"executionEligible", true},
         {"location", "Remote, Europe"},
         {"fitRationale", std::string(1500, 'r')}}
    );
    out += line.dump() + "\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path root = fs::temp_directory_path() / ("tovrin-frozen-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const auto secrets = std::make_shared<MemorySecretStore>();
  const fs::path seed_dir = root / "seed";
  {
    auto started = Clock::now();
    auto repository = checked(open_repository(seed_dir, secrets), "open seed");
    seed(*repository);
    std::printf(
        "seeded %d targets, %d applications, %d receipts in %.0f ms\n", kTargets, kApplications, kReceipts,
        ms_since(started)
    );
  }
  write_file(root / "resume.pdf", std::string(1 << 20, 'p'));
  const std::string inventory = inventory_text();
  records::DocumentBindings bindings = {{"resume", (root / "resume.pdf").string()}};
  std::printf("inventory: %d lines, %zu bytes\n", kLines, inventory.size());

  std::vector<double> validation, storage, total;
  for (int run = 0; run < runs; ++run) {
    const fs::path dir = root / ("run-" + std::to_string(run));
    fs::copy(seed_dir, dir, fs::copy_options::recursive);
    auto repository = checked(open_repository(dir, secrets), "open run");

    // The checks alone, as the command runs them before it takes the lock.
    auto started = Clock::now();
    const auto lines = applications::frozen_inventory_lines(inventory);
    const applications::FrozenBatchFacts facts{std::string(64, 'b'), crypto::sha256_hex(inventory), &bindings};
    checked(applications::validate_frozen_lines(lines, facts), "validate");
    const double checks = ms_since(started);

    records::FrozenInventoryImportInput input;
    input.build_id = std::string(64, 'b');
    input.inventory_sha256 = crypto::sha256_hex(inventory);
    input.jsonl = inventory;
    input.document_bindings = bindings;
    started = Clock::now();
    const auto result = checked(applications::import_frozen_inventory(*repository, input), "import");
    const double whole = ms_since(started);
    if (result.imported != kLines) std::fprintf(stderr, "imported %u, expected %d\n", result.imported, kLines);
    validation.push_back(checks);
    storage.push_back(whole - checks);
    total.push_back(whole);
    std::printf(
        "run %d: checks %.0f ms, storage (lock held) %.0f ms, whole command %.0f ms\n", run + 1, checks, whole - checks,
        whole
    );
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf(
      "median of %d: checks %.0f ms, lock hold %.0f ms (goal <= 1000), whole command %.0f ms (goal <= 2000)\n", runs,
      median(validation), median(storage), median(total)
  );
  fs::remove_all(root);
  return 0;
}
