#pragma once
// The candidate profile: the verified facts every job application draws on.
// A plain value type; its JSON decoders live in records/candidate_profile.h,
// its content rules in rules/profile_check.h. Field order is the JSON order
// (writer keys and positional form), so never reorder the members.

#include <string>
#include <vector>

namespace tovrin::rules {

inline constexpr const char* kNeedsHumanNeverGuess = "needs_human_never_guess";

struct VerifiedApplicationAnswer {
  std::string question_key;  // questionKey, the exact question text the answer is for
  std::string answer;
  std::string scope = "global";  // "global" or "company"
  std::string company;
  std::string notes;
  bool verified = false;
  std::string verified_at;  // verifiedAt, RFC 3339 as the page writes it; not checked

  friend bool operator==(const VerifiedApplicationAnswer&, const VerifiedApplicationAnswer&) = default;
};

struct CandidateProfile {
  std::string full_name;                   // fullName
  std::string primary_email;               // primaryEmail
  std::vector<std::string> email_aliases;  // emailAliases
  std::string phone;
  std::string current_employer;                  // currentEmployer
  std::string current_location;                  // currentLocation
  std::string total_years;                       // totalYears
  std::string current_compensation;              // currentCompensation
  std::string current_fixed_compensation;        // currentFixedCompensation
  std::string variable_compensation;             // variableCompensation
  std::string expected_compensation;             // expectedCompensation
  std::string expected_fixed_compensation;       // expectedFixedCompensation
  std::string professional_experience_range;     // professionalExperienceRange
  std::string directly_relevant_years;           // directlyRelevantYears
  std::string backend_years;                     // backendYears
  std::string platform_cloud_years;              // platformCloudYears
  std::string sre_devops_years;                  // sreDevopsYears
  std::string kubernetes_proficiency;            // kubernetesProficiency
  std::string notice_period;                     // noticePeriod
  std::string earliest_joining;                  // earliestJoining
  std::vector<std::string> work_authorizations;  // workAuthorizations
  std::string foreign_onsite_policy;             // foreignOnsitePolicy
  std::vector<std::string> work_modes;           // workModes
  std::vector<std::string> preferred_locations;  // preferredLocations
  std::vector<std::string> role_targets;         // roleTargets
  std::vector<std::string> seniority_targets;    // seniorityTargets
  std::vector<std::string> employment_types;     // employmentTypes
  std::string acceptable_time_overlap;           // acceptableTimeOverlap
  std::string resume_path;                       // resumePath
  std::string approved_resume_sha256;            // approvedResumeSha256
  std::string cover_letter_path;                 // coverLetterPath
  std::string portfolio_url;                     // portfolioUrl
  std::string linkedin_url;                      // linkedinUrl
  std::string github_url;                        // githubUrl
  std::vector<std::string> hidden_employers;     // hiddenEmployers
  std::vector<std::string> evidence_sources;     // evidenceSources
  std::string gender_identity;                   // genderIdentity
  std::string pronouns;
  std::string age_range;                                                // ageRange
  std::string race_ethnicity;                                           // raceEthnicity
  std::vector<VerifiedApplicationAnswer> verified_application_answers;  // verifiedApplicationAnswers
  std::string unknown_personal_legal_policy = kNeedsHumanNeverGuess;    // unknownPersonalLegalPolicy

  friend bool operator==(const CandidateProfile&, const CandidateProfile&) = default;
};

}  // namespace tovrin::rules
