#pragma once
// The storage step of a frozen campaign's import: checked lines become
// "discovered" job targets plus one batch record, under the operation lock in
// one BEGIN IMMEDIATE transaction, so the duplicate evidence read first
// cannot change before the writes. The line checks run before it, with no
// lock held (applications/frozen_import.h).

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/decode.h"
#include "common/result.h"
#include "records/inputs.h"
#include "records/types.h"
#include "records/writers.h"

namespace tovrin::repository {

class Repository;

// A line ready to store, with the keys the storage step compares.
struct FrozenLine {
  records::WorkspaceRecordInput input;  // id "inventory-{inventoryId}"
  std::string inventory_id;
  std::string requisition_key;  // "" when the company or job id normalises to nothing
  std::string url_key;          // "" when the link has no canonical form
};

struct FrozenImportResult {
  records::WorkspaceRecord batch;
  std::uint32_t imported = 0;
  std::uint32_t updated_existing = 0;
  std::uint32_t duplicates_suppressed = 0;
  std::vector<std::string> target_ids;               // written or refreshed, inventory order
  std::vector<std::string> duplicate_inventory_ids;  // suppressed, inventory order
  std::string inventory_sha256;                      // trimmed, lower case
};

// Stores the lines of build `build_id` (a SHA-256 digest, lower case) whose
// inventory hashes to `inventory_sha256`. A line is written when its record
// id is new and neither of its keys is already spoken for by a stored target,
// application or receipt (archived ones too) or an earlier line; a line whose
// record id names a stored record that has moved on (anything but a
// non-archived "discovered" frozen target) is suppressed, never overwritten.
// The batch record "frozen-batch-" + the build id's first 24 digits keeps
// every target id any import of the build wrote.
Result<FrozenImportResult> store_frozen_inventory(
    Repository& repository, std::vector<FrozenLine>& lines, const std::string& build_id,
    const std::string& inventory_sha256
);

// keys: batch, imported, updatedExisting, duplicatesSuppressed, targetIds,
// duplicateInventoryIds, inventorySha256
const json::StructSpec<FrozenImportResult>& json_struct(json::Tag<FrozenImportResult>);

}  // namespace tovrin::repository
