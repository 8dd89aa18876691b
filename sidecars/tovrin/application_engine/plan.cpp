#include "sidecars/tovrin/application_engine/plan.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "common/regular_file.h"
#include "common/text.h"
#include "sidecars/tovrin/application_engine/fact_keys.h"
#include "sidecars/tovrin/application_engine/profile.h"
#include "sidecars/tovrin/application_engine/text.h"

namespace tovrin::sidecar::application_engine {
namespace {

using json::Value;

constexpr std::string_view kFailClosedPolicy = "needs_human_never_guess";
constexpr std::string_view kVerifiedAnswerKey = "verified_application_answer";
constexpr std::string_view kUnnamedRequired = "unnamed required field";

// Facts a person may keep to themselves: asked optionally, never answered.
constexpr std::string_view kOptionalPrivateKeys[] = {
    "health_condition_status", "veteran_status", "disability_status", "demographic_opt_out"};

// JavaScript's truth of a value.
bool truth(const Value& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    return d == d && d != 0;
  }
  if (value.is_number()) return value != 0;
  return !value.is_null();
}

bool is_unnamed(std::string_view name) {
  constexpr std::string_view prefix = "unnamed_";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number of a "security_input_N" part of the normalised text, when one
// stands as whole "_"-separated words.
std::optional<unsigned long> security_input_number(std::string_view text) {
  constexpr std::string_view needle = "security_input_";
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    if (at != 0 && text[at - 1] != '_') continue;
    std::size_t end = at + needle.size();
    const std::size_t digits = end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == digits || (end != text.size() && text[end] != '_')) continue;
    const std::string_view number = text.substr(digits, end - digits);
    // Past seven digits a number is "greater than 0" whatever it is.
    if (number.size() > 7) return number.find_first_not_of('0') == std::string_view::npos ? 0 : 10'000'000;
    return std::stoul(std::string(number));
  }
  return std::nullopt;
}

