// Which profile fact a control's text asks for.
#include <gtest/gtest.h>

#include <set>

#include "sidecars/tovrin/application_engine/fact_keys.h"
#include "sidecars/tovrin/application_engine/text.h"

namespace tovrin::sidecar::application_engine {
namespace {

// Checks which profile fact a question or control name is resolved to. Each case pairs a text with
// the key it must give, and expect_keys runs it through underscore_words and then
// semantic_profile_key, so the two are tested as one path. The outcome hangs on precedence: topics
// that are never answered come first, then rules in table order, and known names are settled by
// length. An empty key means that no fact answers the text. The last test checks the key list and
// the rule table against each other.
struct FactKeyCase {
  std::string question;
  std::string key;  // "" for none
};

// Normalises each question with underscore_words first, because semantic_profile_key is given
// underscored text rather than the page's wording. A mismatch doesn't stop the loop, and the
// question is printed with it, so one run shows every row that a rule change has moved.
void expect_keys(std::span<const FactKeyCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(semantic_profile_key(underscore_words(c.question)), c.key) << c.question;
}

// Apart from the last row, the cases name 45 different keys, as many as fact_rules() is expected
// to hold. A new rule therefore needs a row here and a higher count in EveryKeyIsListedOnce.
// Narrow wordings must beat broad ones: "Expected fixed CTC" asks for the fixed part, while
// "Desired salary" asks for the whole.
TEST(FactKeys, EachRowOfTheRuleTable) {
  const FactKeyCase cases[] = {
      {"Enter the verification code", "security_code"},
      {"How did you hear about us?", "application_source"},
      {"Are you open to work from Bangalore?", "location_flexibility"},
      {"Are you willing to relocate?", "willing_to_relocate"},
      {"Are you okay with working onsite?", "willing_to_work_onsite"},
      {"How familiar with Kubernetes are you?", "kubernetes_proficiency"},
      {"LinkedIn Profile", "linkedin_url"},
      {"Are you authorized to work in the United States?", "us_work_authorization"},
      {"I have read the privacy notice", "privacy_consent"},
      {"Are you at least 18 years old?", "over_18"},
      {"Are you a protected veteran?", "veteran_status"},
      {"Do you have a disability?", "disability_status"},
      {"Any medical condition we should know about?", "health_condition_status"},
      {"Languages spoken", "languages"},
      {"What is the basis of your current work authorization?", "india_work_authorization_basis_expiry"},
      {"Describe your full stack work", "full_stack_experience_summary"},
      {"Describe your client facing work", "client_facing_consulting_summary"},
      {"OFAC compliance", "ofac_restricted_country_status"},
      {"Nationality", "nationality"},
      {"Name of your current firm", "current_employer"},
      {"Do you have less than 2 years of industry experience?", "less_than_2_years_experience"},
      {"What experience range you carry?", "professional_experience_range"},
      {"Gender", "gender_identity"},
      {"Your pronouns", "pronouns"},
      {"Age group", "age_range"},
      {"Ethnicity", "race_ethnicity"},
      {"Sexual orientation", "demographic_opt_out"},
      {"Core technical skills", "technical_skills_summary"},
      {"Do you have at least 2 years of hands-on experience building and deploying applications that use large "
       "language models?",
       "llm_application_experience_2_plus"},
      {"Expected fixed CTC", "expected_fixed_compensation"},
      {"Current fixed salary", "current_fixed_compensation"},
      {"Annual bonus", "variable_compensation"},
      {"Desired salary", "expected_compensation"},
      {"Last salary drawn", "current_compensation"},
      {"Directly relevant experience", "directly_relevant_years"},
      {"Years of backend experience", "backend_years"},
      {"Platform engineering experience", "platform_cloud_years"},
      {"Site reliability experience", "sre_devops_years"},
      {"Total experience", "total_years"},
      {"How soon can you join?", "notice_period"},
      {"Where are you currently based?", "current_location"},
      {"Joining date", "earliest_joining"},
      {"Python development including asynchronous frameworks", "python_async_experience"},
      {"Experience working on cybersecurity", "cybersecurity_platform_experience"},
      {"Country", "country"},
      // The first row that matches wins: a verification code about a country.
      {"Security code sent to your country", "security_code"},
  };
  expect_keys(cases);
}

// Years with one skill are asked of that skill, never answered by the
// total; years "in the industry" are the total.
TEST(FactKeys, YearsWithOneSkillAreNotTheTotal) {
  // "with Go", "using Terraform" and "in distributed systems" each tie the years to one skill, so
  // the key is empty even though the rest of the sentence matches the total's wording. "in the
  // industry" and "in software engineering" don't narrow it. Backend years keep their own key.
  const FactKeyCase cases[] = {
      {"How many years of professional experience do you have with Go?", ""},
      {"How many years of work experience do you have with Kubernetes?", ""},
      {"Years of experience with React", ""},
      {"How many years of professional experience do you have in distributed systems?", ""},
      {"How many years of experience do you have using Terraform?", ""},
      {"How many years of professional experience do you have?", "total_years"},
      {"How many years of professional experience do you have in the industry?", "total_years"},
      {"Years of experience in software engineering", "total_years"},
      {"Total years of experience", "total_years"},
      {"Years of backend experience", "backend_years"},
  };
  expect_keys(cases);
}

// The same question gives a different key by the place it names: the United States and India have
// their own sponsorship facts, and a visa question with no place falls to the foreign one. Brazil
// yields nothing, whereas Canada and the European Union yield foreign_work_authorization.
// "Currently located in" needs a named country to become a yes/no fact; "a city we hire in" still
// asks for the current location.
TEST(FactKeys, SponsorshipAndAuthorisationNameTheirCountry) {
  const FactKeyCase cases[] = {
      {"Will you now or in the future require sponsorship to work in the United States?", "us_sponsorship_required"},
      {"Will you require sponsorship to work in India?", "india_sponsorship_required"},
      {"Do you need immigration support in your current location?", "india_sponsorship_required"},
      {"Will you require visa sponsorship?", "foreign_sponsorship_required"},
      {"Do you need an employment visa?", "foreign_sponsorship_required"},
      {"Are you eligible to work in Canada?", "foreign_work_authorization"},
      {"Are you legally able to work in the European Union?", "foreign_work_authorization"},
      {"Are you authorized to work in Brazil?", ""},
      // The boards' wordings that name the job's country without naming it.
      {"Are you legally authorized to work in the country for which you are applying?",
       "job_country_work_authorization"},
      {"Are you eligible to work in the country where this role is based?", "job_country_work_authorization"},
      {"Are you currently located in the United States?", "currently_located_in_country"},
      {"Are you currently residing in the UK?", "currently_located_in_country"},
      {"Are you currently located in a city we hire in?", "current_location"},
      {"Where are you currently located?", "current_location"},
  };
  expect_keys(cases);
}

// Several of these contain words that would otherwise pick a fact, such as "current company",
// "country" or "sponsorship". An empty key keeps that fact from being given as the answer to a
// different and more sensitive question.
TEST(FactKeys, QuestionsThatAreNeverAnswered) {
  const FactKeyCase cases[] = {
      {"Name pronunciation", ""},
      {"Phonetic spelling of your name", ""},
      {"Do you have a non-compete agreement with your current company?", ""},
      {"Noncompete with your organization", ""},
      {"Any conflict of interest with your current employer?", ""},
      {"Have you ever been a government official?", ""},
      {"Do you have a relative employed by us?", ""},
      {"Were you previously employed by Acme?", ""},
      {"Have you previously worked for Acme?", ""},
      // The never-answered topics come before every rule that names a fact.
      {"Do you have a criminal record in your current country of residence?", ""},
      {"Do you consent to a background check in the United States?", ""},
      {"Criminal history: sponsorship or visa issues", ""},
  };
  expect_keys(cases);
}

TEST(FactKeys, KnownNamesAsWholeWordsLongestFirst) {
  // Underscores and spaces both separate words, so "email_address" matches but "emailaddress",
  // "username" and "cvs" don't. "firstname" and "lastname" work because they are known names
  // themselves. With two names present the longer wins: in "org_name", "name" has four letters
  // against three. "company" and "website" both have seven, so their order in the list decides.
  const FactKeyCase cases[] = {
      {"email", "primary_email"},
      {"email_address", "primary_email"},
      {"emailaddress", ""},
      {"phone_number", "phone"},
      {"mobile phone", "phone"},
      {"Organization", "current_employer"},
      {"org", "current_employer"},
      {"first_name", "first_name"},
      {"firstname", "first_name"},
      {"lastname", "last_name"},
      {"name", "full_name"},
      {"username", ""},
      {"org_name", "full_name"},                // "name" is longer than "org"
      {"company website", "current_employer"},  // equal lengths: in the agreed order
      {"portfolio website", "portfolio_url"},
      {"github", "github_url"},
      {"resume/cv", "resume_path"},
      {"cv", "resume_path"},
      {"cvs", ""},
      {"cover_letter", "cover_letter_path"},
      {"Location (city)", "current_location"},
      {"Transgender status", "demographic_opt_out"},
      {"Gender identity", "gender_identity"},
      {"Favourite colour", ""},
  };
  expect_keys(cases);
}

TEST(FactKeys, EveryKeyIsListedOnce) {
  // Building the set drops duplicates, so a key listed twice makes it smaller than the list. The
  // iterator pair is valid only if both calls to all_fact_keys() refer to the same underlying
  // sequence.
  std::set<std::string_view> keys(all_fact_keys().begin(), all_fact_keys().end());
  EXPECT_EQ(keys.size(), all_fact_keys().size());
  // The check runs one way: a rule may not name an unlisted key, but the list may hold keys that
  // no rule gives.
  for (const auto& rule : fact_rules()) EXPECT_TRUE(keys.contains(rule.key)) << rule.key;
  EXPECT_EQ(fact_rules().size(), 45u);  // the table less the row of one named employer
  // Neither key appears among the rule table's cases above; they are reached through the
  // sponsorship questions and the known names, and the list has to cover those too.
  EXPECT_TRUE(keys.contains("us_sponsorship_required"));
  EXPECT_TRUE(keys.contains("primary_email"));
}

}  // namespace
}  // namespace tovrin::sidecar::application_engine
