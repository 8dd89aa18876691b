#pragma once
// The target rule on the command input type, and the body of the
// validate_application_target command.

#include <string>

#include "common/json/value.h"
#include "common/result.h"
#include "records/application_target.h"

namespace tovrin::records {

// check_application_target of the pure rules; the target comes back unchanged.
Result<ApplicationTarget> check_application_target(ApplicationTarget target);

// `target`: the checked target as one ApplicationTarget object (12 members).
Result<std::string> validate_application_target(const json::Value* args);

}  // namespace tovrin::records
