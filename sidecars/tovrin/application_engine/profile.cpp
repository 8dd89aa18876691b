#include "sidecars/tovrin/application_engine/profile.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

#include "common/json/writer.h"
#include "common/text.h"
#include "sidecars/tovrin/application_engine/fact_keys.h"
#include "sidecars/tovrin/application_engine/text.h"

namespace tovrin::sidecar::application_engine {
namespace {

using json::Value;

constexpr std::string_view kDeclineToSelfIdentify = "Decline to self-identify";

// Keys the derived facts and planning read, besides the facts themselves.
constexpr std::string_view kReadKeys[] = {
    "work_authorizations",
    "total_years",
    "demographic_fallback_policy",
    "gender_identity",
    "age_range",
    "race_ethnicity",
    "pronouns",
    "full_name",
    "current_location",
    "application_country",
    "cover_letter_text"};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Skips White_Space characters from `at`.
std::size_t skip_white_space(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    int32_t i = static_cast<int32_t>(at);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    at = static_cast<std::size_t>(i);
  }
  return at;
}

// Whether a years-of-experience text says three years or more as a whole
// word: "3 years", "12+ years", "10years".
bool says_three_years_or_more(std::string_view total_years) {
  const std::string text = text::fold_case(total_years);
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!is_ascii_digit(text[at]) || word_character_before(text, at)) continue;
    std::size_t end = at;
    while (end < text.size() && is_ascii_digit(text[end])) ++end;
    const bool enough = end - at >= 2 || text[at] >= '3';
    std::size_t next = end;
    if (next < text.size() && text[next] == '+') ++next;
    next = skip_white_space(text, next);
    if (enough && std::string_view(text).substr(next).starts_with("year")) {
      next += 4;
      if (next < text.size() && text[next] == 's') ++next;
      if (!word_character_at(text, next)) return true;
    }
    at = end;
  }
  return false;
}

bool folded_equals(std::string_view a, std::string_view b) { return text::fold_case(a) == text::fold_case(b); }

std::vector<std::string> list_texts(const Value* list) {
  std::vector<std::string> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& item : *list) out.push_back(text::trim_copy(profile_text(item)));
  return out;
}

std::string joined_languages(const Value* languages) {
  if (languages == nullptr) return {};
  if (!languages->is_array()) return languages->is_object() ? std::string() : text::trim_copy(profile_text(*languages));
  std::string out;
  for (const auto& entry : list_texts(languages)) {
    if (entry.empty()) continue;
    if (!out.empty()) out += ", ";
    out += entry;
  }
  return out;
}

}  // namespace

std::string profile_text(const Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return json::to_json(value);
}

std::string profile_text(const Value* value) { return value ? profile_text(*value) : std::string(); }

