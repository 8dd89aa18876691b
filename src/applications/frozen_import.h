#pragma once
// Imports a frozen campaign: a research inventory prepared outside the
// application, checked line by line, written as "discovered" job targets
// plus one batch record, all in one transaction. Importing never submits.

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
}

namespace tovrin::applications {

struct FrozenImportResult {
  records::WorkspaceRecord batch;
  std::uint32_t imported = 0;
  std::uint32_t updated_existing = 0;
  std::uint32_t duplicates_suppressed = 0;
  std::vector<std::string> target_ids;               // written or refreshed, inventory order
  std::vector<std::string> duplicate_inventory_ids;  // suppressed, inventory order
  std::string inventory_sha256;                      // trimmed, lower case
};

// The whole-inventory checks, every line's trust rules (no lock held), then
// storage under the operation lock in one BEGIN IMMEDIATE transaction, so
// the duplicate evidence cannot change before the writes. A line whose
// record id names a stored record that has moved on (anything but a
// non-archived "discovered" frozen target) is suppressed, never overwritten.
Result<FrozenImportResult> import_frozen_inventory(repository::Repository& repository,
                                                   const records::FrozenInventoryImportInput& input);

// keys: batch, imported, updatedExisting, duplicatesSuppressed, targetIds,
// duplicateInventoryIds, inventorySha256
const json::StructSpec<FrozenImportResult>& json_struct(json::Tag<FrozenImportResult>);

}  // namespace tovrin::applications
