#pragma once
// The JSON form of a candidate profile: one field table drives reading (an
// object, members in text order, keys beyond the 42 skipped unread, or a
// positional array of 42 elements in declaration order; required members
// must be present, the others take their defaults) and writing (exactly the
// 42 members in declaration order, every one always written, empty texts and
// lists included, never null). The command answer of
// validate_candidate_profile and the profile of a control request file are
// this text.

#include "common/json/decode.h"
#include "rules/candidate_profile.h"

namespace tovrin::rules {

// Found by the JSON engine through argument lookup.
const json::StructSpec<CandidateProfile>& json_struct(json::Tag<CandidateProfile>);
const json::StructSpec<VerifiedApplicationAnswer>& json_struct(json::Tag<VerifiedApplicationAnswer>);

}  // namespace tovrin::rules
