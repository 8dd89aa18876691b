#include "runtime/career_sync.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "common/cdp_endpoint.h"
#include "common/control_program.h"
#include "common/failure_guard.h"
#include "common/log.h"
#include "common/text.h"
#include "common/time.h"
#include "records/record_kinds.h"
#include "repository/interviews.h"
#include "repository/workspace_records.h"

namespace tovrin::runtime {
namespace {

using records::ConnectorSyncItem;
using records::Interview;
using records::InterviewInput;
using records::WorkspaceRecord;
using records::WorkspaceRecordInput;

constexpr std::string_view kLogTarget = "tovrin::sync";
constexpr std::string_view kLabel = "career sync";
constexpr std::string_view kReviewTag = "sync-review";
constexpr std::string_view kSyncedTag = "synced";
constexpr std::string_view kConfirmed = "confirmed";
constexpr std::string_view kPending = "pending";
constexpr std::uint16_t kMinInterviewMinutes = 5;
constexpr std::uint16_t kMaxInterviewMinutes = 1440;

// One sync at a time on the device, whichever thread asks.
std::atomic<bool> sync_running{false};

// "[tovrin-sync:{type}:{externalId}]": opens the notes of every interview a
// sync writes, so a later sync finds it again.
std::string sync_marker(std::string_view connector_type, std::string_view external_id) {
  return "[tovrin-sync:" + std::string(connector_type) + ":" + std::string(external_id) + "]";
}

std::string mapped_status(std::string_view status) {
  const std::string key = text::ascii_lower(text::trim(status));
  if (key == "offer") return "offer";
  if (key == "saved" || key == "ready" || key == "researching") return "saved";
  if (key == "rejected") return "rejected";
  if (key == "interview" || key == "interviewing") return "interviewing";
  if (key == "withdrawn") return "withdrawn";
  return "submitted";
}

// The applications loaded once, and found again by (syncSource, externalId)
// without a scan per item: the first loaded record of each key, as a scan
// would find it, kept up to date as the sync saves.
class SyncedApplications {
 public:
  explicit SyncedApplications(std::vector<WorkspaceRecord> records) : records_(std::move(records)) {
    for (std::size_t i = 0; i < records_.size(); ++i) index(i);
  }

  const WorkspaceRecord* find(std::string_view source, std::string_view external_id) const {
    const auto found = by_key_.find({std::string(source), std::string(external_id)});
    return found == by_key_.end() ? nullptr : &records_[found->second];
  }

  void stored(WorkspaceRecord record) {
    const auto same = std::ranges::find(records_, record.id, &WorkspaceRecord::id);
    if (same != records_.end()) {
      *same = std::move(record);
      index(static_cast<std::size_t>(same - records_.begin()));
    } else {
      records_.push_back(std::move(record));
      index(records_.size() - 1);
    }
  }

 private:
  void index(std::size_t at) {
    // A record whose source or ID is no text is found by no key: a sync's
    // source is always a named connector and a synced item always has an ID.
    const json::Value& metadata = records_[at].metadata;
    const bool keyed = metadata.contains("syncSource") && metadata["syncSource"].is_string() &&
                       metadata.contains("externalId") && metadata["externalId"].is_string();
    if (!keyed) return;
    by_key_.try_emplace(
        {json::string_or_empty(metadata, "syncSource"), json::string_or_empty(metadata, "externalId")}, at
    );
  }

