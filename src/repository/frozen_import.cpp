#include "repository/frozen_import.h"

#include <algorithm>
#include <set>

#include "common/time.h"
#include "common/url.h"
#include "records/record_kinds.h"
#include "repository/encryption.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"
#include "rules/duplicate_key.h"
#include "rules/target_state.h"

namespace tovrin::repository {
namespace {

constexpr std::string_view kFrozenTag = "frozen-inventory";
constexpr std::size_t kBatchIdDigits = 24;

// Keys already spoken for: every stored target, application and receipt
// (archived ones too), then every line this import writes.
class Evidence {
 public:
  Status gather(sqlite::Connection& connection, Repository& repository) {
    sqlite::Statement rows =
        TRY(connection.prepare("SELECT title,reference,private_payload FROM workspace_records WHERE kind IN "
                               "('application_target','application','application_receipt')"));
    while (TRY(rows.step())) {
      const std::string title = TRY(rows.text(0));
      const std::string reference = TRY(rows.text(1));
      const std::string sealed = TRY(rows.text(2));
      const records::PrivateRecordData data = TRY(decrypt_record_payload(repository, sealed));
      if (data.metadata.is_object()) {
        const auto job = data.metadata.find("externalJobId");
        if (job != data.metadata.end() && job->is_string() && !job->get_ref<const std::string&>().empty()) {
          record(rules::requisition_key(title, job->get_ref<const std::string&>()));
        }
      }
      if (!reference.empty()) record(canonical_url_key(reference));
    }
    return {};
  }

  // An empty key is no key: it neither records nor matches anything.
  void record(std::string key) {
    if (!key.empty()) keys_.insert(std::move(key));
  }
  bool holds(const std::string& key) const { return !key.empty() && keys_.contains(key); }

 private:
  std::set<std::string, std::less<>> keys_;
};

bool is_refreshable(const records::WorkspaceRecord& stored) {
  return stored.kind == records::record_kind::application_target && stored.status == rules::target_state::discovered &&
         !stored.archived_at && std::ranges::find(stored.tags, kFrozenTag) != stored.tags.end();
}

std::vector<std::string> merged_target_ids(
    const std::optional<records::WorkspaceRecord>& stored_batch, const std::vector<std::string>& written
) {
  std::set<std::string> ids(written.begin(), written.end());
  if (stored_batch && stored_batch->metadata.is_object()) {
    const auto it = stored_batch->metadata.find("targetIds");
    if (it != stored_batch->metadata.end() && it->is_array()) {
      for (const auto& id : *it) {
        if (id.is_string()) ids.insert(id.get<std::string>());
      }
    }
  }
  return {ids.begin(), ids.end()};
}

std::string batch_id(const std::string& build_id) { return "frozen-batch-" + build_id.substr(0, kBatchIdDigits); }

records::WorkspaceRecordInput batch_input(
    const std::string& build_id, const std::string& inventory_sha256, std::vector<std::string> target_ids,
    const std::vector<std::string>& suppressed, const std::string& now
) {
  records::WorkspaceRecordInput batch;
  batch.id = batch_id(build_id);
  batch.kind = records::record_kind::application_batch;
  batch.title = "Frozen application inventory";
  batch.subtitle = std::to_string(target_ids.size()) + " ready \xc2\xb7 " + std::to_string(suppressed.size()) +
                   " duplicate-suppressed";
  batch.status = "imported";
  batch.reference = "sha256:" + inventory_sha256;
  batch.tags = {std::string(kFrozenTag), "execution-ready"};
  batch.notes = "Hash-verified research inventory; importing does not submit applications.";
  batch.metadata = json::Value::object();
  batch.metadata["buildId"] = build_id;
  batch.metadata["inventorySha256"] = inventory_sha256;
  batch.metadata["targetIds"] = std::move(target_ids);
  batch.metadata["duplicatesSuppressed"] = suppressed;
  batch.metadata["importedAt"] = now;
  batch.metadata["approvalRequired"] = true;
  batch.enabled = true;
  return batch;
}

}  // namespace

Result<FrozenImportResult> store_frozen_inventory(
    Repository& repository, std::vector<FrozenLine>& lines, const std::string& build_id,
    const std::string& inventory_sha256
) {
  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  sqlite::Transaction transaction = TRY(sqlite::Transaction::begin(connection, "BEGIN IMMEDIATE"));
  Evidence evidence;
  TRY(evidence.gather(connection, repository));

  FrozenImportResult result;
  result.inventory_sha256 = inventory_sha256;
  const std::string now = time::now_rfc3339();
  for (FrozenLine& line : lines) {
    const std::optional<records::WorkspaceRecord> stored =
        TRY(load_record_by_id(connection, repository, *line.input.id));
    bool write = false;
    if (stored) {
      write = is_refreshable(*stored);
      if (write) ++result.updated_existing;
    } else if (!evidence.holds(line.requisition_key) && !evidence.holds(line.url_key)) {
      write = true;
      ++result.imported;
    }
    if (!write) {
      result.duplicate_inventory_ids.push_back(line.inventory_id);
      continue;
    }
    const UpsertOutcome saved = TRY(upsert_workspace_record(connection, repository, line.input, now, false));
    evidence.record(std::move(line.requisition_key));
    evidence.record(std::move(line.url_key));
    result.target_ids.push_back(saved.record.id);
  }
  result.duplicates_suppressed = static_cast<std::uint32_t>(result.duplicate_inventory_ids.size());

  const std::optional<records::WorkspaceRecord> stored_batch =
      TRY(load_record_by_id(connection, repository, batch_id(build_id)));
  const records::WorkspaceRecordInput batch = batch_input(
      build_id, inventory_sha256, merged_target_ids(stored_batch, result.target_ids), result.duplicate_inventory_ids,
      now
  );
  result.batch = TRY(upsert_workspace_record(connection, repository, batch, now, false)).record;
  TRY(transaction.commit());
  return result;
}

const json::StructSpec<FrozenImportResult>& json_struct(json::Tag<FrozenImportResult>) {
  using T = FrozenImportResult;
  static const json::StructSpec<T> spec(
      "FrozenImportResult",
      {
          json::field<&T::batch>("batch"),
          json::field<&T::imported>("imported"),
          json::field<&T::updated_existing>("updatedExisting"),
          json::field<&T::duplicates_suppressed>("duplicatesSuppressed"),
          json::field<&T::target_ids>("targetIds"),
          json::field<&T::duplicate_inventory_ids>("duplicateInventoryIds"),
          json::field<&T::inventory_sha256>("inventorySha256"),
      }
  );
  return spec;
}

}  // namespace tovrin::repository
