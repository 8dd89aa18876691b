#pragma once
// Which fact of the candidate profile answers a form control, read from the
// control's normalised text (its name, group label and label as
// underscore_words). The rules are conservative: questions on conflicts of
// interest, non-competes, criminal records, background checks, government
// officials and relatives never get a fact, whatever else they mention.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::sidecar::application_engine {

// One needle of a rule: a plain substring of the normalised text, which does
// not count in a text that also holds `unless`.
struct Needle {
  std::string_view text;
  std::string_view unless = {};
};

// One row of the rule table: the first row one of whose needles occurs
// gives its key.
struct FactRule {
  std::string_view key;
  std::vector<Needle> needles;
};

// The rule table, in the order it is tried.
std::span<const FactRule> fact_rules();

// The fact key of a control's normalised text, or "" for none. In order:
// pronunciation questions get none; never-answered topics get none; years
// of experience with one skill ("... do you have with Go?") get none;
// sponsorship and work-authorisation questions naming a country; work
// authorisation in "the country for which you are applying" (the job's);
// "currently located in" a named country (a yes or no) or anywhere (the
// location); the rule table; known control names (longest first, whole
// "_"-separated words).
std::string_view semantic_profile_key(std::string_view normalized_text);

// The country a question names in its normalised text ("United States" for
// "..._in_the_united_states" or "..._in_the_us"), or "" for none.
std::string_view country_named(std::string_view normalized_text);

// Every key semantic_profile_key can give, each once.
std::span<const std::string_view> all_fact_keys();

}  // namespace tovrin::sidecar::application_engine
