// A career sync of 500 items (half of them matching stored records or
// interviews, a tenth held for review) applied to a workspace of 10,000
// applications and 500 interviews, next to plain record saves on the same
// database. Prints the whole apply, the load it starts with, the per-item
// median and longest item, and the median and longest plain save. The repository lock is held by the load and by each
// save for their own duration only, so the longest hold is at most the
// longer of the load and the longest item.
//
//   career_sync_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench/checked.h"
#include "harness/memory_secret_store.h"
#include "harness/temp_dir.h"
#include "repository/interviews.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"
#include "runtime/career_sync.h"

using namespace tovrin;
using bench::checked;
using bench::ms_since;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kApplications = 10'000;
constexpr int kInterviews = 500;
constexpr int kItems = 500;

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

records::WorkspaceRecordInput application(int i, bool synced) {
  records::WorkspaceRecordInput in;
  in.kind = "application";
  in.title = "Company " + std::to_string(i);
  in.subtitle = "Engineer";
  in.status = "submitted";
  in.reference = "https://jobs.example.com/" + std::to_string(i);
  in.notes = "Applied";
  in.metadata =
      synced ? json::Value::object(
                   {{"syncSource", "google"}, {"externalId", "ext-" + std::to_string(i)}, {"reviewState", "confirmed"}}
               )
             : json::Value::object({{"favorite", false}});
  in.enabled = true;
  return in;
}

records::InterviewInput interview(int i) {
  records::InterviewInput in;
  in.title = "Interview " + std::to_string(i);
  in.company = "Company " + std::to_string(i);
  in.role = "Engineer";
  in.stage = "technical";
  in.starts_at = "2099-01-01T10:00:00Z";
  in.timezone = "Asia/Kolkata";
  in.duration_minutes = 45;
  in.meeting_url = "https://meet.example.com/" + std::to_string(i);
  in.status = "scheduled";
  in.notes = i < 25 ? "[tovrin-sync:google:int-" + std::to_string(i) + "]\nOld" : "Prepared notes";
  return in;
}

// 500 items: 400 applications (200 matching stored ones), 50 interviews (25
// matching), 50 held (25 matching pending records written by the sync).
std::vector<records::ConnectorSyncItem> payload() {
  std::vector<records::ConnectorSyncItem> items;
  for (int i = 0; i < kItems; ++i) {
    records::ConnectorSyncItem item;
    item.title = "Engineer";
    item.company = "Company " + std::to_string(i);
    item.role = "Engineer";
    item.status = "interviewing";
    item.reference = "https://mail.example.com/" + std::to_string(i);
    item.notes = "Seen in the inbox";
    item.duration_minutes = 60;
    item.confidence = 0.9;
    if (i < 400) {
      item.kind = "application";
      item.external_id = "ext-" + std::to_string(i < 200 ? i : 100'000 + i);
    } else if (i < 450) {
      item.kind = "interview";
      item.external_id = "int-" + std::to_string(i - 400);
      item.starts_at = "2099-02-01T10:00:00Z";
    } else {
      item.kind = "application";
      item.external_id = "held-" + std::to_string(i < 475 ? i - 450 : i);
      item.confidence = 0.5;
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

int main() {
  tovrin::testing::TempDir dir("tovrin-career-sync-bench");
  auto repository =
      checked(repository::open_repository(dir / "data", std::make_shared<repository::MemorySecretStore>()), "open");
  for (int i = 0; i < kApplications; ++i)
    checked(repository::save_workspace_record(*repository, application(i, i < 200)), "seed application");
  for (int i = 0; i < kInterviews; ++i)
    checked(repository::upsert_interview(*repository, interview(i)), "seed interview");
  // The pending records that half of the held items match.
  std::vector<records::ConnectorSyncItem> held;
  for (int i = 0; i < 25; ++i) {
    records::ConnectorSyncItem item;
    item.kind = "application";
    item.external_id = "held-" + std::to_string(i);
    item.company = "Company";
    item.confidence = 0.5;
    held.push_back(item);
  }
  checked(runtime::apply_synced_items(*repository, "google", "codex", {0, held}), "seed held");

  const std::vector<records::ConnectorSyncItem> items = payload();
  const auto whole = Clock::now();
  auto started = Clock::now();
  runtime::SyncedItemsWriter writer = checked(runtime::SyncedItemsWriter::load(*repository, "google", "codex"), "load");
  const double load_ms = ms_since(started);
  std::vector<double> per_item;
  for (const auto& item : items) {
    started = Clock::now();
    checked(writer.apply(item), "apply");
    per_item.push_back(ms_since(started));
  }
  const double total_ms = ms_since(whole);
  const runtime::CareerSyncSummary summary = writer.summary(items.size());

  std::vector<double> plain;
  for (int i = 0; i < kItems; ++i) {
    started = Clock::now();
    checked(repository::save_workspace_record(*repository, application(kApplications + i, false)), "plain save");
    plain.push_back(ms_since(started));
  }

  const double item_max = *std::ranges::max_element(per_item);
  std::printf("workspace: %d applications, %d interviews; payload: %d items\n", kApplications, kInterviews, kItems);
  std::printf("summary: %s\n", summary.detail.c_str());
  std::printf("apply total: %.1f ms (load %.1f ms, items %.1f ms)\n", total_ms, load_ms, total_ms - load_ms);
  std::printf("per item: median %.3f ms, longest %.3f ms\n", median(per_item), item_max);
  std::printf("plain save_record: median %.3f ms, longest %.3f ms\n", median(plain), *std::ranges::max_element(plain));
  std::printf("per item / plain save (medians): %.2f\n", median(per_item) / median(plain));
  std::printf(
      "longest repository lock hold: at most %.1f ms (%s)\n", std::max(load_ms, item_max),
      load_ms > item_max ? "the load" : "one item"
  );
  return 0;
}
