#include "applications/qualification.h"

#include <algorithm>
#include <array>
#include <set>

#include "common/text.h"
#include "rules/match_text.h"
#include "rules/profile_check.h"
#include "rules/target_check.h"

namespace tovrin::applications {
namespace {

constexpr std::array<std::string_view, 20> kOffTarget = {
    "account executive",
    "business development",
    "civil engineer",
    "clinical",
    "customer success",
    "finance",
    "financial",
    "financial analyst",
    "human resources",
    "intern",
    "internship",
    "legal counsel",
    "marketing",
    "mechanical engineer",
    "office administrator",
    "product manager",
    "project manager",
    "recruiter",
    "recruitment",
    "sales",
};

constexpr std::array<std::string_view, 34> kTechnical = {
    "ai",
    "applied ai",
    "api engineer",
    "architect",
    "backend",
    "build engineer",
    "cloud",
    "data engineer",
    "data scientist",
    "database engineer",
    "devops",
    "devsecops",
    "distributed systems",
    "fabric gateway",
    "forward deployed",
    "full stack",
    "fullstack",
    "iam",
    "implementation engineer",
    "infrastructure",
    "llm",
    "machine learning",
    "ml engineer",
    "network engineer",
    "platform",
    "production engineer",
    "release engineer",
    "security engineer",
    "site reliability",
    "software",
    "solutions engineer",
    "sre",
    "technical lead",
    "tech lead",
};

// "india" itself is checked first; these are the places that also count.
constexpr std::array<std::string_view, 14> kIndia = {
    "ahmedabad", "bangalore", "bengaluru", "bhubaneswar", "chennai", "delhi", "gurgaon",
    "gurugram",  "hyderabad", "mumbai",    "noida",       "odisha",  "pune",  "kolkata",
};

// Seniority and the generic job word say nothing about the field, so they
// never make a role "aligned".
constexpr std::array<std::string_view, 5> kNeverAlign = {"lead", "staff", "senior", "engineer", "engineering"};

constexpr std::uint32_t kMaxAlignmentScore = 55;
constexpr std::uint32_t kAlignmentScore = 15;
constexpr std::uint32_t kSignalScore = 20;
constexpr std::uint32_t kLocationScore = 20;
constexpr std::uint32_t kIndiaScore = 10;
constexpr std::uint32_t kEligibleAbove = 44;

// The running score is an unsigned byte whose additions saturate.
void add(std::uint8_t& score, std::uint32_t points) {
  score = static_cast<std::uint8_t>(std::min<std::uint32_t>(score + points, 255));
}

std::vector<std::string> words_of(std::string_view normalized) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < normalized.size()) {
    std::size_t end = normalized.find(' ', start);
    if (end == std::string_view::npos) end = normalized.size();
    if (end > start) words.emplace_back(normalized.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

bool any_normalized(std::span<const std::string> entries, auto&& test) {
  return std::ranges::any_of(entries, [&](const std::string& e) { return test(rules::normalize_match_text(e)); });
}

std::string join(std::span<const std::string> items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

struct Location {
  bool acceptable = false;
  std::string reason;
  std::uint32_t points = 0;
};

Location decide_location(std::string_view l, const rules::CandidateProfile& profile, bool india_authorised) {
  if (l.empty()) return {true, "location not specified; verify before submission"};
  const bool in_india = contains_whole_phrase(l, "india") || find_matching_phrase(l, kIndiaLocations).has_value();
  const bool accepts_remote =
      any_normalized(profile.work_modes, [](const std::string& m) { return contains_whole_phrase(m, "remote"); });
  const bool exactly_remote = l == "work from home" || l == "remote work" || l == "remote";
  const bool global = contains_whole_phrase(l, "global") || contains_whole_phrase(l, "worldwide") ||
                      l == "work from anywhere" || l == "remote anywhere" || l == "anywhere";
  const bool mentions_remote = contains_whole_phrase(l, "remote");
  const bool preferred = any_normalized(profile.preferred_locations, [&](const std::string& p) {
    return !p.empty() && contains_whole_phrase(l, p);
  });
  const std::string policy = rules::normalize_match_text(profile.foreign_onsite_policy);
  const bool foreign_onsite_allowed =
      contains_whole_phrase(policy, "authorized") || contains_whole_phrase(policy, "no sponsorship required");

  if (accepts_remote && (exactly_remote || global)) return {true, "global remote compatible", kLocationScore};
  if ((india_authorised && (in_india || (preferred && foreign_onsite_allowed))) ||
      (!india_authorised && preferred && (foreign_onsite_allowed || in_india))) {
    return {true, "location compatible", kLocationScore};
  }
  if (mentions_remote && !global && !exactly_remote && !in_india) {
    return {false, "country-scoped foreign remote location detected"};
  }
  return {false, "foreign onsite location requires sponsorship review"};
}

}  // namespace

const std::span<const std::string_view> kOffTargetRoleFamilies = kOffTarget;
const std::span<const std::string_view> kTechnicalRoleSignals = kTechnical;
const std::span<const std::string_view> kIndiaLocations = kIndia;
const std::span<const std::string_view> kNonAlignmentRoleWords = kNeverAlign;

bool contains_whole_phrase(std::string_view normalized_text, std::string_view phrase) {
  const std::string padded_text = " " + std::string(normalized_text) + " ";
  const std::string padded_phrase = " " + rules::normalize_match_text(phrase) + " ";
  return padded_text.find(padded_phrase) != std::string::npos;
}

std::optional<std::string_view> find_matching_phrase(
    std::string_view normalized_text, std::span<const std::string_view> phrases
) {
  for (std::string_view phrase : phrases) {
    if (contains_whole_phrase(normalized_text, phrase)) return phrase;
  }
  return std::nullopt;
}

std::vector<std::string> collect_role_alignments(
    std::span<const std::string> profile_words, std::span<const std::string> target_words
) {
  const std::set<std::string, std::less<>> target(target_words.begin(), target_words.end());
  std::set<std::string> found;
  for (const auto& word : profile_words) {
    if (target.contains(word)) found.insert(word);
  }
  return {found.begin(), found.end()};
}

Result<Qualification> qualify_application_target(
    const records::ApplicationTarget& target, const rules::CandidateProfile& profile
) {
  TRY(rules::check_candidate_profile(profile));
  if (text::is_blank(target.company) || text::is_blank(target.role)) {
    return fail("Application target requires a company and role");
  }
  if (target.authoritative_url.size() <= 7 || !target.authoritative_url.starts_with("https://")) {
    return fail("Application target must use an authoritative HTTPS URL");
  }
  if (target.tokens_used > rules::target_token_cap(target.priority)) {
    return fail("Application target exceeded its token budget");
  }

  const std::string role = rules::normalize_match_text(target.role);
  const std::optional<std::string_view> off_target = find_matching_phrase(role, kOffTargetRoleFamilies);
  std::vector<std::string> signals;
  for (std::string_view phrase : kTechnicalRoleSignals) {
    if (contains_whole_phrase(role, phrase)) signals.emplace_back(phrase);
  }

  std::vector<std::string> profile_words;
  for (const auto& wanted : profile.role_targets) {
    for (auto& word : words_of(rules::normalize_match_text(wanted))) {
      if (word.size() < 2 || std::ranges::find(kNonAlignmentRoleWords, word) != kNonAlignmentRoleWords.end()) continue;
      profile_words.push_back(std::move(word));
    }
  }
  const std::vector<std::string> alignments = collect_role_alignments(profile_words, words_of(role));

  std::uint8_t score = 0;
  add(score,
      static_cast<std::uint32_t>(std::min<std::size_t>(kAlignmentScore * alignments.size(), kMaxAlignmentScore)));
  if (!signals.empty()) add(score, kSignalScore);

  const bool india_authorised = any_normalized(profile.work_authorizations, [](const std::string& a) {
    return a.find("india") != std::string::npos;
  });
  const Location location = decide_location(rules::normalize_match_text(target.location), profile, india_authorised);
  add(score, location.points);
  if (india_authorised) add(score, kIndiaScore);

  Qualification q;
  if (off_target) q.reasons.push_back("off-target role family: " + std::string(*off_target));
  if (!alignments.empty()) q.reasons.push_back("role alignment: " + join(alignments));
  if (!signals.empty()) q.reasons.push_back("technical role signal: " + join(signals));
  q.reasons.push_back(location.reason);
  if (india_authorised) q.reasons.push_back("India work authorization verified");
  q.eligible = location.acceptable && !signals.empty() && score > kEligibleAbove && !off_target;
  q.score = std::min<std::uint8_t>(score, 100);
  return q;
}

const json::StructSpec<Qualification>& json_struct(json::Tag<Qualification>) {
  static const json::StructSpec<Qualification> spec(
      "Qualification",
      {
          json::field<&Qualification::eligible>("eligible"),
          json::field<&Qualification::score>("score"),
          json::field<&Qualification::reasons>("reasons"),
      }
  );
  return spec;
}

}  // namespace tovrin::applications
