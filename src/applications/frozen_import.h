#pragma once
// Imports a frozen campaign: a research inventory prepared outside the
// application, checked line by line, written as "discovered" job targets
// plus one batch record, all in one transaction. Importing never submits.

#include "common/result.h"
#include "records/inputs.h"
#include "repository/frozen_import.h"

namespace tovrin::applications {

// The answer of an import; the repository writes it (repository/frozen_import.h).
using repository::FrozenImportResult;

// The whole-inventory checks, every line's trust rules (no lock held), then
// the repository's storage step (repository::store_frozen_inventory): under
// the operation lock in one BEGIN IMMEDIATE transaction, so the duplicate
// evidence cannot change before the writes. A line whose record id names a
// stored record that has moved on (anything but a non-archived "discovered"
// frozen target) is suppressed, never overwritten.
Result<FrozenImportResult> import_frozen_inventory(
    repository::Repository& repository, const records::FrozenInventoryImportInput& input
);

}  // namespace tovrin::applications
