#pragma once
// Career-data sync: the user's recent applications and interviews from one
// signed-in source (Gmail, "google", or the LinkedIn job tracker,
// "linkedin"), read by one run of `tovrin-control` in the managed browser and
// applied to the workspace item by item. Confident interviews become
// interviews, confident applications `application` records; what the AI was
// not sure of is written as an application pending review. A sync never
// deletes or archives anything. One sync runs at a time on a device.
//
// The body blocks (the control run, up to 90 s): call it from a worker.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/bounded_worker.h"
#include "common/json/decode.h"
#include "common/result.h"
#include "records/documents.h"

namespace tovrin::repository {
class Repository;
}

namespace tovrin::runtime {

// Items at or above this confidence are written as they are; the others
// wait for the user's review.
inline constexpr double kSyncConfidenceThreshold = 0.65;

struct CareerSyncRequest {
  std::string connector_id;    // connectorId
  std::string connector_type;  // connectorType: "google" or "linkedin"
  std::string cdp_url;         // cdpUrl, as the connector keeps it
  std::uint8_t days = 0;       // lookback, 1 to records::kMaxSyncLookbackDays
  std::string ai;              // "codex" or "claude"
};

// What a sync needs of the application.
struct CareerSyncHost {
  repository::Repository& repository;
  // Makes sure the browser a `cdpUrl` names answers and gives its endpoint
  // (the managed browser's reach_browser).
  std::function<Result<std::string>(std::string_view cdp_url)> ensure_browser;
  // The folder tovrin-control is taken from: the executable's own.
  std::function<Result<std::filesystem::path>()> program_dir;
  unsigned timeout_seconds = 90;
};

struct CareerSyncSummary {
  std::uint64_t scanned = 0;
  std::uint64_t applications_imported = 0;  // applicationsImported
  std::uint64_t interviews_imported = 0;    // interviewsImported
  std::uint64_t updated = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t held_for_review = 0;  // heldForReview
  std::string detail;

  bool operator==(const CareerSyncSummary&) const = default;
};

// Written field by field in declaration order.
const json::StructSpec<CareerSyncSummary>& json_struct(json::Tag<CareerSyncSummary>);

// The whole command: checks in order, the control run, the items applied.
Result<CareerSyncSummary> sync_connector(CareerSyncHost& host, const CareerSyncRequest& request);

// The control run alone: `program` with "--sync-source", "--days", "--ai",
// "--cdp" and the desktop's process id, no input, label "career sync".
Result<WorkerOutput> career_sync_run(
    const std::filesystem::path& program, const CareerSyncRequest& request, unsigned timeout_seconds
);

// One sync's writing, an item at a time: the stored applications and
// interviews are loaded once, each item is matched and written in its own
// repository operation, and the counters grow as it goes.
class SyncedItemsWriter {
 public:
  static Result<SyncedItemsWriter> load(
      repository::Repository& repository, std::string_view connector_type, std::string_view ai
  );
  SyncedItemsWriter(SyncedItemsWriter&&) noexcept;
  ~SyncedItemsWriter();

  // A failed save is the item's message; nothing of the item was written.
  Status apply(const records::ConnectorSyncItem& item);
  // The counters so far, with the payload's `scanned` and the detail.
  CareerSyncSummary summary(std::uint64_t scanned) const;

 private:
  struct State;
  explicit SyncedItemsWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Applies the payload's items in order. Stops at the first save that fails,
// with its message; what was saved before stays saved.
Result<CareerSyncSummary> apply_synced_items(
    repository::Repository& repository, std::string_view connector_type, std::string_view ai,
    const records::ConnectorSyncPayload& payload
);

}  // namespace tovrin::runtime
