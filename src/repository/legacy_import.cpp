#include "repository/legacy_import.h"

#include "repository/repository.h"

namespace tovrin {

Status initialize_repository(Repository&) { return {}; }

}  // namespace tovrin
