#include "rules/profile_json.h"

#include <vector>

namespace tovrin::rules {
namespace {

using json::field;
constexpr json::Presence dflt = json::Presence::defaulted;

std::vector<json::FieldSpec> profile_fields() {
  using P = CandidateProfile;
  return {
      field<&P::full_name>("fullName"),
      field<&P::primary_email>("primaryEmail"),
      field<&P::email_aliases>("emailAliases", dflt),
      field<&P::phone>("phone"),
      field<&P::current_employer>("currentEmployer"),
      field<&P::current_location>("currentLocation"),
      field<&P::total_years>("totalYears"),
      field<&P::current_compensation>("currentCompensation"),
      field<&P::current_fixed_compensation>("currentFixedCompensation", dflt),
      field<&P::variable_compensation>("variableCompensation", dflt),
      field<&P::expected_compensation>("expectedCompensation"),
      field<&P::expected_fixed_compensation>("expectedFixedCompensation", dflt),
      field<&P::professional_experience_range>("professionalExperienceRange", dflt),
      field<&P::directly_relevant_years>("directlyRelevantYears", dflt),
      field<&P::backend_years>("backendYears", dflt),
      field<&P::platform_cloud_years>("platformCloudYears", dflt),
      field<&P::sre_devops_years>("sreDevopsYears", dflt),
      field<&P::kubernetes_proficiency>("kubernetesProficiency", dflt),
      field<&P::notice_period>("noticePeriod"),
      field<&P::earliest_joining>("earliestJoining"),
      field<&P::work_authorizations>("workAuthorizations", dflt),
      field<&P::foreign_onsite_policy>("foreignOnsitePolicy"),
      field<&P::work_modes>("workModes", dflt),
      field<&P::preferred_locations>("preferredLocations", dflt),
      field<&P::role_targets>("roleTargets", dflt),
      field<&P::seniority_targets>("seniorityTargets", dflt),
      field<&P::employment_types>("employmentTypes", dflt),
      field<&P::acceptable_time_overlap>("acceptableTimeOverlap"),
      field<&P::resume_path>("resumePath"),
      field<&P::approved_resume_sha256>("approvedResumeSha256", dflt),
      field<&P::cover_letter_path>("coverLetterPath"),
      field<&P::portfolio_url>("portfolioUrl"),
      field<&P::linkedin_url>("linkedinUrl"),
      field<&P::github_url>("githubUrl"),
      field<&P::hidden_employers>("hiddenEmployers", dflt),
      field<&P::evidence_sources>("evidenceSources", dflt),
      field<&P::gender_identity>("genderIdentity", dflt),
      field<&P::pronouns>("pronouns", dflt),
      field<&P::age_range>("ageRange", dflt),
      field<&P::race_ethnicity>("raceEthnicity", dflt),
      field<&P::verified_application_answers>("verifiedApplicationAnswers", dflt),
      field<&P::unknown_personal_legal_policy>("unknownPersonalLegalPolicy", dflt),
  };
}

std::vector<json::FieldSpec> answer_fields() {
  using A = VerifiedApplicationAnswer;
  return {
      field<&A::question_key>("questionKey"),
      field<&A::answer>("answer"),
      field<&A::scope>("scope", dflt),
      field<&A::company>("company", dflt),
      field<&A::notes>("notes", dflt),
      field<&A::verified>("verified", dflt),
      field<&A::verified_at>("verifiedAt", dflt),
  };
}

}  // namespace

const json::StructSpec<CandidateProfile>& json_struct(json::Tag<CandidateProfile>) {
  static const json::StructSpec<CandidateProfile> spec("CandidateProfile", profile_fields());
  return spec;
}

const json::StructSpec<VerifiedApplicationAnswer>& json_struct(json::Tag<VerifiedApplicationAnswer>) {
  static const json::StructSpec<VerifiedApplicationAnswer> spec("VerifiedApplicationAnswer", answer_fields());
  return spec;
}

}  // namespace tovrin::rules
