#include "sidecars/tovrin/application_engine/fact_keys.h"

#include <algorithm>

#include "sidecars/tovrin/application_engine/text.h"

namespace tovrin::sidecar::application_engine {
namespace {

bool holds(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

template <std::size_t N>
bool holds_any(std::string_view text, const std::string_view (&needles)[N]) {
  return std::any_of(std::begin(needles), std::end(needles), [&](std::string_view n) { return holds(text, n); });
}

constexpr std::string_view kNoKey[] = {"pronunciation", "phonetic_spelling"};

constexpr std::string_view kNeverAnswered[] = {
    "conflict_of_interest", "client_conflict",  "non_compete",         "noncompete",        "criminal_record",
    "criminal_history",     "background_check", "government_official", "relative_employed", "previously_employed_by"};

constexpr std::string_view kSponsorship[] = {"sponsorship", "immigration_support"};
constexpr std::string_view kSponsorshipAny[] = {"sponsorship", "employment_visa", "immigration_support"};
constexpr std::string_view kIndia[] = {"india", "current_location"};
constexpr std::string_view kWorkPermission[] = {
    "authorized_to_work", "able_to_work", "eligible_to_work", "authorised_to_work"};
// The boards' way of naming the job's country without naming it.
constexpr std::string_view kJobCountry[] = {
    "country_for_which_you_are_applying",
    "country_in_which_you_are_applying",
    "country_you_are_applying",
    "country_where_this_job",
    "country_where_this_role",
    "country_of_this_role"};
// "Are you currently located in <country>?" and its variants.
constexpr std::string_view kLocatedIn[] = {"currently_located_in",  "currently_based_in",  "currently_reside_in",
                                           "currently_residing_in", "currently_living_in", "currently_live_in"};
constexpr std::string_view kForeignCountries[] = {"czech_republic", "united_kingdom", "european_union",
                                                  "canada",         "australia",      "singapore"};

struct KnownName {
  std::string_view name;
  std::string_view key;
};

// Longest first; names of one length in the order they were agreed.
constexpr KnownName kKnownNames[] = {
    {"phone_number", "phone"},
    {"organization", "current_employer"},
    {"linkedin_url", "linkedin_url"},
    {"cover_letter", "cover_letter_path"},
    {"first_name", "first_name"},
    {"github_url", "github_url"},
    {"firstname", "first_name"},
    {"last_name", "last_name"},
    {"full_name", "full_name"},
    {"portfolio", "portfolio_url"},
    {"lastname", "last_name"},
    {"linkedin", "linkedin_url"},
    {"location", "current_location"},
    {"company", "current_employer"},
    {"website", "portfolio_url"},
    {"country", "country"},
    {"github", "github_url"},
    {"resume", "resume_path"},
    {"email", "primary_email"},
    {"phone", "phone"},
    {"name", "full_name"},
    {"org", "current_employer"},
    {"cv", "resume_path"},
};

// A row that would name one particular employer ("previously worked for
// ...") is left out: such questions stay with a person.
const std::vector<FactRule> kFactRules = {
    {"security_code", {{"security_code"}, {"verification_code"}, {"security_input"}}},
    {"application_source", {{"how_did_you_hear_about"}}},
    {"location_flexibility", {{"open_to_work_from"}, {"open_to_work_in"}, {"open_to_relocate_to"}}},
    {"willing_to_relocate", {{"willing_to_relocate"}, {"willingness_to_relocate"}}},
    {"willing_to_work_onsite",
     {{"willing_to_work_from_our_local_office"},
      {"willing_to_work_onsite"},
      {"able_to_work_onsite"},
      {"okay_with_working_onsite"},
      {"okay_to_work_onsite"},
      {"working_onsite_5_days_a_week"}}},
    {"kubernetes_proficiency",
     {{"familiar_with_kubernetes"}, {"kubernetes_proficiency"}, {"rate_yourself_kubernetes"}}},
    {"linkedin_url", {{"please_share_your_linkedin_profile"}, {"linkedin_profile"}}},
    {"us_work_authorization",
     {{"authorized_to_work_lawfully_in_the_united_states"},
      {"authorized_to_work_in_the_united_states"},
      {"eligible_to_legally_work_in_the_united_states"},
      {"able_to_work_in_the_united_states"}}},
    {"privacy_consent", {{"data_protection_notice"}, {"privacy_notice"}, {"privacy_policy"}}},
    {"over_18", {{"at_least_18_years"}, {"18_years_of_age"}, {"eighteen_years_of_age"}, {"over_18"}}},
    {"veteran_status", {{"veteran_status"}, {"protected_veteran"}, {"ex_serviceman"}, {"military_service"}}},
    {"disability_status",
     {{"disability_status"}, {"have_a_disability"}, {"person_with_disability"}, {"physical_disability"}}},
    {"health_condition_status", {{"health_condition"}, {"medical_condition"}}},
    {"languages",
     {{"languages_spoken"},
      {"languages_known"},
      {"language_proficiency"},
      {"spoken_languages"},
      {"language_skills"},
      {"languages_in_a_professional_setting"}}},
    {"india_work_authorization_basis_expiry",
     {{"basis_of_your_current_work_authorization"},
      {"work_authorization_basis_and_when_does_it_expire"},
      {"work_authorization_basis_expiry"}}},
    {"full_stack_experience_summary", {{"full_stack_development_experience"}, {"describe_your_full_stack"}}},
    {"client_facing_consulting_summary", {{"client_facing_consulting_experience"}, {"describe_your_client_facing"}}},
    {"ofac_restricted_country_status",
     {{"ofac_compliance"},
      {"ofac_are_you_a_citizen_or_lawful_permanent_resident"},
      {"citizen_or_lawful_permanent_resident_of_any_of_the_following_countries"}}},
    {"nationality", {{"nationality"}, {"citizenship_country"}, {"country_of_citizenship"}}},
    {"current_employer", {{"current_firm"}, {"current_company"}, {"company_you_are_part_of"}}},
    {"less_than_2_years_experience",
     {{"less_than_2_years_of_industry_experience"}, {"less_than_two_years_of_industry_experience"}}},
    {"professional_experience_range",
     {{"what_experience_range_you_carry"}, {"professional_software_experience_range"}}},
    {"gender_identity", {{"gender_identity"}, {"gender_self_identification"}, {"gender", "transgender_status"}}},
    {"pronouns", {{"preferred_pronouns"}, {"your_pronouns"}, {"pronouns"}}},
    {"age_range", {{"age_range"}, {"age_group"}}},
    {"race_ethnicity", {{"race_ethnicity"}, {"racial_ethnic"}, {"ethnicity"}, {"race"}}},
    {"demographic_opt_out", {{"sexual_orientation"}, {"transgender_status"}}},
    {"technical_skills_summary",
     {{"technical_skills_and_proficiency"},
      {"technical_skills_proficiency"},
      {"primary_technical_skills"},
      {"technical_skills"},
      {"core_technical_skills"}}},
    {"llm_application_experience_2_plus",
     {{"at_least_2_years_of_hands_on_experience_building_and_deploying_applications_that_use_large_language_models"},
      {"at_least_two_years_of_hands_on_experience_building_and_deploying_applications_that_use_large_language_"
       "models"}}},
    {"expected_fixed_compensation",
     {{"expected_fixed_compensation"}, {"expected_fixed_ctc"}, {"expected_fixed_salary"}}},
    {"current_fixed_compensation", {{"current_fixed_compensation"}, {"current_fixed_ctc"}, {"current_fixed_salary"}}},
    {"variable_compensation",
     {{"current_variable_compensation"}, {"variable_compensation"}, {"annual_bonus"}, {"current_bonus"}}},
    {"expected_compensation",
     {{"compensation_expectation"},
      {"compensation_expectations"},
      {"expected_compensation"},
      {"expected_ctc"},
      {"expected_salary"},
      {"desired_salary"},
      {"salary_expectation"},
      {"salary_expectations"}}},
    {"current_compensation",
     {{"current_last_compensation"},
      {"current_compensation"},
      {"current_ctc"},
      {"last_compensation"},
      {"current_salary"},
      {"last_salary"}}},
    {"directly_relevant_years",
     {{"directly_relevant_experience"}, {"relevant_years_of_experience"}, {"relevant_experience_in_years"}}},
    {"backend_years",
     {{"backend_engineering_experience"}, {"backend_development_experience"}, {"years_of_backend_experience"}}},
    {"platform_cloud_years",
     {{"platform_cloud_experience"}, {"platform_engineering_experience"}, {"years_of_cloud_experience"}}},
    {"sre_devops_years", {{"sre_devops_experience"}, {"site_reliability_experience"}, {"years_of_devops_experience"}}},
    {"total_years",
     {{"total_years_of_professional_experience"},
      {"total_years_of_experience"},
      {"years_of_professional_experience"},
      {"years_of_professional_software_engineering_experience"},
      {"years_of_experience"},
      {"total_experience_in_years_months"},
      {"total_experience_years_months"},
      {"total_experience"}}},
    {"notice_period",
     {{"official_notice_period"}, {"notice_period"}, {"how_soon_you_can_join"}, {"how_soon_can_you_join"}}},
    {"current_location",
     {{"current_city_of_residence"}, {"currently_based"}, {"current_location"}, {"where_do_you_currently_reside"}}},
    {"earliest_joining", {{"earliest_joining"}, {"available_to_join"}, {"joining_date"}}},
    {"python_async_experience",
     {{"experience_with_python_development_including_asynchronous_frameworks"},
      {"python_development_including_asynchronous_frameworks"}}},
    {"cybersecurity_platform_experience",
     {{"experience_working_on_cybersecurity_malware_analysis_threat_detection_endpoint_security_or_security_"
       "focused_platforms"},
      {"experience_working_on_cybersecurity"}}},
    {"country", {{"country"}}},
};

// What years of experience "with", "in" or "using" may name and still ask
// for the whole career.
constexpr std::string_view kWholeCareer[] = {
    "the_industry",
    "industry",
    "total",
    "a_professional_setting",
    "a_professional_capacity",
    "software_engineering",
    "software_development",
    "the_tech_industry"};

// "How many years of (professional|work) experience do you have with Go?":
// years with one skill are not the total, so only a verified answer about
// that skill answers them.
bool asks_years_with_a_skill(std::string_view text) {
  const std::size_t years = text.find("years");
  if (years == std::string_view::npos) return false;
  for (std::size_t at = text.find("experience_", years); at != std::string_view::npos;
       at = text.find("experience_", at + 1)) {
    std::string_view rest = text.substr(at + std::string_view("experience_").size());
    for (std::string_view filler : {"do_you_have_", "you_have_", "do_you_bring_", "that_you_have_"})
      if (rest.starts_with(filler)) rest.remove_prefix(filler.size());
    for (std::string_view link : {"working_with_", "with_", "using_", "in_", "on_"}) {
      if (!rest.starts_with(link)) continue;
      const std::string_view subject = rest.substr(link.size());
      if (subject.empty()) return false;
      return std::none_of(std::begin(kWholeCareer), std::end(kWholeCareer), [&](std::string_view whole) {
        return subject == whole || subject.starts_with(std::string(whole) + "_");
      });
    }
  }
  return false;
}

bool rule_matches(const FactRule& rule, std::string_view text) {
  return std::any_of(rule.needles.begin(), rule.needles.end(), [&](const Needle& needle) {
    return holds(text, needle.text) && (needle.unless.empty() || !holds(text, needle.unless));
  });
}

std::vector<std::string_view> collect_fact_keys() {
  std::vector<std::string_view> keys = {"us_sponsorship_required",        "india_sponsorship_required",
                                        "foreign_sponsorship_required",   "foreign_work_authorization",
                                        "job_country_work_authorization", "currently_located_in_country"};
  for (const auto& rule : kFactRules) keys.push_back(rule.key);
  for (const auto& known : kKnownNames) keys.push_back(known.key);
  std::vector<std::string_view> unique;
  for (auto key : keys)
    if (std::find(unique.begin(), unique.end(), key) == unique.end()) unique.push_back(key);
  return unique;
}

struct Country {
  std::string_view name;                  // as a profile would write it
  std::vector<std::string_view> in_text;  // how a question names it (underscore words)
};

const std::vector<Country> kCountries = {
    {"United States", {"united_states", "usa"}},
    {"United Kingdom", {"united_kingdom", "uk"}},
    {"Canada", {"canada"}},
    {"India", {"india"}},
    {"Australia", {"australia"}},
    {"Singapore", {"singapore"}},
    {"Germany", {"germany"}},
    {"France", {"france"}},
    {"Ireland", {"ireland"}},
    {"Netherlands", {"netherlands"}},
    {"Czech Republic", {"czech_republic"}},
};

}  // namespace

std::string_view country_named(std::string_view text) {
  for (const auto& country : kCountries) {
    for (auto words : country.in_text)
      if (has_underscore_words(text, words)) return country.name;
  }
  return {};
}

std::span<const FactRule> fact_rules() { return kFactRules; }

std::span<const std::string_view> all_fact_keys() {
  static const std::vector<std::string_view> keys = collect_fact_keys();
  return keys;
}

std::string_view semantic_profile_key(std::string_view text) {
  if (holds_any(text, kNoKey)) return {};
  // Never-answered topics come before everything that could name a fact: a
  // criminal-record question that mentions a country is still about the
  // record.
  if (holds_any(text, kNeverAnswered)) return {};
  if (asks_years_with_a_skill(text)) return {};
  if (holds_any(text, kSponsorship) && holds(text, "united_states")) return "us_sponsorship_required";
  if (holds_any(text, kSponsorship) && holds_any(text, kIndia)) return "india_sponsorship_required";
  if (holds_any(text, kSponsorshipAny)) return "foreign_sponsorship_required";
  if (holds_any(text, kWorkPermission) && holds_any(text, kForeignCountries)) return "foreign_work_authorization";
  if (holds_any(text, kWorkPermission) && holds_any(text, kJobCountry)) return "job_country_work_authorization";
  if (holds_any(text, kLocatedIn) && !country_named(text).empty()) return "currently_located_in_country";
  if (holds(text, "currently_located")) return "current_location";
  for (const auto& rule : kFactRules)
    if (rule_matches(rule, text)) return rule.key;
  for (const auto& known : kKnownNames)
    if (has_underscore_words(text, known.name)) return known.key;
  return {};
}

}  // namespace tovrin::sidecar::application_engine
