#include "applications/qualification.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tovrin::applications {
namespace {

rules::CandidateProfile profile() {
  rules::CandidateProfile p;
  p.full_name = "Ada Lovelace";
  p.primary_email = "ada@example.com";
  p.phone = "+44 20 7946 0000";
  p.role_targets = {"Backend Engineer"};
  p.resume_path = "/home/ada/resume.pdf";
  return p;
}

records::ApplicationTarget target() {
  records::ApplicationTarget t;
  t.id = "t-1";
  t.company = "Acme";
  t.role = "Senior Backend Engineer";
  t.authoritative_url = "https://jobs.acme.example/1";
  t.priority = "standard";
  t.state = "discovered";
  return t;
}

std::string answer(const records::ApplicationTarget& t, const rules::CandidateProfile& p) {
  const Result<Qualification> q = qualify_application_target(t, p);
  if (!q) return "error: " + q.error();
  std::string out;
  json::Writer w(out);
  write_json(w, *q);
  return out;
}

struct Case {
  const char* name;
  std::function<void(records::ApplicationTarget&, rules::CandidateProfile&)> change;
  std::string expected;
};

TEST(QualifyApplicationTarget, VerdictsScoresAndReasons) {
  const Case cases[] = {
      {"seniority and the job word never align", [](auto&, auto&) {},
       R"({"eligible":false,"score":35,"reasons":["role alignment: backend","technical role signal: backend","location not specified; verify before submission"]})"},
      {"India authorisation lifts an empty location to the threshold",
       [](auto&, auto& p) { p.work_authorizations = {"Indian citizen"}; },
       R"({"eligible":true,"score":45,"reasons":["role alignment: backend","technical role signal: backend","location not specified; verify before submission","India work authorization verified"]})"},
      {"an off-target family beats a technical signal",
       [](auto& t, auto& p) {
         t.role = "Product Manager, Platform";
         t.location = "Remote";
         p.role_targets = {"Platform Engineer"};
         p.work_modes = {"Remote"};
       },
       R"({"eligible":false,"score":55,"reasons":["off-target role family: product manager","role alignment: platform","technical role signal: platform","global remote compatible"]})"},
      {"no technical signal is never eligible",
       [](auto& t, auto& p) {
         t.role = "Frontend Developer";
         t.location = "Remote";
         p.role_targets = {"Frontend Developer"};
         p.work_modes = {"Remote"};
       },
       R"({"eligible":false,"score":50,"reasons":["role alignment: developer, frontend","global remote compatible"]})"},
      {"alignments in byte order, signals in list order, alignment capped at 55",
       [](auto& t, auto& p) {
         t.role = "Platform Cloud Backend Infrastructure Software";
         p.role_targets = {"software infrastructure", "Platform cloud backend"};
         p.work_modes = {"remote"};
         t.location = "Worldwide";
       },
       R"({"eligible":true,"score":95,"reasons":["role alignment: backend, cloud, infrastructure, platform, software","technical role signal: backend, cloud, infrastructure, platform, software","global remote compatible"]})"},
      {"remote without a remote work mode", [](auto& t, auto&) { t.location = "Remote"; },
       R"({"eligible":false,"score":35,"reasons":["role alignment: backend","technical role signal: backend","foreign onsite location requires sponsorship review"]})"},
      {"country-scoped remote",
       [](auto& t, auto& p) {
         t.location = "Remote - US";
         p.work_modes = {"Remote"};
       },
       R"({"eligible":false,"score":35,"reasons":["role alignment: backend","technical role signal: backend","country-scoped foreign remote location detected"]})"},
      {"a place in India for an India-authorised candidate",
       [](auto& t, auto& p) {
         t.location = "Pune, India";
         p.work_authorizations = {"Indian citizen"};
       },
       R"({"eligible":true,"score":65,"reasons":["role alignment: backend","technical role signal: backend","location compatible","India work authorization verified"]})"},
      {"India but not authorised and not preferred", [](auto& t, auto&) { t.location = "Bengaluru"; },
       R"({"eligible":false,"score":35,"reasons":["role alignment: backend","technical role signal: backend","foreign onsite location requires sponsorship review"]})"},
      {"a preferred place with foreign onsite allowed",
       [](auto& t, auto& p) {
         t.location = "Berlin, Germany";
         p.preferred_locations = {"  ", "Berlin"};
         p.foreign_onsite_policy = "Authorized to work in the EU";
       },
       R"({"eligible":true,"score":55,"reasons":["role alignment: backend","technical role signal: backend","location compatible"]})"},
      {"a preferred place without the onsite policy",
       [](auto& t, auto& p) {
         t.location = "Berlin, Germany";
         p.preferred_locations = {"Berlin"};
       },
       R"({"eligible":false,"score":35,"reasons":["role alignment: backend","technical role signal: backend","foreign onsite location requires sponsorship review"]})"},
      {"a role that normalises to nothing",
       [](auto& t, auto& p) {
         t.role = "\xe5\xb7\xa5\xe7\xa8\x8b\xe5\xb8\x88";  // 工程师
         p.work_authorizations = {"Indian citizen"};
         t.location = "India";
       },
       R"({"eligible":false,"score":30,"reasons":["location compatible","India work authorization verified"]})"},
  };
  for (const Case& c : cases) {
    records::ApplicationTarget t = target();
    rules::CandidateProfile p = profile();
    c.change(t, p);
    EXPECT_EQ(answer(t, p), c.expected) << c.name;
  }
}

TEST(QualifyApplicationTarget, ValidationInOrder) {
  const std::string ok = "ok";
  const Case cases[] = {
      {"the profile is checked first",
       [](auto& t, auto& p) {
         p.full_name = "";
         t.company = "";
       },
       "error: Full name is required"},
      {"blank company", [](auto& t, auto&) { t.company = " \u3000"; },
       "error: Application target requires a company and role"},
      {"blank role", [](auto& t, auto&) { t.role = ""; }, "error: Application target requires a company and role"},
      {"scheme in capitals", [](auto& t, auto&) { t.authoritative_url = "HTTPS://jobs.acme.example/1"; },
       "error: Application target must use an authoritative HTTPS URL"},
      {"http", [](auto& t, auto&) { t.authoritative_url = "http://jobs.acme.example/1"; },
       "error: Application target must use an authoritative HTTPS URL"},
      {"standard cap", [](auto& t, auto&) { t.tokens_used = 1850; }, ok},
      {"standard cap + 1", [](auto& t, auto&) { t.tokens_used = 1851; },
       "error: Application target exceeded its token budget"},
      {"P1 cap",
       [](auto& t, auto&) {
         t.priority = "P1";
         t.tokens_used = 3500;
       },
       ok},
      {"P1 cap + 1",
       [](auto& t, auto&) {
         t.priority = "P1";
         t.tokens_used = 3501;
       },
       "error: Application target exceeded its token budget"},
  };
  for (const Case& c : cases) {
    records::ApplicationTarget t = target();
    rules::CandidateProfile p = profile();
    c.change(t, p);
    const std::string got = answer(t, p);
    if (c.expected == ok) {
      EXPECT_FALSE(got.starts_with("error: ")) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

TEST(WholePhrase, MatchesWordsNotFragments) {
  EXPECT_TRUE(contains_whole_phrase("senior ai engineer", "AI"));
  EXPECT_FALSE(contains_whole_phrase("email campaigns", "ai"));
  EXPECT_TRUE(contains_whole_phrase("full stack", "full stack"));
  EXPECT_EQ(find_matching_phrase("internship program", kOffTargetRoleFamilies), "internship");
  EXPECT_EQ(find_matching_phrase("financial analyst", kOffTargetRoleFamilies), "financial");
  EXPECT_FALSE(find_matching_phrase("software engineer", kOffTargetRoleFamilies));
}

}  // namespace
}  // namespace tovrin::applications
