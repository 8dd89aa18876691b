// The texts a profile fills controls with, and verified answers.
#include <gtest/gtest.h>

#include "common/json/reader.h"
#include "sidecars/tovrin/application_engine/profile.h"

namespace tovrin::sidecar::application_engine {
namespace {

json::Value parse_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) throw std::runtime_error(value.error());
  return *value;
}

std::string value_of(const ProfileValues& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? "<absent>" : it->second;
}

struct ValueCase {
  std::string profile;
  std::string key;
  std::string expected;
};

void expect_values(std::span<const ValueCase> cases) {
  for (const auto& c : cases)
    EXPECT_EQ(value_of(profile_values(parse_json(c.profile)), c.key), c.expected) << c.profile << " " << c.key;
}

TEST(ProfileValues, NamesAndCamelCaseKeys) {
  const ValueCase cases[] = {
      {R"({"fullName":"  Ada   King Lovelace "})", "full_name", "Ada   King Lovelace"},
      {R"({"fullName":"  Ada   King Lovelace "})", "first_name", "Ada"},
      {R"({"fullName":"  Ada   King Lovelace "})", "last_name", "King Lovelace"},
      {R"({"fullName":"Ada\u00a0King"})", "last_name", "King"},
      {R"({"fullName":"Ada"})", "last_name", ""},
      {R"({})", "first_name", ""},
      // The snake_case key wins; the camelCase one stands in only when it is absent.
      {R"({"full_name":"Xu Li","fullName":"Ada King"})", "first_name", "Xu"},
      {R"({"primaryEmail":"ada@example.com"})", "primary_email", "ada@example.com"},
      {R"({"over18":true,"totalYears":12,"portfolioUrl":null})", "over_18", "true"},
      {R"({"over18":true,"totalYears":12,"portfolioUrl":null})", "total_years", "12"},
      {R"({"over18":true,"totalYears":12,"portfolioUrl":null})", "portfolio_url", ""},
      {R"({"llmApplicationExperience2Plus":"Yes"})", "llm_application_experience_2_plus", "Yes"},
      {R"({"usSponsorshipRequired":"No"})", "us_sponsorship_required", "No"},
      {R"({"hiddenEmployers":["Acme"]})", "hidden_employers", "<absent>"},  // lists fill nothing
      {R"({})", "privacy_consent", "true"},
  };
  expect_values(cases);
}

TEST(ProfileValues, CountryAndTheDerivedIndiaAndForeignAnswers) {
  const ValueCase cases[] = {
      {R"({"workAuthorizations":[" Germany ","India"]})", "country", "Germany"},
      {R"({"workAuthorizations":[],"currentLocation":"Bengaluru, INDIA"})", "country", "India"},
      {R"({"currentLocation":"Berlin"})", "country", ""},
      {R"({"country":"Peru"})", "country", ""},              // derived, never read
      {R"({"workAuthorizations":"India"})", "country", ""},  // not a list: absent
      {R"({"workAuthorizations":["india"]})", "foreign_work_authorization", "No"},
      {R"({"workAuthorizations":["india"]})", "foreign_sponsorship_required", "Yes"},
      {R"({"workAuthorizations":["india"]})", "india_sponsorship_required", "No"},
      {R"({"workAuthorizations":["India","Canada"]})", "foreign_work_authorization", ""},
      {R"({"workAuthorizations":["India","Canada"]})", "foreign_sponsorship_required", ""},
      {R"({"workAuthorizations":["Canada","India"]})", "india_sponsorship_required", "No"},
      {R"({"workAuthorizations":["Canada"]})", "india_sponsorship_required", ""},
      // The profile's own answers win.
      {R"({"workAuthorizations":["India"],"foreignWorkAuthorization":" Yes "})", "foreign_work_authorization", "Yes"},
      {R"({"workAuthorizations":["India"],"foreign_sponsorship_required":"No"})", "foreign_sponsorship_required", "No"},
  };
  expect_values(cases);
}

