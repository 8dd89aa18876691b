#pragma once
// A frozen campaign as two files the user picked: the manifest that declares
// the inventory's digest and record count, and the inventory itself.

#include "applications/frozen_import.h"
#include "applications/limits.h"

namespace tovrin::applications {

// Reads and checks both files (only regular files, never more than their
// limits), then imports the inventory as import_frozen_inventory does.
Result<FrozenImportResult> read_frozen_campaign_files(
    repository::Repository& repository, const records::FrozenInventoryFileImportInput& input
);

// The same, with its start, completion or rejection logged (paths and counts
// only: nothing of the inventory's content reaches the log).
Result<FrozenImportResult> import_frozen_campaign_files_logged(
    repository::Repository& repository, const records::FrozenInventoryFileImportInput& input
);

}  // namespace tovrin::applications
