#pragma once
// Planning: which fact fills each control of an application form, and
// whether the form can be completed without a person. A control is filled
// only from a fact of the profile or an answer the user verified for exactly
// that question; a required control without one makes the plan not ready.
// Planning is pure apart from reading the approved resume for its hash.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/decode.h"
#include "common/json/value.h"

namespace tovrin::sidecar::application_engine {

// One form control as the field scan reports it.
struct InspectedField {
  std::string name;          // `name`
  std::string id;            // `id`: stands for an empty name
  std::string label;         // `label`, may hold markup
  std::string group_label;   // `groupLabel` (else `group_label`)
  std::string option_label;  // `optionLabel` (else `option_label`)
  std::string selector;      // empty: found by name
  bool required = false;
  std::string kind;  // "text", "email", "checkbox", "radio", "file", "select-one", "yesno", ...; empty: "text"
  std::string role;  // ARIA role, or empty
  bool value_present = false;        // `valuePresent`: already holds a value or is checked
  std::vector<std::string> options;  // `options`: a select's option labels, in order
  // `group`: the question entry a box or radio button shares with others,
  // whatever their names; empty: its name groups it.
  std::string group;

  // From the scan's JSON object: missing keys keep their defaults; a key
  // that is absent, null or "" falls back to its other spelling; truth
  // values as JavaScript reads them; other scalars as their JSON text.
  static InspectedField from_json(const json::Value& value);
};

struct FieldPlan {
  std::string name;
  std::string selector;
  std::string value;
  bool required = false;
  std::string kind = "text";  // an input type, or "file", "combobox", "segmented_code", "yesno", ...
  // The question as the page shows it, for the person; not part of the
  // plan's JSON.
  std::string question = {};

  // Plans are equal when they fill the same way; the question only names.
  friend bool operator==(const FieldPlan& a, const FieldPlan& b) {
    return a.name == b.name && a.selector == b.selector && a.value == b.value && a.required == b.required &&
           a.kind == b.kind;
  }
};

struct ApplicationPlan {
  std::string target_id;
  std::string provider;
  std::string authoritative_url;
  std::vector<FieldPlan> fields;
  std::vector<std::string> unknown_required_fields;
  std::vector<std::string> human_reasons;

  bool ready() const { return unknown_required_fields.empty() && human_reasons.empty(); }
  friend bool operator==(const ApplicationPlan&, const ApplicationPlan&) = default;
};

// {"name","selector","value","required","kind"}
const json::StructSpec<FieldPlan>& json_struct(json::Tag<FieldPlan>);
// {"targetId","provider","authoritativeUrl","fields","unknownRequiredFields",
// "humanReasons","ready"}; `ready` follows from the two lists.
const json::StructSpec<ApplicationPlan>& json_struct(json::Tag<ApplicationPlan>);

// Human reasons of planning.
inline constexpr std::string_view kResumeUnreadable = "approved resume is missing or unreadable";
inline constexpr std::string_view kResumeChanged = "approved resume changed after campaign approval";
inline constexpr std::string_view kPolicyNotFailClosed = "unknown-fact policy is not fail-closed";

// A path with a leading "~" ("~" alone or "~/...") in the home directory
// ($HOME, else the user's entry); any other path as given. Planning hashes
// and the executor uploads the same file through this.
std::filesystem::path expand_home(std::string_view path);

// Plans `fields` (in the scan's order) against `profile`. With no fields the
// plan carries only the resume and policy reasons, as receipt checks need.
//
// A radio or checkbox group (the controls of one name) is one question,
// known by its group label: its options are chosen by their labels, and a
// required group none of whose options answers the fact is an unknown
// required field. A select is planned with the label of the option that
// answers the fact, or not at all. A text box is never a file field: a
// cover-letter box gets the letter's text when the profile holds one. A
// sponsorship question that names no country is asked for the job's
// country (`application_country`) when the profile says which. A number box
// gets the one number of its answer, digits only, or nothing. A link the
// profile keeps goes into one box: the one named for it (an "Other website"
// box gets none of the profile's addresses that another box takes, nor its
// LinkedIn or GitHub address).
ApplicationPlan plan_hosted_form(
    std::string_view target_id, std::string_view authoritative_url, std::string_view provider,
    std::span<const InspectedField> fields, const json::Value& profile
);

// The plan without what a person already answered: a control that holds a
// value (a file attached, a choice made, a text typed) and every option of
// a question one of whose options is chosen. A hand-off tab is filled only
// where it is still empty, so what the person typed or chose stays theirs.
ApplicationPlan without_answered_fields(ApplicationPlan plan, std::span<const InspectedField> fields);

}  // namespace tovrin::sidecar::application_engine
