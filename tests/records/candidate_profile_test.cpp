#include "records/candidate_profile.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json/reader.h"

namespace tovrin::records {
namespace {

// The 17 required members, each an empty text, then whatever `extra` adds.
std::string required_only(std::string_view extra = "") {
  std::string s = R"({"fullName":"","primaryEmail":"","phone":"","currentEmployer":"","currentLocation":"",
    "totalYears":"","currentCompensation":"","expectedCompensation":"","noticePeriod":"","earliestJoining":"",
    "foreignOnsitePolicy":"","acceptableTimeOverlap":"","resumePath":"","coverLetterPath":"","portfolioUrl":"",
    "linkedinUrl":"","githubUrl":"")";
  s += extra;
  s += "}";
  return s;
}

Result<CandidateProfile> decode_text(std::string_view text) {
  Result<json::Value> v = json::parse(text);
  if (!v) return fail("parse: " + v.error());
  return candidate_profile_from_json_value(*v);
}

std::string positional(std::size_t n) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ",";
    s += (i == 40) ? "[]" : (i == 2 || (i >= 20 && i <= 26 && i != 21) || i == 34 || i == 35) ? "[]" : "\"\"";
  }
  return s + "]";
}

// Both roads apply the same rules; the command road wraps the cause.
TEST(CandidateProfileDecoder, MessagesOfBothRoads) {
  struct Case {
    const char* name;
    std::string text;
    std::string cause;  // "" = decodes
  };
  const Case cases[] = {
      {"empty object", "{}", "missing field `fullName`"},
      {"required only", required_only(), ""},
      {"all but phone and githubUrl names phone",
       R"({"fullName":"","primaryEmail":"","currentEmployer":"","currentLocation":"","totalYears":"",
          "currentCompensation":"","expectedCompensation":"","noticePeriod":"","earliestJoining":"",
          "foreignOnsitePolicy":"","acceptableTimeOverlap":"","resumePath":"","coverLetterPath":"",
          "portfolioUrl":"","linkedinUrl":""})",
       "missing field `phone`"},
      {"number for text", required_only(R"(,"totalYears":7)"), "invalid type: integer `7`, expected a string"},
      {"text for list", required_only(R"(,"emailAliases":"a@b")"), "invalid type: string \"a@b\", expected a sequence"},
      {"null for text", R"({"fullName":null})", "invalid type: null, expected a string"},
      {"number in a list", required_only(R"(,"roleTargets":["x",2])"), "invalid type: integer `2`, expected a string"},
      {"first wrong key in key order", required_only(R"(,"totalYears":1,"backendYears":2)"),
       "invalid type: integer `2`, expected a string"},
      {"wrong type before missing field", R"({"workModes":{}})", "invalid type: map, expected a sequence"},
      {"unknown members skipped unread",
       required_only(R"(,"maxReviewedBatchSize":25,"applicationCompany":null,"FullName":1,"full_name":[])"), ""},
      {"answer neither object nor array", required_only(R"(,"verifiedApplicationAnswers":["x"])"),
       "invalid type: string \"x\", expected struct VerifiedApplicationAnswer"},
      {"answer list not a list", required_only(R"(,"verifiedApplicationAnswers":{})"),
       "invalid type: map, expected a sequence"},
      {"answer without answer", required_only(R"(,"verifiedApplicationAnswers":[{"questionKey":"q"}])"),
       "missing field `answer`"},
      {"answer verified not a boolean",
       required_only(R"(,"verifiedApplicationAnswers":[{"questionKey":"q","answer":"a","verified":"yes"}])"),
       "invalid type: string \"yes\", expected a boolean"},
      {"positional answer of the question alone", required_only(R"(,"verifiedApplicationAnswers":[["q"]])"),
       "invalid length 1, expected struct VerifiedApplicationAnswer with 7 elements"},
      {"positional empty answer", required_only(R"(,"verifiedApplicationAnswers":[[]])"),
       "invalid length 0, expected struct VerifiedApplicationAnswer with 7 elements"},
      {"positional answer of 8", required_only(R"(,"verifiedApplicationAnswers":[["q","a","global","","",true,"",1]])"),
       "invalid length 8, expected fewer elements in array"},
      {"positional profile of 2", R"(["Ada","ada@example.com"])",
       "invalid length 3, expected struct CandidateProfile with 42 elements"},
      {"positional profile of 42", positional(42), ""},
      {"positional profile of 34", positional(34), ""},
      {"positional profile of 33", positional(33),
       "invalid length 33, expected struct CandidateProfile with 42 elements"},
      {"positional profile of 43", positional(43), "invalid length 43, expected fewer elements in array"},
      {"string", R"("profile")", "invalid type: string \"profile\", expected struct CandidateProfile"},
      {"null", "null", "invalid type: null, expected struct CandidateProfile"},
  };
  for (const Case& c : cases) {
    Result<json::Value> value = json::parse(c.text);
    ASSERT_TRUE(value) << c.name << ": " << value.error();
    Result<CandidateProfile> record_road = candidate_profile_from_json_value(*value);
    EXPECT_EQ(record_road ? "" : record_road.error(), c.cause) << c.name;

    json::Value args = {{"profile", *value}};
    Result<CandidateProfile> command_road =
        json::decode_arg<CandidateProfile>(&args, "qualify_application_target", "profile");
    const std::string wrapped =
        c.cause.empty() ? "" : "invalid args `profile` for command `qualify_application_target`: " + c.cause;
    EXPECT_EQ(command_road ? "" : command_road.error(), wrapped) << c.name;
  }
}