std::string camel_case(std::string_view snake_key) {
  std::string out;
  bool upper = false;
  for (char c : snake_key) {
    if (c == '_') {
      upper = !out.empty();
      continue;
    }
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

const Value* profile_member(const Value& profile, std::string_view first, std::string_view second) {
  if (!profile.is_object()) return nullptr;
  for (auto key : {first, second}) {
    if (key.empty()) continue;
    auto it = profile.find(key);
    if (it != profile.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

ProfileValues profile_values(const Value& profile_in) {
  Value profile = profile_in.is_object() ? profile_in : Value::object();
  std::vector<std::string_view> facts(all_fact_keys().begin(), all_fact_keys().end());
  facts.insert(facts.end(), std::begin(kReadKeys), std::end(kReadKeys));
  for (auto key : facts) {
    if (profile.contains(key)) continue;
    auto camel = profile.find(camel_case(key));
    if (camel != profile.end()) profile[std::string(key)] = *camel;
  }

  const std::string full_name = text::trim_copy(profile_text(profile_member(profile, "full_name")));
  std::string first_name = full_name;
  std::string last_name;
  for (std::size_t at = 0; at < full_name.size(); ++at) {
    std::size_t after = skip_white_space(full_name, at);
    if (after != at) {
      first_name = full_name.substr(0, at);
      last_name = full_name.substr(after);
      break;
    }
  }

  auto auth_it = profile.find("work_authorizations");
  const std::vector<std::string> authorizations = list_texts(auth_it == profile.end() ? nullptr : &*auth_it);
  std::string country = authorizations.empty() ? std::string() : authorizations.front();
  if (country.empty() &&
      text::fold_case(profile_text(profile_member(profile, "current_location"))).find("india") != std::string::npos)
    country = "India";
  const bool only_india = authorizations.size() == 1 && folded_equals(authorizations.front(), "india");
  const bool any_india = std::any_of(authorizations.begin(), authorizations.end(), [](const std::string& entry) {
    return folded_equals(entry, "india");
  });
  auto derived_answer = [&](std::string_view key, bool applies, std::string_view fallback) {
    std::string value = text::trim_copy(profile_text(profile_member(profile, key)));
    if (value.empty() && applies) value = fallback;
    return value;
  };

  ProfileValues values;
  for (const auto& [key, value] : profile.items())
    if (!value.is_array() && !value.is_object()) values[key] = profile_text(value);

  std::string opt_out;
  if (profile_text(profile_member(profile, "demographic_fallback_policy")) == "decline") {
    opt_out = kDeclineToSelfIdentify;
    for (std::string_view key : {"gender_identity", "age_range", "race_ethnicity"}) {
      auto& slot = values[std::string(key)];
      if (slot.empty()) slot = opt_out;
    }
  }

  auto languages = profile.find("languages");
  values["first_name"] = first_name;
  values["last_name"] = last_name;
  values["full_name"] = full_name;
  values["country"] = country;
  values["foreign_work_authorization"] = derived_answer("foreign_work_authorization", only_india, "No");
  values["foreign_sponsorship_required"] = derived_answer("foreign_sponsorship_required", only_india, "Yes");
  values["india_sponsorship_required"] = derived_answer("india_sponsorship_required", any_india, "No");
  values["less_than_2_years_experience"] =
      says_three_years_or_more(profile_text(profile_member(profile, "total_years"))) ? "No" : "";
  values["languages"] = joined_languages(languages == profile.end() ? nullptr : &*languages);
  values["demographic_opt_out"] = opt_out;
  values["privacy_consent"] = "true";
  // Authorised in the job's country: only a "Yes" the list of countries
  // proves; anything else stays with the person.
  const std::string job_country = text::trim_copy(profile_text(profile_member(profile, "application_country")));
  values["application_country"] = job_country;
  const bool authorized_there =
      !job_country.empty() && std::any_of(authorizations.begin(), authorizations.end(), [&](const std::string& entry) {
        return folded_equals(entry, job_country);
      });
  values["job_country_work_authorization"] = authorized_there ? "Yes" : "";
  return values;
}

std::optional<std::string> verified_application_answer(
    std::string_view label, std::string_view group_label, const Value& profile
) {
  std::vector<std::string> candidates;
  for (auto text : {label, group_label}) {
    std::string key = normalized_question(text);
    if (!key.empty()) candidates.push_back(std::move(key));
  }
  const Value* company = profile_member(profile, "applicationCompany", "application_company");
  const std::string application_company = company ? normalized_question(profile_text(*company)) : std::string();
  const Value* answers = profile_member(profile, "verifiedApplicationAnswers", "verified_application_answers");
  if (answers == nullptr || !answers->is_array()) return std::nullopt;
  for (const auto& entry : *answers) {
    if (!entry.is_object()) continue;
    auto verified = entry.find("verified");
    if (verified == entry.end() || !verified->is_boolean() || !verified->get<bool>()) continue;
    const Value* question = profile_member(entry, "questionKey", "question_key");
    const std::string question_key = question ? normalized_question(profile_text(*question)) : std::string();
    if (std::find(candidates.begin(), candidates.end(), question_key) == candidates.end()) continue;
    auto scope_it = entry.find("scope");
    const std::string scope = scope_it == entry.end() || scope_it->is_null()
                                  ? "global"
                                  : text::fold_case(text::trim(profile_text(*scope_it)));
    if (scope == "company") {
      auto entry_company = entry.find("company");
      const std::string wanted =
          entry_company == entry.end() ? std::string() : normalized_question(profile_text(*entry_company));
      if (application_company.empty() || wanted != application_company) continue;
    } else if (scope != "global") {
      continue;
    }
    auto answer_it = entry.find("answer");
    std::string answer = answer_it == entry.end() ? std::string() : text::trim_copy(profile_text(*answer_it));
    if (answer.empty()) return std::nullopt;
    return answer;
  }
  return std::nullopt;
}

}  // namespace tovrin::sidecar::application_engine