// `text` as a CSS string between single quotes.
std::string css_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else if (byte < 0x20 || byte == 0x7F) {
      constexpr char hex[] = "0123456789abcdef";
      out += '\\';
      if (byte >= 0x10) out += hex[byte >> 4];
      out += hex[byte & 0xF];
      out += ' ';
    } else {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

// Whether a checkbox planned with `value` should be ticked: only for an
// affirmative answer or one that picks its own option; a "No" never ticks
// it.
bool ticks_checkbox(std::string_view value, std::string_view option_label) {
  const std::string answer = folded_clean_text(value);
  return answer == "yes" || answer == "true" || choice_matches(value, option_label);
}

void add_once(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// A question as a person reads it: cleaned, without the marks a board puts
// on a required one ("*", "✱").
std::string question_text(std::string_view text) {
  std::string cleaned = clean_text(text);
  for (std::string_view mark : {"*", "\u2731"}) {
    for (std::size_t at = cleaned.find(mark); at != std::string::npos; at = cleaned.find(mark))
      cleaned.replace(at, mark.size(), " ");
  }
  return text::collapse_white_space(cleaned);
}

// The items of an answer that picks several options: "English, French".
std::vector<std::string> answer_items(std::string_view value) {
  std::vector<std::string> items;
  std::string current;
  auto flush = [&] {
    std::string item = text::trim_copy(current);
    if (!item.empty()) items.push_back(std::move(item));
    current.clear();
  };
  for (char c : value) {
    if (c == ',' || c == ';' || c == '\n') {
      flush();
    } else {
      current.push_back(c);
    }
  }
  flush();
  return items;
}

// The option of a select that answers `value`: an equal label first, then
// one that option_matches; placeholders ("--", "Select ...") never do.
std::optional<std::string> select_option_for(std::string_view value, const std::vector<std::string>& options) {
  const std::string wanted = folded_clean_text(value);
  for (const auto& option : options)
    if (folded_clean_text(option) == wanted) return option;
  for (const auto& option : options)
    if (option_matches(value, option)) return option;
  return std::nullopt;
}

// The fact a sponsorship question that names no country asks for: the
// job's country decides which of the profile's answers holds.
std::string sponsorship_for_job_country(const ProfileValues& values) {
  auto country = values.find("application_country");
  if (country == values.end() || country->second.empty()) return "foreign_sponsorship_required";
  const std::string folded = text::fold_case(country->second);
  if (folded == "united states" || folded == "usa" || folded == "us") return "us_sponsorship_required";
  if (folded == "india") return "india_sponsorship_required";
  return "foreign_sponsorship_required";
}

// "Yes" when the profile's location names the country the question names;
// otherwise nothing is known.
std::string located_in_answer(std::string_view normalized, const ProfileValues& values) {
  auto location = values.find("current_location");
  if (location == values.end()) return {};
  const std::string_view country = country_named(normalized);
  if (country.empty()) return {};
  const std::string place = underscore_words(location->second);
  return country_named(place) == country ? "Yes" : "";
}

// The one number of an answer, as a number box takes it: "12 years" and
// "12" give "12", "USD 180,000" gives "180000"; an answer with no number or
// with several ("3-5", "2 years 6 months") gives "".
std::string number_box_value(std::string_view answer) {
  std::string number;
  int numbers = 0;
  bool in_number = false;
  for (std::size_t i = 0; i < answer.size(); ++i) {
    const char c = answer[i];
    const bool digit = c >= '0' && c <= '9';
    const bool next_digit = i + 1 < answer.size() && answer[i + 1] >= '0' && answer[i + 1] <= '9';
    if (digit) {
      if (!in_number) ++numbers;
      in_number = true;
      number += c;
    } else if (in_number && c == ',' && next_digit) {
      continue;  // a thousands separator
    } else if (in_number && c == '.' && next_digit && number.find('.') == std::string::npos) {
      number += c;
    } else {
      in_number = false;
    }
  }
  return numbers == 1 ? number : std::string();
}

// The profile's links, each meant for a box of its own.
constexpr std::string_view kLinkKeys[] = {"linkedin_url", "github_url", "portfolio_url"};

bool is_link_key(std::string_view key) {
  return std::find(std::begin(kLinkKeys), std::end(kLinkKeys), key) != std::end(kLinkKeys);
}

// The words of a box's text that name a link fact as its own.
std::string_view link_key_named(std::string_view normalized) {
  if (has_underscore_words(normalized, "linkedin")) return "linkedin_url";
  if (has_underscore_words(normalized, "github")) return "github_url";
  if (has_underscore_words(normalized, "portfolio")) return "portfolio_url";
  return {};
}

std::optional<std::string> resume_reason(const Value& profile, const ProfileValues& values) {
  const Value* hash_member = profile_member(profile, "approvedResumeSha256", "approved_resume_sha256");
  const std::string wanted = hash_member ? text::fold_case(text::trim(profile_text(*hash_member))) : std::string();
  if (wanted.empty()) return std::nullopt;
  auto path = values.find("resume_path");
  if (path == values.end() || path->second.empty()) return std::string(kResumeUnreadable);
  auto hash = sha256_regular_file(expand_home(path->second));
  if (!hash) return std::string(kResumeUnreadable);
  if (*hash != wanted) return std::string(kResumeChanged);
  return std::nullopt;
}

}  // namespace

InspectedField InspectedField::from_json(const Value& value) {
  InspectedField field;
  if (!value.is_object()) return field;
  field.name = profile_text(profile_member(value, "name"));
  field.id = profile_text(profile_member(value, "id"));
  field.label = profile_text(profile_member(value, "label"));
  // The snake_case key stands in when the camelCase one gives no text ("" too).
  field.group_label = profile_text(profile_member(value, "groupLabel"));
  if (field.group_label.empty()) field.group_label = profile_text(profile_member(value, "group_label"));
  field.option_label = profile_text(profile_member(value, "optionLabel"));
  if (field.option_label.empty()) field.option_label = profile_text(profile_member(value, "option_label"));
  field.selector = profile_text(profile_member(value, "selector"));
  field.kind = profile_text(profile_member(value, "kind"));
  field.role = profile_text(profile_member(value, "role"));
  if (auto it = value.find("required"); it != value.end()) field.required = truth(*it);
  if (auto it = value.find("valuePresent"); it != value.end()) field.value_present = truth(*it);
  if (auto it = value.find("options"); it != value.end() && it->is_array()) {
    for (const auto& option : *it) field.options.push_back(profile_text(option));
  }
  field.group = profile_text(profile_member(value, "group"));
  return field;
}

const json::StructSpec<FieldPlan>& json_struct(json::Tag<FieldPlan>) {
  static const json::StructSpec<FieldPlan> spec(
      "FieldPlan",
      {
          json::field<&FieldPlan::name>("name"),
          json::field<&FieldPlan::selector>("selector"),
          json::field<&FieldPlan::value>("value"),
          json::field<&FieldPlan::required>("required"),
          json::field<&FieldPlan::kind>("kind"),
      }
  );
  return spec;
}

const json::StructSpec<ApplicationPlan>& json_struct(json::Tag<ApplicationPlan>) {
  static const json::StructSpec<ApplicationPlan> spec(
      "ApplicationPlan",
      {
          json::field<&ApplicationPlan::target_id>("targetId"),
          json::field<&ApplicationPlan::provider>("provider"),
          json::field<&ApplicationPlan::authoritative_url>("authoritativeUrl"),
          json::field<&ApplicationPlan::fields>("fields"),
          json::field<&ApplicationPlan::unknown_required_fields>("unknownRequiredFields"),
          json::field<&ApplicationPlan::human_reasons>("humanReasons"),
          json::computed<&ApplicationPlan::ready>("ready"),
      }
  );
  return spec;
}

std::filesystem::path expand_home(std::string_view path) {
  if (path != "~" && !path.starts_with("~/")) return std::filesystem::path(path);
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
    home = env;
  } else {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
      home = found->pw_dir;
  }
  if (home.empty()) return std::filesystem::path(path);
  return std::filesystem::path(home + std::string(path.substr(1)));
}

