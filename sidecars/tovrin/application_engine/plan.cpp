#include "sidecars/tovrin/application_engine/plan.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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
constexpr std::string_view kOptionalPrivateKeys[] = {"health_condition_status", "veteran_status", "disability_status",
                                                     "demographic_opt_out"};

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
  return field;
}

const json::StructSpec<FieldPlan>& json_struct(json::Tag<FieldPlan>) {
  static const json::StructSpec<FieldPlan> spec("FieldPlan", {
                                                                 json::field<&FieldPlan::name>("name"),
                                                                 json::field<&FieldPlan::selector>("selector"),
                                                                 json::field<&FieldPlan::value>("value"),
                                                                 json::field<&FieldPlan::required>("required"),
                                                                 json::field<&FieldPlan::kind>("kind"),
                                                             });
  return spec;
}

const json::StructSpec<ApplicationPlan>& json_struct(json::Tag<ApplicationPlan>) {
  static const json::StructSpec<ApplicationPlan> spec(
      "ApplicationPlan", {
                             json::field<&ApplicationPlan::target_id>("targetId"),
                             json::field<&ApplicationPlan::provider>("provider"),
                             json::field<&ApplicationPlan::authoritative_url>("authoritativeUrl"),
                             json::field<&ApplicationPlan::fields>("fields"),
                             json::field<&ApplicationPlan::unknown_required_fields>("unknownRequiredFields"),
                             json::field<&ApplicationPlan::human_reasons>("humanReasons"),
                             json::computed<&ApplicationPlan::ready>("ready"),
                         });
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

ApplicationPlan plan_hosted_form(std::string_view target_id, std::string_view authoritative_url,
                                 std::string_view provider, std::span<const InspectedField> fields,
                                 const Value& profile) {
  ApplicationPlan plan{std::string(target_id), std::string(provider), std::string(authoritative_url), {}, {}, {}};
  const ProfileValues values = profile_values(profile);
  if (auto reason = resume_reason(profile, values)) plan.human_reasons.push_back(std::move(*reason));

  for (const auto& field : fields) {
    const std::string name = text::trim_copy(field.name.empty() ? field.id : field.name);
    std::string label = clean_text(field.label);
    if (label.empty()) label = name;
    const std::string group_label = clean_text(field.group_label);
    const bool required = field.required;
    if (!required && is_unnamed(name)) continue;

    const std::string normalized = underscore_words(name + " " + group_label + " " + label);
    std::string key(semantic_profile_key(normalized));
    const std::optional<std::string> answer = verified_application_answer(label, group_label, profile);
    if (key.empty()) {
      if (!answer) {
        if (required && !field.value_present)
          add_once(plan.unknown_required_fields, !label.empty() ? label : std::string(kUnnamedRequired));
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
    } else if (auto it = values.find(key); it != values.end()) {
      value = it->second;
    }
    std::string kind = field.kind.empty() ? std::string("text") : text::fold_case(field.kind);
    if (key == "security_code") {
      if (auto box = security_input_number(normalized)) {
        if (*box > 0) continue;
        kind = "segmented_code";
      }
    }
    if (kind == "radio" || kind == "checkbox") {
      std::string option_label = clean_text(field.option_label);
      if (option_label.empty()) option_label = label;
      if (kind == "radio" && value.empty()) {
        if (required && !field.value_present)
          add_once(plan.unknown_required_fields, !group_label.empty() ? group_label : label);
        continue;
      }
      if (!value.empty() &&
          !(kind == "radio" ? choice_matches(value, option_label) : ticks_checkbox(value, option_label)))
        continue;
    }
    if (value.empty()) {
      if (required) add_once(plan.unknown_required_fields, !label.empty() ? label : name);
      continue;
    }
    std::string planned_kind = kind;
    if (key == "resume_path" || key == "cover_letter_path")
      planned_kind = "file";
    else if (text::fold_case(field.role) == "combobox")
      planned_kind = "combobox";
    std::string selector = field.selector.empty() ? "[name='" + css_string(name) + "']" : field.selector;
    plan.fields.push_back({name, std::move(selector), std::move(value), required, std::move(planned_kind)});
  }

  const Value* policy = profile_member(profile, "unknown_personal_legal_policy", "unknownPersonalLegalPolicy");
  if (policy == nullptr || profile_text(*policy) != kFailClosedPolicy)
    plan.human_reasons.push_back(std::string(kPolicyNotFailClosed));
  return plan;
}

}  // namespace tovrin::sidecar::application_engine
