#pragma once
// Bodies of the synchronous validation commands. Each takes the invocation's
// argument value (nullptr for a raw-bytes call), stores nothing, and answers
// compact JSON text or one message that rejects the call.

#include <string>

#include "common/json/value.h"
#include "common/result.h"

namespace tovrin::records {

// `profile`: the decoded profile with its 42 members, after check_candidate_profile.
Result<std::string> validate_candidate_profile(const json::Value* args);

// `receipt`: the checked receipt with its seven members.
Result<std::string> validate_application_receipt(const json::Value* args);

// `from`, `to`: "null" when the transition table allows the pair, else
// "Application transition {from} → {to} is not allowed".
Result<std::string> validate_application_transition(const json::Value* args);

}  // namespace tovrin::records
