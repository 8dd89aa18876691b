#pragma once
// Content rules of a candidate profile, applied before a profile is stored and
// before every application step that uses it.

#include <string_view>

#include "common/result.h"
#include "rules/candidate_profile.h"

namespace tovrin::rules {

// A usable application e-mail address: trimmed, it contains "@", neither
// begins nor ends with "@", and is at most 254 bytes long.
bool is_valid_email_address(std::string_view text);

// The first failing rule answers with its message; the profile is not changed.
// Lengths count UTF-8 bytes of the untrimmed text.
Status check_candidate_profile(const CandidateProfile& profile);

}  // namespace tovrin::rules