TEST(CandidateProfileDecoder, MissingArgumentAndRawBytes) {
  json::Value args = json::Value::object();
  EXPECT_EQ(
      json::decode_arg<CandidateProfile>(&args, "validate_candidate_profile", "profile").error(),
      "invalid args `profile` for command `validate_candidate_profile`: "
      "command validate_candidate_profile missing required key profile"
  );
  EXPECT_EQ(
      json::decode_arg<CandidateProfile>(nullptr, "validate_candidate_profile", "profile").error(),
      "invalid args `profile` for command `validate_candidate_profile`: command validate_candidate_profile "
      "expected a value for key profile but the IPC call used a bytes payload"
  );
}

TEST(CandidateProfileDecoder, DefaultsAndAnswerForms) {
  Result<CandidateProfile> p = decode_text(required_only(
      R"(,"verifiedApplicationAnswers":[{"questionKey":"q","answer":"a"},["q","a"],
         ["q2","a2","company","Acme","n",true,"2026-03-01T09:30:00Z"]])"
  ));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->unknown_personal_legal_policy, "needs_human_never_guess");
  EXPECT_TRUE(p->email_aliases.empty());
  EXPECT_TRUE(p->kubernetes_proficiency.empty());
  ASSERT_EQ(p->verified_application_answers.size(), 3u);
  VerifiedApplicationAnswer defaulted;
  defaulted.question_key = "q";
  defaulted.answer = "a";
  EXPECT_EQ(p->verified_application_answers[0], defaulted);
  EXPECT_EQ(p->verified_application_answers[0].scope, "global");
  EXPECT_FALSE(p->verified_application_answers[0].verified);
  EXPECT_EQ(p->verified_application_answers[1], defaulted);
  const VerifiedApplicationAnswer full{"q2", "a2", "company", "Acme", "n", true, "2026-03-01T09:30:00Z"};
  EXPECT_EQ(p->verified_application_answers[2], full);
}

