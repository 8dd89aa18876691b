#include "rules/profile_json.h"

#include "common/json/writer.h"

namespace tovrin::rules {
namespace {

void write_answer(json::Writer& w, const VerifiedApplicationAnswer& a) {
  w.begin_object();
  w.key("questionKey");
  w.string(a.question_key);
  w.key("answer");
  w.string(a.answer);
  w.key("scope");
  w.string(a.scope);
  w.key("company");
  w.string(a.company);
  w.key("notes");
  w.string(a.notes);
  w.key("verified");
  w.boolean(a.verified);
  w.key("verifiedAt");
  w.string(a.verified_at);
  w.end_object();
}

}  // namespace

void write_candidate_profile(std::string& out, const CandidateProfile& profile) {
  json::Writer w(out);
  write_json(w, profile);
}

void write_json(json::Writer& w, const CandidateProfile& p) {
  auto text = [&w](const char* key, const std::string& value) {
    w.key(key);
    w.string(value);
  };
  auto list = [&w](const char* key, const std::vector<std::string>& value) {
    w.key(key);
    w.string_list(value);
  };
  w.begin_object();
  text("fullName", p.full_name);
  text("primaryEmail", p.primary_email);
  list("emailAliases", p.email_aliases);
  text("phone", p.phone);
  text("currentEmployer", p.current_employer);
  text("currentLocation", p.current_location);
  text("totalYears", p.total_years);
  text("currentCompensation", p.current_compensation);
  text("currentFixedCompensation", p.current_fixed_compensation);
  text("variableCompensation", p.variable_compensation);
  text("expectedCompensation", p.expected_compensation);
  text("expectedFixedCompensation", p.expected_fixed_compensation);
  text("professionalExperienceRange", p.professional_experience_range);
  text("directlyRelevantYears", p.directly_relevant_years);
  text("backendYears", p.backend_years);
  text("platformCloudYears", p.platform_cloud_years);
  text("sreDevopsYears", p.sre_devops_years);
  text("kubernetesProficiency", p.kubernetes_proficiency);
  text("noticePeriod", p.notice_period);
  text("earliestJoining", p.earliest_joining);
  list("workAuthorizations", p.work_authorizations);
  text("foreignOnsitePolicy", p.foreign_onsite_policy);
  list("workModes", p.work_modes);
  list("preferredLocations", p.preferred_locations);
  list("roleTargets", p.role_targets);
  list("seniorityTargets", p.seniority_targets);
  list("employmentTypes", p.employment_types);
  text("acceptableTimeOverlap", p.acceptable_time_overlap);
  text("resumePath", p.resume_path);
  text("approvedResumeSha256", p.approved_resume_sha256);
  text("coverLetterPath", p.cover_letter_path);
  text("portfolioUrl", p.portfolio_url);
  text("linkedinUrl", p.linkedin_url);
  text("githubUrl", p.github_url);
  list("hiddenEmployers", p.hidden_employers);
  list("evidenceSources", p.evidence_sources);
  text("genderIdentity", p.gender_identity);
  text("pronouns", p.pronouns);
  text("ageRange", p.age_range);
  text("raceEthnicity", p.race_ethnicity);
  w.key("verifiedApplicationAnswers");
  w.begin_array();
  for (const VerifiedApplicationAnswer& a : p.verified_application_answers) write_answer(w, a);
  w.end_array();
  text("unknownPersonalLegalPolicy", p.unknown_personal_legal_policy);
  w.end_object();
}

std::string candidate_profile_to_json(const CandidateProfile& profile) {
  std::string out;
  write_candidate_profile(out, profile);
  return out;
}

}  // namespace tovrin::rules