  std::vector<WorkspaceRecord> records_;
  std::map<std::pair<std::string, std::string>, std::size_t> by_key_;
};

struct SyncContext {
  repository::Repository& repository;
  std::string connector_type;
  std::string ai;
  std::string synced_at;
  time::Instant now;
};

// The seven keys a sync owns in a record's metadata. A rewrite keeps every
// other key of the stored metadata (the user's favourite mark, the time of
// their review); a new record holds exactly these.
json::Value sync_metadata(
    const SyncContext& sync, const ConnectorSyncItem& item, std::string_view review_state,
    const WorkspaceRecord* existing
) {
  json::Value metadata = existing && existing->metadata.is_object() ? existing->metadata : json::Value::object();
  metadata["syncSource"] = sync.connector_type;
  metadata["externalId"] = item.external_id;
  metadata["confidence"] = std::isfinite(item.confidence) ? json::Value(item.confidence) : json::Value(nullptr);
  metadata["syncedAt"] = sync.synced_at;
  metadata["aiEngine"] = sync.ai;
  metadata["rawStatus"] = item.status;
  metadata["reviewState"] = review_state;
  return metadata;
}

// The sync's tags first, then the tags the user added to the stored record.
std::vector<std::string> sync_tags(
    std::string_view sync_tag, std::string_view connector_type, const WorkspaceRecord* existing
) {
  std::vector<std::string> tags = {std::string(sync_tag), std::string(connector_type)};
  if (!existing) return tags;
  for (const std::string& tag : existing->tags) {
    if (tag == kSyncedTag || tag == kReviewTag || std::ranges::find(tags, tag) != tags.end()) continue;
    tags.push_back(tag);
  }
  return tags;
}

WorkspaceRecordInput application_input(
    const SyncContext& sync, const ConnectorSyncItem& item, bool confident, const WorkspaceRecord* existing
) {
  WorkspaceRecordInput input;
  if (existing) input.id = existing->id;
  input.kind = records::record_kind::application;
  const std::string_view company = text::trim(item.company), role = text::trim(item.role);
  const std::string_view title = text::trim(item.title);
  if (confident) {
    input.title = std::string(company.empty() ? title : company);
    input.subtitle = std::string(role.empty() ? title : role);
    input.status = mapped_status(item.status);
  } else {
    input.title = company.empty() ? "Needs review \u00b7 " + std::string(sync.connector_type) : std::string(company);
    input.subtitle = role.empty() ? item.title : item.role;
    input.status = "researching";
  }
  input.reference = item.reference;
  input.tags = sync_tags(confident ? kSyncedTag : kReviewTag, sync.connector_type, existing);
  input.notes = item.notes;
  input.metadata = sync_metadata(sync, item, confident ? kConfirmed : kPending, existing);
  input.enabled = true;
  return input;
}

InterviewInput interview_input(
    const SyncContext& sync, const ConnectorSyncItem& item, time::Instant starts, const Interview* existing
) {
  InterviewInput input;
  if (existing) input.id = existing->id;
  const std::string_view title = text::trim(item.title);
  input.title = title.empty() ? "Interview \u00b7 " + item.company : std::string(title);
  input.company = item.company;
  input.role = item.role;
  input.stage = "technical";
  input.starts_at = *item.starts_at;
  input.timezone = "Asia/Kolkata";
  input.duration_minutes = std::clamp(item.duration_minutes, kMinInterviewMinutes, kMaxInterviewMinutes);
  input.meeting_url = item.reference;
  input.status = starts < sync.now ? "completed" : "scheduled";
  input.notes =
      text::trim_copy(sync_marker(sync.connector_type, item.external_id) + "\n" + std::string(text::trim(item.notes)));
  input.assistance_permitted = existing ? existing->assistance_permitted : true;
  input.favorite = existing ? existing->favorite : false;
  return input;
}

bool interview_unchanged(const Interview& stored, const InterviewInput& next) {
  return stored.title == next.title && text::trim(stored.company) == text::trim(next.company) &&
         text::trim(stored.role) == text::trim(next.role) && stored.starts_at == next.starts_at &&
         text::trim(stored.meeting_url) == text::trim(next.meeting_url) && stored.status == next.status &&
         stored.notes == next.notes;
}

bool application_unchanged(
    const WorkspaceRecord& stored, const WorkspaceRecordInput& next, const ConnectorSyncItem& item
) {
  return stored.title == next.title && stored.subtitle == next.subtitle && stored.status == next.status &&
         stored.reference == text::trim(item.reference) && stored.notes == text::trim(item.notes);
}

void replace_or_add(std::vector<Interview>& interviews, Interview stored) {
  const auto same = std::ranges::find(interviews, stored.id, &Interview::id);
  if (same != interviews.end())
    *same = std::move(stored);
  else
    interviews.push_back(std::move(stored));
}

std::string detail_sentence(const CareerSyncSummary& s) {
  return "Scanned " + std::to_string(s.scanned) + "; imported " + std::to_string(s.applications_imported) +
         " applications and " + std::to_string(s.interviews_imported) + " interviews; updated " +
         std::to_string(s.updated) + "; unchanged " + std::to_string(s.unchanged) + "; held " +
         std::to_string(s.held_for_review) + " for review";
}

// The reason a failed sync run gives the user: the start of what the worker
// wrote to stderr, or, when it wrote nothing, how it ended (a signal or its
// exit status), so a failure never reads as an empty message.
std::string failure_detail(const WorkerOutput& output) {
  std::string excerpt = stderr_excerpt(output.stderr_bytes);
  if (!excerpt.empty()) return excerpt;
  if (output.status.signal) return "worker was terminated before returning diagnostic output";
  return "worker exited with status " + std::to_string(output.status.code.value_or(-1)) + " and no diagnostic output";
}

Status check_request(const CareerSyncRequest& request) {
  if (request.connector_type != "linkedin" && request.connector_type != "google")
    return fail("Only Google and LinkedIn support career-data sync");
  if (request.days < 1 || request.days > records::kMaxSyncLookbackDays)
    return fail(std::string(records::kSyncLookbackMessage));
  if (request.ai != "codex" && request.ai != "claude") return fail("Sync AI must be Codex or Claude");
  return {};
}

Status check_saved_connector(repository::Repository& repository, const CareerSyncRequest& request) {
  auto connectors = TRY(repository::load_records_by_kind(repository, records::record_kind::connector));
  auto connector = repository::find_enabled_record(std::move(connectors), request.connector_id);
  if (!connector) return fail("Connector is missing, disabled, or disconnected");
  // The request's type was checked to be a named one: a saved type that is no
  // text reads as "" and matches none.
  if (json::string_or_empty(connector->metadata, "connectorType") != request.connector_type)
    return fail("Connector type does not match the saved connector");
  return {};
}

}  // namespace

const json::StructSpec<CareerSyncSummary>& json_struct(json::Tag<CareerSyncSummary>) {
  using T = CareerSyncSummary;
  static const json::StructSpec<T> spec(
      "CareerSyncSummary",
      {
          json::field<&T::scanned>("scanned"),
          json::field<&T::applications_imported>("applicationsImported"),
          json::field<&T::interviews_imported>("interviewsImported"),
          json::field<&T::updated>("updated"),
          json::field<&T::unchanged>("unchanged"),
          json::field<&T::held_for_review>("heldForReview"),
          json::field<&T::detail>("detail"),
      }
  );
  return spec;
}

Result<WorkerOutput> career_sync_run(
    const std::filesystem::path& program, const CareerSyncRequest& request, unsigned timeout_seconds
) {
  proc::Command command;
  command.program = program;
  command.args = {"--sync-source", request.connector_type, "--days", std::to_string(request.days), "--ai", request.ai,
                  "--cdp",         request.cdp_url};
  set_owner_pid_env(command, ::getpid());
  return run_bounded_worker(std::move(command), timeout_seconds, kLabel);
}

Result<CareerSyncSummary> sync_connector(CareerSyncHost& host, const CareerSyncRequest& request) {
  bool expected = false;
  if (!sync_running.compare_exchange_strong(expected, true))
    return fail("A career sync is already running on this device");
  // Released on every way out, success included: a failed sync never
  // blocks the next one.
  FailureGuard release([] { sync_running.store(false); });

  TRY(check_request(request));
  TRY(normalize_cdp_endpoint(request.cdp_url));
  TRY(check_saved_connector(host.repository, request));
  // The control program is sent to the browser the address names, which
  // for the managed browser's usual address is wherever that browser is.
  CareerSyncRequest reached = request;
  reached.cdp_url = "http://" + TRY(host.ensure_browser(request.cdp_url));
  const std::filesystem::path dir = TRY(host.program_dir());
  const std::filesystem::path program = TRY(locate_control_program(dir, "Career sync worker is missing: "));

  log::info(
      kLogTarget, "career sync started source=" + request.connector_type + " days=" + std::to_string(request.days) +
                      " engine=" + request.ai
  );
  const auto started = std::chrono::steady_clock::now();
  const WorkerOutput output = TRY(career_sync_run(program, reached, host.timeout_seconds));
  if (!output.status.success()) return fail("Career sync failed: " + failure_detail(output));
  auto payload = records::parse_connector_sync_payload(output.stdout_bytes);
  if (!payload) return fail("Career sync returned invalid data: " + payload.error());
  CareerSyncSummary summary = TRY(apply_synced_items(host.repository, request.connector_type, request.ai, *payload));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  log::info(
      kLogTarget,
      "career sync applied scanned=" + std::to_string(summary.scanned) +
          " applications_imported=" + std::to_string(summary.applications_imported) +
          " interviews_imported=" + std::to_string(summary.interviews_imported) +
          " updated=" + std::to_string(summary.updated) + " unchanged=" + std::to_string(summary.unchanged) +
          " held_for_review=" + std::to_string(summary.held_for_review) + " elapsed_ms=" + std::to_string(elapsed)
  );
  return summary;
}

struct SyncedItemsWriter::State {
  SyncContext sync;
  SyncedApplications applications;
  std::vector<Interview> interviews;
  CareerSyncSummary counts;
};

SyncedItemsWriter::SyncedItemsWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
SyncedItemsWriter::SyncedItemsWriter(SyncedItemsWriter&&) noexcept = default;
SyncedItemsWriter::~SyncedItemsWriter() = default;

Result<SyncedItemsWriter> SyncedItemsWriter::load(
    repository::Repository& repository, std::string_view connector_type, std::string_view ai
) {
  auto applications = TRY(repository::load_records_by_kind(repository, records::record_kind::application));
  auto interviews = TRY(repository::load_interviews(repository));
  return SyncedItemsWriter(std::make_unique<State>(State{
      SyncContext{repository, std::string(connector_type), std::string(ai), time::now_rfc3339(), time::now()},
      SyncedApplications(std::move(applications)),
      std::move(interviews),
      {}}));
}

Status SyncedItemsWriter::apply(const ConnectorSyncItem& item) {
  const SyncContext& sync = state_->sync;
  SyncedApplications& applications = state_->applications;
  std::vector<Interview>& interviews = state_->interviews;
  CareerSyncSummary& counts = state_->counts;
  repository::Repository& repository = sync.repository;
  const std::string_view connector_type = sync.connector_type;

  const bool identified = !text::is_blank(item.external_id);
  if (item.confidence < kSyncConfidenceThreshold || !identified) {
    ++counts.held_for_review;
    if (!identified) return {};
    const WorkspaceRecord* existing = applications.find(connector_type, item.external_id);
    // A record the user confirmed stays as they left it: a less certain
    // reading of the same item does not undo their review.
    if (existing && json::string_or_empty(existing->metadata, "reviewState") == kConfirmed) return {};
    applications.stored(
        TRY(repository::save_workspace_record(repository, application_input(sync, item, false, existing)))
    );
    return {};
  }
  if (item.kind == "interview" && item.starts_at) {
    auto starts = time::parse_rfc3339(*item.starts_at);
    if (!starts) {
      ++counts.held_for_review;
      return {};
    }
    const std::string marker = sync_marker(connector_type, item.external_id);
    const auto found = std::ranges::find_if(interviews, [&marker](const Interview& interview) {
      return interview.notes.find(marker) != std::string::npos;
    });
    const Interview* existing = found == interviews.end() ? nullptr : &*found;
    const InterviewInput input = interview_input(sync, item, starts->instant, existing);
    if (existing && interview_unchanged(*existing, input)) {
      ++counts.unchanged;
      return {};
    }
    Interview stored = TRY(repository::upsert_interview(repository, input));
    ++(existing ? counts.updated : counts.interviews_imported);
    replace_or_add(interviews, std::move(stored));
    return {};
  }
  const WorkspaceRecord* existing = applications.find(connector_type, item.external_id);
  const WorkspaceRecordInput input = application_input(sync, item, true, existing);
  if (existing && application_unchanged(*existing, input, item)) {
    ++counts.unchanged;
    return {};
  }
  WorkspaceRecord stored = TRY(repository::save_workspace_record(repository, input));
  ++(existing ? counts.updated : counts.applications_imported);
  applications.stored(std::move(stored));
  return {};
}

CareerSyncSummary SyncedItemsWriter::summary(std::uint64_t scanned) const {
  CareerSyncSummary out = state_->counts;
  out.scanned = scanned;
  out.detail = detail_sentence(out);
  return out;
}

Result<CareerSyncSummary> apply_synced_items(
    repository::Repository& repository, std::string_view connector_type, std::string_view ai,
    const records::ConnectorSyncPayload& payload
) {
  SyncedItemsWriter writer = TRY(SyncedItemsWriter::load(repository, connector_type, ai));
  for (const ConnectorSyncItem& item : payload.items) TRY(writer.apply(item));
  return writer.summary(payload.scanned);
}

}  // namespace tovrin::runtime
