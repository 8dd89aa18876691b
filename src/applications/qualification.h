#pragma once
// Whether a job target suits the candidate: its role family, its location
// against the candidate's authorisation and work modes, and its token budget.
// Pure: the verdict is stored by the page, never here.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/decode.h"
#include "common/result.h"
#include "records/application_target.h"
#include "rules/candidate_profile.h"

namespace tovrin::applications {

// The phrase lists, lower case, in their fixed order (the first match of a
// list names the reason, so the order is part of the answer).
extern const std::span<const std::string_view> kOffTargetRoleFamilies;
extern const std::span<const std::string_view> kTechnicalRoleSignals;
extern const std::span<const std::string_view> kIndiaLocations;
extern const std::span<const std::string_view> kNonAlignmentRoleWords;

// True when " " + text + " " contains " " + normalize_match_text(phrase) + " ".
// `normalized_text` must already be in the phrase-matching normal form.
bool contains_whole_phrase(std::string_view normalized_text, std::string_view phrase);

// The first phrase of `phrases` found whole in `normalized_text`.
std::optional<std::string_view> find_matching_phrase(
    std::string_view normalized_text, std::span<const std::string_view> phrases
);

// The words of `profile_words` that are also in `target_words`, in ascending
// byte order, each once.
std::vector<std::string> collect_role_alignments(
    std::span<const std::string> profile_words, std::span<const std::string> target_words
);

struct Qualification {
  bool eligible = false;
  std::uint8_t score = 0;  // 0 to 100
  std::vector<std::string> reasons;

  bool operator==(const Qualification&) const = default;
};

// The validation messages in order, then the score and reasons. Fails only
// with the profile's check message or one of the three target messages.
Result<Qualification> qualify_application_target(
    const records::ApplicationTarget& target, const rules::CandidateProfile& profile
);

// {"eligible":..,"score":..,"reasons":[..]}
const json::StructSpec<Qualification>& json_struct(json::Tag<Qualification>);

}  // namespace tovrin::applications
