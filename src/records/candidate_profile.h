#pragma once
// Reading a candidate profile from JSON. Both roads apply the same rules:
// object (members met in ascending key order, keys beyond the 42 skipped
// unread) or positional array (42 elements in declaration order); required
// members must be present, the others take their defaults.
//
// The type itself and its content rules sit with the pure rules
// (rules/candidate_profile.h, rules/profile_check.h) so the pipeline can use
// them without the record layer; its field table is rules/profile_json.h.

#include <string_view>

#include "common/json/decode.h"
#include "common/json/value.h"
#include "common/result.h"
#include "rules/candidate_profile.h"
#include "rules/profile_json.h"

namespace tovrin::records {

using rules::CandidateProfile;
using rules::VerifiedApplicationAnswer;

// The record road: a copy of a candidate_profile record's metadata. The
// caller prefixes a failure with "candidate profile is incomplete: ". The
// command road is json::decode_arg<CandidateProfile>.
Result<CandidateProfile> candidate_profile_from_json_value(const json::Value& value);

}  // namespace tovrin::records