CandidateProfile every_field_set() {
  CandidateProfile p;
  std::size_t n = 0;
  auto next = [&n] { return "v" + std::to_string(n++) + " \"q\" \\ \xc3\xa9\n"; };
  for (std::string* s :
       {&p.full_name,
        &p.primary_email,
        &p.phone,
        &p.current_employer,
        &p.current_location,
        &p.total_years,
        &p.current_compensation,
        &p.current_fixed_compensation,
        &p.variable_compensation,
        &p.expected_compensation,
        &p.expected_fixed_compensation,
        &p.professional_experience_range,
        &p.directly_relevant_years,
        &p.backend_years,
        &p.platform_cloud_years,
        &p.sre_devops_years,
        &p.kubernetes_proficiency,
        &p.notice_period,
        &p.earliest_joining,
        &p.foreign_onsite_policy,
        &p.acceptable_time_overlap,
        &p.resume_path,
        &p.approved_resume_sha256,
        &p.cover_letter_path,
        &p.portfolio_url,
        &p.linkedin_url,
        &p.github_url,
        &p.gender_identity,
        &p.pronouns,
        &p.age_range,
        &p.race_ethnicity,
        &p.unknown_personal_legal_policy})
    *s = next();
  for (std::vector<std::string>* l :
       {&p.email_aliases, &p.work_authorizations, &p.work_modes, &p.preferred_locations, &p.role_targets,
        &p.seniority_targets, &p.employment_types, &p.hidden_employers, &p.evidence_sources})
    *l = {next(), next()};
  p.verified_application_answers = {
      {next(), next(), next(), next(), next(), true, next()}, {next(), next(), next(), next(), next(), false, next()}};
  return p;
}

TEST(CandidateProfileWriter, RoundTripKeepsEveryField) {
  const CandidateProfile p = every_field_set();
  const std::string text = json::to_text(p);
  Result<json::Value> value = json::parse(text);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->size(), 42u);
  Result<CandidateProfile> back = candidate_profile_from_json_value(*value);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, p);
  EXPECT_EQ(json::to_text(*back), text);
}

// Exact bytes: 42 members in declaration order, empty ones written, no null,
// no white space.
TEST(CandidateProfileWriter, WritesEveryMemberInDeclarationOrder) {
  CandidateProfile p;
  p.full_name = "Ada";
  p.role_targets = {"SRE"};
  p.verified_application_answers.resize(1);
  p.verified_application_answers[0].question_key = "Q";
  p.verified_application_answers[0].answer = "A";
  p.verified_application_answers[0].verified = true;
  EXPECT_EQ(
      json::to_text(p),
      R"({"fullName":"Ada","primaryEmail":"","emailAliases":[],"phone":"","currentEmployer":"",)"
      R"("currentLocation":"","totalYears":"","currentCompensation":"","currentFixedCompensation":"",)"
      R"("variableCompensation":"","expectedCompensation":"","expectedFixedCompensation":"",)"
      R"("professionalExperienceRange":"","directlyRelevantYears":"","backendYears":"",)"
      R"("platformCloudYears":"","sreDevopsYears":"","kubernetesProficiency":"","noticePeriod":"",)"
      R"("earliestJoining":"","workAuthorizations":[],"foreignOnsitePolicy":"","workModes":[],)"
      R"("preferredLocations":[],"roleTargets":["SRE"],"seniorityTargets":[],"employmentTypes":[],)"
      R"("acceptableTimeOverlap":"","resumePath":"","approvedResumeSha256":"","coverLetterPath":"",)"
      R"("portfolioUrl":"","linkedinUrl":"","githubUrl":"","hiddenEmployers":[],"evidenceSources":[],)"
      R"("genderIdentity":"","pronouns":"","ageRange":"","raceEthnicity":"",)"
      R"("verifiedApplicationAnswers":[{"questionKey":"Q","answer":"A","scope":"global","company":"",)"
      R"("notes":"","verified":true,"verifiedAt":""}],)"
      R"("unknownPersonalLegalPolicy":"needs_human_never_guess"})"
  );
}

}  // namespace
}  // namespace tovrin::records
