#pragma once
// One-time import of the legacy vault file (one sealed list of interviews)
// into the interviews table.

#include "common/result.h"

namespace tovrin::repository {

class Repository;

// Runs at opening, after the schema is in place. The import is all or
// nothing: every entry is checked before anything is written, all are written
// in one transaction, and only after the commit does the file take the
// extension "imported". Nothing happens when the file is absent or the
// interviews table already has a row.
Status initialize_repository(Repository& repository);

}  // namespace tovrin::repository