ApplicationPlan plan_hosted_form(
    std::string_view target_id, std::string_view authoritative_url, std::string_view provider,
    std::span<const InspectedField> fields, const Value& profile
) {
  ApplicationPlan plan{std::string(target_id), std::string(provider), std::string(authoritative_url), {}, {}, {}};
  const ProfileValues values = profile_values(profile);
  if (auto reason = resume_reason(profile, values)) plan.human_reasons.push_back(std::move(*reason));

  // The controls of one name that can be checked make one question.
  // A box or radio button belongs to the question of its entry, else to
  // its name.
  auto group_of = [](const InspectedField& field) {
    return !field.group.empty() ? field.group : text::trim_copy(field.name.empty() ? field.id : field.name);
  };
  std::map<std::string, int, std::less<>> checkable_count;
  for (const auto& field : fields) {
    const std::string kind = text::fold_case(field.kind);
    if (kind == "radio" || kind == "checkbox") ++checkable_count[group_of(field)];
  }
  struct Group {
    std::string question;
    bool required = false;
    bool answered = false;  // an option already checked or now planned
  };
  std::map<std::string, Group, std::less<>> groups;
  std::vector<std::string> group_order;

  for (const auto& field : fields) {
    const std::string name = text::trim_copy(field.name.empty() ? field.id : field.name);
    std::string label = question_text(field.label);
    if (label.empty()) label = name;
    const std::string group_label = question_text(field.group_label);
    const std::string question = !group_label.empty() ? group_label : label;
    const bool required = field.required;
    std::string kind = field.kind.empty() ? std::string("text") : text::fold_case(field.kind);
    const bool checkable = kind == "radio" || kind == "checkbox";
    const std::string group_key = group_of(field);
    const bool grouped = checkable && (kind == "radio" || checkable_count[group_key] > 1);
    Group* group = nullptr;
    if (grouped) {
      auto [it, added] = groups.try_emplace(group_key, Group{!question.empty() ? question : name, false, false});
      if (added) group_order.push_back(group_key);
      group = &it->second;
      group->answered = group->answered || field.value_present;
      // Listed where the page asks it; taken back below once answered.
      if (required && !group->required) add_once(plan.unknown_required_fields, group->question);
      group->required = group->required || required;
    }
    if (!required && !grouped && is_unnamed(name)) continue;

    const std::string normalized = underscore_words(name + " " + group_label + " " + label);
    std::string key(semantic_profile_key(normalized));
    const std::optional<std::string> answer = verified_application_answer(label, group_label, profile);
    if (key.empty()) {
      if (!answer) {
        if (required && !field.value_present && !grouped)
          add_once(plan.unknown_required_fields, !question.empty() ? question : std::string(kUnnamedRequired));
        continue;
      }
      key = kVerifiedAnswerKey;
    }
    if (!required && std::find(std::begin(kOptionalPrivateKeys), std::end(kOptionalPrivateKeys), key) !=
                         std::end(kOptionalPrivateKeys))
      continue;

    std::string value;
    if (answer) {
      value = *answer;
    } else if (key == "foreign_sponsorship_required" && country_named(normalized).empty()) {
      if (auto it = values.find(sponsorship_for_job_country(values)); it != values.end()) value = it->second;
    } else if (key == "currently_located_in_country") {
      value = located_in_answer(normalized, values);
    } else if (auto it = values.find(key); it != values.end()) {
      value = it->second;
    }
    if (key == "security_code") {
      if (auto box = security_input_number(normalized)) {
        if (*box > 0) continue;
        kind = "segmented_code";
      }
    }
    const bool is_text_box = kind == "textarea" || kind == "text" || kind == "search";
    if ((key == "resume_path" || key == "cover_letter_path") && kind != "file") {
      // A text box that asks for a letter gets its text; never a path.
      value.clear();
      if (key == "cover_letter_path" && is_text_box && !answer) {
        if (auto it = values.find("cover_letter_text"); it != values.end()) value = text::trim_copy(it->second);
      } else if (answer) {
        value = *answer;
      }
    }
    if (checkable) {
      std::string option_label = question_text(field.option_label);
      if (option_label.empty()) option_label = label;
      if (value.empty()) continue;  // an unanswered group is listed once below
      bool picks = false;
      if (kind == "radio") {
        picks = option_matches(value, option_label);
      } else if (grouped) {
        for (const auto& item : answer_items(value)) picks = picks || option_matches(item, option_label);
      } else {
        picks = ticks_checkbox(value, option_label);
      }
      // A lone box a "No" leaves unticked is answered, not unknown.
      if (!picks) continue;
      if (group) group->answered = true;
    }
    if (kind == "select-one" || kind == "select" || kind == "select-multiple") {
      // Without the options the scan saw, the executor matches the value.
      std::optional<std::string> option = value;
      if (!value.empty() && !field.options.empty()) option = select_option_for(value, field.options);
      if (!option) {
        if (required && !field.value_present) add_once(plan.unknown_required_fields, question);
        continue;
      }
      value = *option;
    }
    if (kind == "number") value = number_box_value(value);
    if (!answer && is_link_key(key) && !value.empty() && link_key_named(normalized) != key) {
      // A box not named for the link ("Other website") takes no address the
      // profile keeps for another link, nor one a box named for it takes.
      bool elsewhere = false;
      for (auto other : kLinkKeys) {
        if (other == key) continue;
        if (auto it = values.find(other); it != values.end() && text::trim(it->second) == text::trim(value))
          elsewhere = true;
      }
      for (const auto& other : fields) {
        if (&other == &field) continue;
        if (link_key_named(underscore_words(other.name + " " + other.group_label + " " + other.label)) == key)
          elsewhere = true;
      }
      if (elsewhere) value.clear();
    }
    if (value.empty()) {
      if (required && !field.value_present) add_once(plan.unknown_required_fields, question);
      continue;
    }
    std::string planned_kind = kind;
    if ((key == "resume_path" || key == "cover_letter_path") && kind == "file")
      planned_kind = "file";
    else if (text::fold_case(field.role) == "combobox" && !checkable)
      planned_kind = "combobox";
    std::string selector = field.selector.empty() ? "[name='" + css_string(name) + "']" : field.selector;
    plan.fields.push_back({name, std::move(selector), std::move(value), required, std::move(planned_kind), question});
  }
  // A required group that some option answers is no longer unknown.
  for (const auto& name : group_order) {
    const Group& group = groups[name];
    if (group.required && group.answered) std::erase(plan.unknown_required_fields, group.question);
  }

  const Value* policy = profile_member(profile, "unknown_personal_legal_policy", "unknownPersonalLegalPolicy");
  if (policy == nullptr || profile_text(*policy) != kFailClosedPolicy)
    plan.human_reasons.push_back(std::string(kPolicyNotFailClosed));
  return plan;
}

ApplicationPlan without_answered_fields(ApplicationPlan plan, std::span<const InspectedField> fields) {
  auto name_of = [](const InspectedField& field) {
    return text::trim_copy(field.name.empty() ? field.id : field.name);
  };
  // The questions a person answered: each control's own name, and the
  // entry of a box or radio button.
  std::vector<std::string> answered;
  for (const auto& field : fields) {
    if (!field.value_present) continue;
    answered.push_back(name_of(field));
    if (!field.group.empty()) answered.push_back(field.group);
  }
  auto is_answered = [&](const FieldPlan& planned) {
    for (const auto& field : fields) {
      if (name_of(field) != planned.name) continue;
      for (const auto& key : {name_of(field), field.group})
        if (!key.empty() && std::find(answered.begin(), answered.end(), key) != answered.end()) return true;
    }
    return false;
  };
  std::erase_if(plan.fields, is_answered);
  return plan;
}

}  // namespace tovrin::sidecar::application_engine
