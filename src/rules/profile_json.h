#pragma once
// The JSON object of a candidate profile: exactly the 42 members in
// declaration order, every one always written (empty texts and lists
// included, never null). The command answer of validate_candidate_profile
// and the profile of a control request file are this text.

#include <string>

#include "common/json/writer.h"
#include "rules/candidate_profile.h"

namespace tovrin::rules {

void write_json(json::Writer& w, const CandidateProfile& profile);

// Appends the compact object to `out`.
void write_candidate_profile(std::string& out, const CandidateProfile& profile);

std::string candidate_profile_to_json(const CandidateProfile& profile);

}  // namespace tovrin::rules