TEST(ProfileValues, ExperienceLanguagesAndTheDeclineFallback) {
  const ValueCase cases[] = {
      {R"({"totalYears":"12+ years"})", "less_than_2_years_experience", "No"},
      {R"({"totalYears":"1 year"})", "less_than_2_years_experience", ""},
      {R"({"totalYears":"2 years"})", "less_than_2_years_experience", ""},
      {R"({"totalYears":"About 3 YEARS"})", "less_than_2_years_experience", "No"},
      {R"({"totalYears":"10years"})", "less_than_2_years_experience", "No"},
      {R"({"totalYears":"7 yrs"})", "less_than_2_years_experience", ""},
      {R"({"totalYears":"v12 years"})", "less_than_2_years_experience", ""},
      {R"({"totalYears":"5 yearly reviews"})", "less_than_2_years_experience", ""},
      {R"({"totalYears":"1 year","lessThan2YearsExperience":"Yes"})", "less_than_2_years_experience", ""},
      {R"({"languages":[" English ","",null,"Hindi"]})", "languages", "English, Hindi"},
      {R"({"languages":" English "})", "languages", "English"},
      {R"({"demographicFallbackPolicy":"decline","pronouns":""})", "gender_identity", "Decline to self-identify"},
      {R"({"demographicFallbackPolicy":"decline","raceEthnicity":"Asian"})", "race_ethnicity", "Asian"},
      {R"({"demographicFallbackPolicy":"decline","pronouns":""})", "age_range", "Decline to self-identify"},
      {R"({"demographicFallbackPolicy":"decline","pronouns":""})", "pronouns", ""},
      {R"({"demographicFallbackPolicy":"decline"})", "demographic_opt_out", "Decline to self-identify"},
      {R"({"demographicFallbackPolicy":"Decline"})", "demographic_opt_out", ""},
      {R"({"demographicFallbackPolicy":"Decline"})", "gender_identity", "<absent>"},
  };
  expect_values(cases);
}

TEST(VerifiedAnswers, ExactQuestionAndScope) {
  const std::string question = "Why do you want to join us?";
  struct Case {
    std::string name;
    std::string profile;
    std::optional<std::string> answer;
  } cases[] = {
      {"global",
       R"({"verifiedApplicationAnswers":[{"questionKey":"why_do_you_want_to_join_us","answer":" Growth ","verified":true}]})",
       "Growth"},
      {"key normalised too",
       R"({"verified_application_answers":[{"question_key":"Why do you want to JOIN us","answer":"A","verified":true}]})",
       "A"},
      {"no fuzzy match",
       R"({"verifiedApplicationAnswers":[{"questionKey":"why_join_us","answer":"A","verified":true}]})", std::nullopt},
      {"verified as text",
       R"({"verifiedApplicationAnswers":[{"questionKey":"why_do_you_want_to_join_us","answer":"A","verified":"true"}]})",
       std::nullopt},
      {"company matches",
       R"({"applicationCompany":"ACME, Inc.","verifiedApplicationAnswers":[{"questionKey":"why_do_you_want_to_join_us","answer":"A","scope":"Company","company":"acme inc","verified":true}]})",
       "A"},
      {"other company",
       R"({"applicationCompany":"Globex","verifiedApplicationAnswers":[{"questionKey":"why_do_you_want_to_join_us","answer":"A","scope":"company","company":"Acme","verified":true},{"questionKey":"why_do_you_want_to_join_us","answer":"B","verified":true}]})",
       "B"},
      {"no application company",
       R"({"verifiedApplicationAnswers":[{"questionKey":"why_do_you_want_to_join_us","answer":"A","scope":"company","company":"","verified":true}]})",
       std::nullopt},
      {"unknown scope",
       R"({"verifiedApplicationAnswers":[{"questionKey":"why_do_you_want_to_join_us","answer":"A","scope":"team","verified":true}]})",
       std::nullopt},
      {"empty answer ends the search",
       R"({"verifiedApplicationAnswers":[{"questionKey":"why_do_you_want_to_join_us","answer":"  ","verified":true},{"questionKey":"why_do_you_want_to_join_us","answer":"B","verified":true}]})",
       std::nullopt},
      {"elements that are not objects",
       R"({"verifiedApplicationAnswers":["x",7,{"questionKey":"why_do_you_want_to_join_us","answer":"C","verified":true}]})",
       "C"},
      {"not a list",
       R"({"verifiedApplicationAnswers":{"questionKey":"why_do_you_want_to_join_us","answer":"A","verified":true}})",
       std::nullopt},
      {"group label", R"({"verifiedApplicationAnswers":[{"questionKey":"motivation","answer":"M","verified":true}]})",
       "M"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verified_application_answer(question, "<b>Motivation</b>", parse_json(c.profile)), c.answer) << c.name;
  EXPECT_EQ(
      verified_application_answer(
          "", "", parse_json(R"({"verifiedApplicationAnswers":[{"questionKey":"","answer":"A","verified":true}]})")
      ),
      std::nullopt
  );
}

}  // namespace
}  // namespace tovrin::sidecar::application_engine
